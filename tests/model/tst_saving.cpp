#include "recordedcore.h"
class TestSaving : public QObject
{
    Q_OBJECT
};
QTEST_GUILESS_MAIN(TestSaving)
#include "tst_saving.moc"
