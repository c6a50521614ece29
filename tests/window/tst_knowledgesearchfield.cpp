// The toolbar's search field over the scripted core: what typing, Return, the clear button and the
// model's own changes of the search text do to the requests and the results.
#include "window/knowledgesearchfield.h"
#include "window/workspacetoolbar.h"
#include "windowtestsupport.h"

#include <QAction>
#include <QHBoxLayout>
#include <QTest>
#include <QToolButton>

using namespace Fixture;

namespace {

QJsonObject items(const QStringList &ids)
{
    QJsonArray list;
    for (const QString &id : ids)
        list.append(QJsonObject{{"id", id}, {"title", "Title " + id}, {"snippet", "…" + id}});
    return {{"items", list}};
}

QStringList ids(const SearchItems &results)
{
    QStringList out;
    for (const SearchItem &item : results)
        out.append(item.id);
    return out;
}

void flushDeletes()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

bool resizeTo(WorkspaceView &view, int width)
{
    view.resize(width, 760);
    return waitUntil([&] { return view.workspaceWidth() == width; }, 5000);
}

struct SearchFixture
{
    ScriptedModel s;
    std::unique_ptr<KnowledgeSearchField> field;

    SearchFixture()
    {
        s.serve({hollet("W1", {node("P1"), node("P2")}), hollet("W2", {node("P3")})});
        s.start(false);
        s.setIn("searches", "heron", QJsonObject{{"result", items({"P1"})}});
        s.setIn("searches", "  heron ", QJsonObject{{"result", items({"P1", "P2"})}});
        s.setIn("searches", "slow", QJsonObject{{"result", items({"P2"})}, {"delayMs", 400}});
        QVERIFY(s.refresh());
        field = std::make_unique<KnowledgeSearchField>(s.model.get());
        field->show();
    }
    HolletModel &m() { return *s.model; }
    // Types text into the empty field and presses Return, then waits for the hits.
    bool searchFor(const QString &text, const QStringList &expected)
    {
        field->clear();
        QTest::keyClicks(field.get(), text);
        QTest::keyClick(field.get(), Qt::Key_Return);
        return waitUntil([&] { return ids(m().results()) == expected; }, 5000);
    }
    // Whatever the field asked for has reached the core.
    void settle() { QVERIFY(::settle(m())); }
    // The slow search's answer has landed: the scripted core answers a later search of the same
    // delay after it.
    void slowAnswerLanded()
    {
        const QJsonObject slow{{"holletId", "W1"}, {"query", "slow"}};
        QVERIFY(awaitTask(s.model->core()->request("search", slow)).ok());
        drainEvents();
    }
};

} // namespace

class TestKnowledgeSearchField : public QObject
{
    Q_OBJECT
private slots:
    void madeAsTheToolbarNeedsIt();
    void typingSendsNothingReturnSearches();
    void blankSearchSendsNothingAndEmpties();
    void clearingEmptiesTheResults_data();
    void clearingEmptiesTheResults();
    void aClearedSlowSearchStaysCleared();
    void modelTextShowsWithoutEmptying();
    void newFieldAfterAWidthFlipShowsTheText();
};

void TestKnowledgeSearchField::madeAsTheToolbarNeedsIt()
{
    SearchFixture f;
    QCOMPARE(f.field->placeholderText(), QStringLiteral("Search knowledge"));
    QCOMPARE(f.field->accessibleName(), QStringLiteral("Search knowledge"));
    QVERIFY(f.field->isClearButtonEnabled());
    QCOMPARE(f.field->sizeHint(), QSize(300, 28));
    // Takes the width its container gives it.
    QWidget box;
    auto *layout = new QHBoxLayout(&box);
    KnowledgeSearchField wide(f.s.model.get());
    layout->addWidget(&wide);
    box.resize(520, 40);
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    QVERIFY(wide.width() > 300);
    box.resize(180, 40);
    QTRY_VERIFY(wide.width() < 180);
    layout->removeWidget(&wide);
}

void TestKnowledgeSearchField::typingSendsNothingReturnSearches()
{
    SearchFixture f;
    QVERIFY(f.searchFor("heron", {"P1"}));
    f.s.clearLog();
    // Typing only changes the text; the hits stay until the next search.
    f.field->clear();
    QTest::keyClicks(f.field.get(), "  heron ");
    QCOMPARE(f.m().search(), QStringLiteral("  heron "));
    f.settle();
    QVERIFY(f.s.requests("search").isEmpty());
    QCOMPARE(ids(f.m().results()), QStringList{"P1"});
    // Return sends the text as typed, spaces and all.
    QTest::keyClick(f.field.get(), Qt::Key_Return);
    QVERIFY(waitUntil([&] { return ids(f.m().results()) == QStringList{"P1", "P2"}; }, 5000));
    QCOMPARE(f.s.requests("search"),
             (QList<QJsonObject>{{{"holletId", "W1"}, {"query", "  heron "}}}));
}

void TestKnowledgeSearchField::blankSearchSendsNothingAndEmpties()
{
    SearchFixture f;
    QVERIFY(f.searchFor("heron", {"P1"}));
    f.s.clearLog();
    f.field->clear();
    QTest::keyClicks(f.field.get(), "   ");
    QCOMPARE(ids(f.m().results()), QStringList{"P1"}); // spaces are still typing
    QTest::keyClick(f.field.get(), Qt::Key_Return);
    QVERIFY(f.m().results().isEmpty());
    f.settle();
    QVERIFY(f.s.requests("search").isEmpty());
    QCOMPARE(f.field->text(), QStringLiteral("   "));
}

void TestKnowledgeSearchField::clearingEmptiesTheResults_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("clear button") << "clear button";
    QTest::newRow("deleting the text") << "backspace";
    QTest::newRow("select all, delete") << "select all";
}

void TestKnowledgeSearchField::clearingEmptiesTheResults()
{
    QFETCH(QString, how);
    SearchFixture f;
    QVERIFY(f.searchFor("heron", {"P1"}));
    f.s.clearLog();
    if (how == "clear button") {
        // A click on the line edit's own clear button.
        QToolButton *clear = nullptr;
        for (QToolButton *button : f.field->findChildren<QToolButton *>()) {
            if (button->defaultAction() &&
                button->defaultAction()->objectName() == QLatin1String("_q_qlineeditclearaction"))
                clear = button;
        }
        QVERIFY(clear);
        clear->click();
        // The line edit handles its clear action from the event loop.
        QVERIFY(waitUntil([&] { return f.field->text().isEmpty(); }, 5000));
    } else if (how == "backspace") {
        f.field->end(false);
        for (int i = 0; i < 5; ++i) {
            // Hits stay while some text is left.
            QCOMPARE(f.m().results().isEmpty(), false);
            QTest::keyClick(f.field.get(), Qt::Key_Backspace);
        }
    } else {
        f.field->selectAll();
        QTest::keyClick(f.field.get(), Qt::Key_Delete);
    }
    QCOMPARE(f.m().search(), QString());
    QVERIFY(f.m().results().isEmpty());
    f.settle();
    QVERIFY(f.s.requests("search").isEmpty());
}

void TestKnowledgeSearchField::aClearedSlowSearchStaysCleared()
{
    SearchFixture f;
    QVERIFY(f.searchFor("heron", {"P1"}));
    // A search whose answer takes a while, and the user clears the field before it comes.
    f.field->clear();
    QTest::keyClicks(f.field.get(), "slow");
    QTest::keyClick(f.field.get(), Qt::Key_Return);
    f.field->selectAll();
    QTest::keyClick(f.field.get(), Qt::Key_Backspace);
    QVERIFY(f.m().results().isEmpty());
    f.settle();
    QCOMPARE(f.s.requests("search").size(), 2);
    f.slowAnswerLanded();
    QVERIFY(f.m().results().isEmpty());
    QCOMPARE(f.m().error(), std::optional<QString>());
}

void TestKnowledgeSearchField::modelTextShowsWithoutEmptying()
{
    SearchFixture f;
    KnowledgeSearchField other(f.s.model.get());
    QVERIFY(f.searchFor("heron", {"P1"}));
    // A change of the model's text from elsewhere shows in every field and empties nothing by
    // itself.
    f.field->clear();
    QTest::keyClicks(f.field.get(), "egret");
    QCOMPARE(other.text(), QStringLiteral("egret"));
    QCOMPARE(ids(f.m().results()), QStringList{"P1"});
    // The typing field gets its own text back from the model and leaves it, caret and all.
    f.field->setCursorPosition(2);
    QTest::keyClicks(f.field.get(), "x");
    QCOMPARE(f.field->text(), QStringLiteral("egxret"));
    QCOMPARE(f.field->cursorPosition(), 3);
    QCOMPARE(other.text(), QStringLiteral("egxret"));
    QCOMPARE(f.s.requests("search").size(), 1);

    // The model clears the text on a tab click and on a workspace switch; the field follows.
    f.m().activateTab("P2");
    QCOMPARE(f.field->text(), QString());
    QVERIFY(f.m().results().isEmpty());
    QVERIFY(f.searchFor("heron", {"P1"}));
    QVERIFY(awaitTask(f.m().switchHollet("W2")).ok());
    QCOMPARE(f.field->text(), QString());
    QCOMPARE(other.text(), QString());
    QCOMPARE(f.s.requests("search").size(), 2);
}

void TestKnowledgeSearchField::newFieldAfterAWidthFlipShowsTheText()
{
    WindowFixture f;
    f.s.serve({hollet("W1", {node("P1")})});
    f.start();
    QVERIFY(f.s.refresh());
    QVERIFY(resizeTo(*f.view, 1300));
    KnowledgeSearchField *field = f.view->toolbar()->searchField();
    QTest::keyClicks(field, "herons at dawn");
    const QPointer<KnowledgeSearchField> before(field);
    QVERIFY(resizeTo(*f.view, 1000));
    flushDeletes();
    QVERIFY(before.isNull());
    QCOMPARE(f.view->toolbar()->searchField()->text(), QStringLiteral("herons at dawn"));
    QCOMPARE(f.view->toolbar()->searchField()->width(), 200);
    QCOMPARE(f.m().search(), QStringLiteral("herons at dawn"));
}

QTEST_MAIN(TestKnowledgeSearchField)
#include "tst_knowledgesearchfield.moc"
