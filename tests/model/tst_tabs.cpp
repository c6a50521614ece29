#include "recordedcore.h"
class TestTabs : public QObject
{
    Q_OBJECT
};
QTEST_GUILESS_MAIN(TestTabs)
#include "tst_tabs.moc"
