// Dragging a row of the outline with the mouse, as a person does, over the scripted core: the
// page lands where the drop indicator shows. It runs on the minimal platform, whose drag follows
// the mouse events in this process (the offscreen platform's drag ends as it starts).

#include "holletmodeltestaccess.h"
#include "scriptedmodel.h"
#include "window/holletoutlineview.h"
#include "window/nativeoutline.h"

#include <QApplication>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace Fixture;

namespace {

QJsonArray pages()
{
    QJsonArray list;
    for (const auto &[id, position] : {std::pair{"A", 1}, {"B", 2}, {"C", 3}})
        list.append(node(id, 1, "page", QJsonObject{{"position", position}}));
    return {hollet("H1", list)};
}

struct Dragging
{
    ScriptedModel s;
    QTemporaryDir dir;
    std::unique_ptr<QSettings> settings;
    std::unique_ptr<NativeOutline> outline;

    Dragging()
    {
        s.peer.insert("replies", QJsonObject{{"page.moveMany", QJsonArray()}});
        s.start(false);
        s.serve(pages());
        settings = std::make_unique<QSettings>(dir.filePath("outline.ini"), QSettings::IniFormat);
        HolletModelTestAccess::setSnapshot(*s.model, Snapshot::decode(snapshot(pages())));
        HolletModelTestAccess::setHolletID(*s.model, "H1");
        outline = std::make_unique<NativeOutline>(s.model.get(), settings.get());
        outline->resize(320, 400);
        outline->show();
        QApplication::setActiveWindow(outline.get());
        QVERIFY(QTest::qWaitForWindowExposed(outline.get()));
    }
    HolletOutlineView *view() const { return outline->view(); }
    QRect row(const QString &id) const { return view()->visualRect(outline->indexOf(id)); }
    QPoint inWindow(QPoint viewport) const
    {
        return view()->viewport()->mapTo(outline->window(), viewport);
    }

    // Presses on from, moves past the drag distance and on to to, and releases there. The drag
    // runs its own event loop from the second move on; the later steps come from timers.
    void drag(QPoint from, QPoint to)
    {
        QWindow *window = outline->window()->windowHandle();
        const QPoint start = inWindow(from), end = inWindow(to);
        QTimer::singleShot(100, [=] { QTest::mouseMove(window, (start + end) / 2); });
        QTimer::singleShot(200, [=] { QTest::mouseMove(window, end + QPoint(1, 0)); });
        QTimer::singleShot(300, [=] { QTest::mouseMove(window, end); });
        QTimer::singleShot(400, [=] { QTest::mouseRelease(window, Qt::LeftButton, {}, end); });
        QTest::mousePress(window, Qt::LeftButton, {}, start);
        QTest::mouseMove(window, start + QPoint(0, -4));
        QTest::mouseMove(window, start + QPoint(0, -QApplication::startDragDistance() - 6));
        QTest::qWait(500);
    }
};

} // namespace

class TestOutlineDragging : public QObject
{
    Q_OBJECT
private slots:
    void landsWhereTheIndicatorShows_data();
    void landsWhereTheIndicatorShows();
};

void TestOutlineDragging::landsWhereTheIndicatorShows_data()
{
    QTest::addColumn<bool>("leftOfTitle"); // over the disclosure arrow's column, else the title
    QTest::addColumn<QString>("row");
    QTest::addColumn<int>("fromTop"); // pixels below the row's top edge
    QTest::addColumn<QJsonValue>("parent");
    QTest::addColumn<QJsonValue>("after");
    const QJsonValue none(QJsonValue::Null);
    // The middle of a row: the row is framed, and the page becomes its child.
    QTest::newRow("onto a row, left of its title") << true << "A" << 15 << QJsonValue("A") << none;
    QTest::newRow("onto a row's title") << false << "A" << 15 << QJsonValue("A") << none;
    // Its upper edge: a line above it, and the page goes between the rows.
    QTest::newRow("above a row, left of its title") << true << "B" << 1 << none << QJsonValue("A");
    QTest::newRow("above a row's title") << false << "B" << 1 << none << QJsonValue("A");
}

void TestOutlineDragging::landsWhereTheIndicatorShows()
{
    QFETCH(bool, leftOfTitle);
    QFETCH(QString, row);
    QFETCH(int, fromTop);
    QFETCH(QJsonValue, parent);
    QFETCH(QJsonValue, after);
    Dragging f;
    const QRect target = f.row(row);
    QVERIFY(target.left() > 8);
    const int x = leftOfTitle ? target.left() / 2 : target.left() + 30;
    f.s.clearLog();
    f.drag(f.row("C").center(), QPoint(x, target.top() + fromTop));
    QTRY_COMPARE(f.s.requests("page.moveMany").size(), 1);
    const QJsonObject moved = f.s.requests("page.moveMany").first();
    QCOMPARE(moved.value("parentId"), parent);
    QCOMPARE(moved.value("afterId"), after);
    QCOMPARE(moved.value("entries").toArray().first().toObject().value("id").toString(), "C");
}

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "minimal");
    QApplication app(argc, argv);
    TestOutlineDragging test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_outlinedragging.moc"
