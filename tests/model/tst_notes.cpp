// A source's notes page, and a draft saved as a separate page.

#include "actiontestsupport.h"
#include "holletmodeltestaccess.h"

#include <QSignalSpy>

using namespace ActionFixture;

namespace {

// A default-constructed QJsonValue is null, so a node given this as its parent sits at the top
// level of the workspace.
const QJsonValue root;

// "src" (a source) with its notes page "nts"; "page" with a draft-worthy title under "parent".
QJsonArray workspace(const QString &title = "Plan", const QJsonValue &parent = "parent",
                     bool parentDeleted = false)
{
    // "made" is listed from the start because the peer's replies are fixed: answering
    // "page.create" with that id adds nothing to the snapshot served, so the node has to be in it
    // already. The same holds for "nts" and "notes.ensure".
    return {child("parent", root, "Parent", 1, "page", {{"deleted", parentDeleted ? 1 : 0}}),
            child("page", parent, title, 1),
            child("src", root, "Paper.pdf", 2, "source", {{"source_revision", "r1"}}),
            child("nts", root, "Notes", 3, "note", {{"source_id", "src"}}),
            child("made", root, "Made", 4)};
}

} // namespace

// Each test scripts the peer through Recorded: reply() and fail() set the answer to a command,
// hold() and release() keep a request in flight, and sent() lists the parameters the model passed.
class TestNotes : public QObject
{
    Q_OBJECT
private slots:
    void addNotesForASource();
    void addNotesOnlyForASource();
    void addNotesStopsWhenTheUserMovedOn_data();
    void addNotesStopsWhenTheUserMovedOn();
    void addNotesFailure();
    void saveDraftAsPage_data();
    void saveDraftAsPage();
    void saveDraftAsPageOnceAtATime();
    void saveDraftAsPageKeepsNewerEdits();
    void saveDraftAsPageFailure();
};

void TestNotes::addNotesForASource()
{
    Recorded r;
    r.open(workspace());
    r.reply("notes.ensure", QJsonObject{{"id", "nts"}});
    HolletModelTestAccess::setSelection(*r, "src");
    // The spy has to exist before addNotes() starts, or the first change of the flag goes
    // uncounted.
    QSignalSpy creating(r.model.get(), &HolletModel::creatingNotesChanged);
    QVERIFY(awaitTask(r->addNotes()).ok());
    const QJsonObject expected{{"holletId", "H1"}, {"id", "src"}};
    QCOMPARE(r.sent("notes.ensure"), QList<QJsonObject>{expected});
    QCOMPARE(r->sourceMode(), QStringLiteral("notes"));
    QCOMPARE(r->contentNode()->id, QStringLiteral("nts"));
    QCOMPARE(r->document()->id, QStringLiteral("nts"));
    QCOMPARE(r->document()->body, QStringLiteral("Body of nts"));
    // Two signals for one run: the flag goes up when the request starts and down when it ends.
    QCOMPARE(creating.count(), 2);
    QVERIFY(!r->creatingNotes());
    // The notes page is kept as a tab of its own.
    QVERIFY(r->tabs().ids.contains("nts"));
    QVERIFY(r->tabs().preview != std::optional<QString>("nts"));
}

void TestNotes::addNotesOnlyForASource()
{
    Recorded r;
    r.open(workspace());
    QVERIFY(awaitTask(r->addNotes()).ok()); // nothing selected
    HolletModelTestAccess::setSelection(*r, "page");
    QVERIFY(awaitTask(r->addNotes()).ok());
    HolletModelTestAccess::setSelection(*r, "nts");
    QVERIFY(awaitTask(r->addNotes()).ok());
    // The list of commands covers the whole test, so this one check holds for all three calls: no
    // selection, a plain page, and a notes page.
    QVERIFY(r.commands().isEmpty());
    QVERIFY(!r->creatingNotes());
}

void TestNotes::addNotesStopsWhenTheUserMovedOn_data()
{
    QTest::addColumn<bool>("otherWorkspace"); // else another selection
    QTest::newRow("another node") << false;
    QTest::newRow("another workspace") << true;
}

void TestNotes::addNotesStopsWhenTheUserMovedOn()
{
    QFETCH(bool, otherWorkspace);
    Recorded r;
    // Both workspaces hold the same node ids, so after the switch to H2 an id alone cannot show
    // that the reply belongs to H1.
    r.peer["snapshot"] = snapshot({hollet("H1", workspace()), hollet("H2", workspace())});
    r.write();
    QVERIFY(awaitTask(r->refresh()).ok());
    r.reply("notes.ensure", QJsonObject{{"id", "nts"}});
    HolletModelTestAccess::setSelection(*r, "src");
    // Held before the call starts; otherwise the reply could arrive before the user has moved on.
    r.hold("notes.ensure");
    StartedTask<void> first(r->addNotes());
    // The request must be out before the selection or workspace changes, or the test would not
    // exercise a late reply.
    QTRY_COMPARE(r.sent("notes.ensure").size(), 1);
    QVERIFY(r->creatingNotes());
    // A second press while the first runs does nothing.
    QVERIFY(awaitTask(r->addNotes()).ok());
    QCOMPARE(r.sent("notes.ensure").size(), 1);

    if (otherWorkspace)
        HolletModelTestAccess::setHolletID(*r, "H2");
    else
        HolletModelTestAccess::setSelection(*r, "page");
    r.release("notes.ensure");
    // A reply that comes too late is no failure: the task still ends normally and only its effect
    // on the view is dropped.
    QVERIFY(first.wait().ok());
    QCOMPARE(r->sourceMode(), QStringLiteral("extracted"));
    QVERIFY(!r->creatingNotes());
    // Having no document is fine here, and so is another page's; only the notes page must not have
    // been opened.
    QVERIFY(!r->document() || r->document()->id != "nts");
}

void TestNotes::addNotesFailure()
{
    Recorded r;
    r.open(workspace());
    r.fail("notes.ensure", "This source is in the trash.");
    HolletModelTestAccess::setSelection(*r, "src");
    // The task succeeds even though the peer refused the command: the refusal reaches the user
    // through error().
    QVERIFY(awaitTask(r->addNotes()).ok());
    QCOMPARE(r->error(), std::optional<QString>("This source is in the trash."));
    QVERIFY(!r->creatingNotes());
    QCOMPARE(r->sourceMode(), QStringLiteral("extracted"));
    // The one snapshot is the one read by open(); a refused command starts no refresh.
    QCOMPARE(r.snapshots(), 1);
}

void TestNotes::saveDraftAsPage_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("parentState"); // "live", "deleted", "top", "unknown"
    QTest::addColumn<QString>("cut");         // the title's part that is kept
    QTest::addColumn<QJsonValue>("parentId");
    // Each of these three strings is one character to a reader but several UTF-16 units: 11 for
    // the family (four emoji and three joiners), 4 for the flag, 2 for the accented letter. A cut
    // that counted units would split them.
    const QString family = QString::fromUtf8("👩‍👩‍👧‍👦");
    const QString flag = QString::fromUtf8("🇩🇪");
    const QString accented = QString::fromUtf8("e\u0301");
    QTest::newRow("short title, live parent") << "Plan"
                                              << "live"
                                              << "Plan" << QJsonValue("parent");
    QTest::newRow("exactly 100") << QString("a").repeated(100) << "live"
                                 << QString("a").repeated(100) << QJsonValue("parent");
    QTest::newRow("150 letters") << QString("b").repeated(150) << "live"
                                 << QString("b").repeated(100) << QJsonValue("parent");
    // 99 families and "xyz" make 102 characters, so the cut keeps "x" as the 100th and drops "yz",
    // although the kept text is 99 × 11 + 1 = 1090 units long.
    QTest::newRow("emoji sequences")
        << QString(family).repeated(99) + "xyz"
        << "live" << QString(family).repeated(99) + "x" << QJsonValue("parent");
    // 50 flags and 60 accented letters make 110 characters; the last 10 letters go, and no accent
    // is parted from its letter.
    QTest::newRow("flags and combining marks")
        << QString(flag).repeated(50) + QString(accented).repeated(60) << "live"
        << QString(flag).repeated(50) + QString(accented).repeated(50) << QJsonValue("parent");
    QTest::newRow("deleted parent") << "Plan"
                                    << "deleted"
                                    << "Plan" << QJsonValue();
    QTest::newRow("top level") << "Plan"
                               << "top"
                               << "Plan" << QJsonValue();
    QTest::newRow("parent not in the workspace") << "Plan"
                                                 << "unknown"
                                                 << "Plan" << QJsonValue();
}

void TestNotes::saveDraftAsPage()
{
    QFETCH(QString, title);
    QFETCH(QString, parentState);
    QFETCH(QString, cut);
    QFETCH(QJsonValue, parentId);

    Recorded r;
    // "live" and "deleted" share the parent id "parent"; only the flag passed to workspace() below
    // tells them apart.
    const QJsonValue parent = parentState == "top"       ? QJsonValue()
                              : parentState == "unknown" ? QJsonValue("elsewhere")
                                                         : QJsonValue("parent");
    r.open(workspace(title, parent, parentState == "deleted"));
    r.reply("page.create", QJsonObject{{"id", "made"}});
    HolletModelTestAccess::setSelection(*r, "page");
    // Nothing to rescue yet.
    QVERIFY(awaitTask(r->saveDraftAsPage()).ok());
    QVERIFY(r.commands().isEmpty());

    HolletModelTestAccess::drafts(*r).insert("page", Draft{"Unsaved text", 1, "H1"});
    // Read after the draft is inserted, so that the rise checked below can only come from the
    // save.
    const qint64 state = r->draftState();
    QVERIFY(awaitTask(r->saveDraftAsPage()).ok());
    // Whole objects are compared, so a missing or an extra parameter fails the test. A parent that
    // is deleted or unknown must be sent as null, which puts the page at the top level.
    const QJsonObject expected{{"holletId", "H1"},
                               {"title", cut + HolletModel::recoveredDraftSuffix},
                               {"parentId", parentId},
                               {"body", "Unsaved text"}};
    QCOMPARE(r.sent("page.create"), QList<QJsonObject>{expected});
    QVERIFY(!r->drafts().contains("page"));
    QVERIFY(r->draftState() > state);
    QCOMPARE(r->selection(), std::optional<QString>("made"));
    // The recovery file forgets the draft too.
    r.clock.advance(RecoveryFiles::draftMaxDelay);
    // The file is written some time after the manual clock passes the delay, hence the polling;
    // with the only draft gone, an empty object is left.
    QTRY_COMPARE(r.bundle.readData("editor-drafts.json"), QByteArray("{}"));
}

void TestNotes::saveDraftAsPageOnceAtATime()
{
    Recorded r;
    r.open(workspace());
    r.reply("page.create", QJsonObject{{"id", "made"}});
    // The notes page of a source shown as notes is the page whose draft is saved.
    HolletModelTestAccess::setSelection(*r, "src");
    HolletModelTestAccess::setSourceMode(*r, "notes");
    HolletModelTestAccess::drafts(*r).insert("nts", Draft{"My notes", 1, "H1"});
    r.hold("page.create");
    StartedTask<void> first(r->saveDraftAsPage());
    // The second call has to come while the first is waiting for its reply, so the test waits
    // until the request is out.
    QTRY_COMPARE(r.sent("page.create").size(), 1);
    QVERIFY(awaitTask(r->saveDraftAsPage()).ok());
    r.release("page.create");
    QVERIFY(first.wait().ok());
    QCOMPARE(r.sent("page.create").size(), 1);
    // The title comes from the notes page "Notes", not from the selected source "Paper.pdf".
    QCOMPARE(r.sent("page.create").at(0).value("title"),
             QJsonValue("Notes" + HolletModel::recoveredDraftSuffix));
    QVERIFY(!r->drafts().contains("nts"));
}

void TestNotes::saveDraftAsPageKeepsNewerEdits()
{
    Recorded r;
    r.open(workspace());
    r.reply("page.create", QJsonObject{{"id", "made"}});
    HolletModelTestAccess::setSelection(*r, "page");
    // A reference to the model's own map, so the edit below changes the draft while the save is
    // running.
    auto &drafts = HolletModelTestAccess::drafts(*r);
    drafts.insert("page", Draft{"Sent text", 1, "H1"});
    r.hold("page.create");
    StartedTask<void> first(r->saveDraftAsPage());
    QTRY_COMPARE(r.sent("page.create").size(), 1);
    drafts["page"].body = "Typed meanwhile";
    r.release("page.create");
    QVERIFY(first.wait().ok());
    QCOMPARE(r.sent("page.create").at(0).value("body"), QJsonValue("Sent text"));
    // The draft is dropped only if it still holds the text that was sent; here it differs, and
    // removing it would lose what was typed during the save.
    QCOMPARE(r->drafts().value("page").body, QStringLiteral("Typed meanwhile"));
}

void TestNotes::saveDraftAsPageFailure()
{
    Recorded r;
    r.open(workspace());
    r.fail("page.create", "The core couldn’t create the page.");
    HolletModelTestAccess::setSelection(*r, "page");
    HolletModelTestAccess::drafts(*r).insert("page", Draft{"Unsaved", 1, "H1"});
    QVERIFY(awaitTask(r->saveDraftAsPage()).ok());
    QCOMPARE(r->error(), std::optional<QString>("The core couldn’t create the page."));
    // The draft is the only copy of the text until the page exists, so a refusal must leave it,
    // and the selection, as they were.
    QCOMPARE(r->drafts().value("page").body, QStringLiteral("Unsaved"));
    QCOMPARE(r->selection(), std::optional<QString>("page"));
    QCOMPARE(r.snapshots(), 1);
    // Not stuck: the next press tries again.
    QVERIFY(awaitTask(r->saveDraftAsPage()).ok());
    // The count includes the first attempt. The second is sent only because the draft was kept and
    // the first run no longer blocks a new one.
    QCOMPARE(r.sent("page.create").size(), 2);
}

// Runs on a QCoreApplication: the tests need an event loop for replies and polling, but no
// display.
QTEST_GUILESS_MAIN(TestNotes)
#include "tst_notes.moc"
