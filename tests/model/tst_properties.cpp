// Property drafts: what editing keeps, the 0.7 s autosave, saving after the body with its refusals,
// the exact "workflow.apply" change, and the same road against the stand-in core.

#include "holletmodeltestaccess.h"
#include "scriptedmodel.h"

#include <QSignalSpy>

using namespace std::chrono_literals;
using namespace Fixture;

namespace {

// Drives HolletModel through edits, saves and discards of property drafts and checks both what the
// model reports and the requests it sends. A scripted peer answers from canned replies, and the
// autosave waits follow a clock that the tests advance by hand, so they are exact to the
// millisecond. A test edits, lets a save run by timer or by call, then reads the request log. A
// draft carries its values and the baseline they started from; a save sends the values only while
// what the core has stored still equals that baseline.
const QString W1 = "11111111-1111-4111-8111-111111111111";
const QString W2 = "22222222-2222-4222-8222-222222222222";
using Opt = std::optional<QString>;
using Props = DocumentProperties;

const QString titleSentence = "Enter a title to finish saving your properties.";
const QString conflictSentence = "Properties changed elsewhere. Your draft is retained. You can "
                                 "copy your edits before using the saved properties.";

QJsonObject withBody(QJsonObject node)
{
    node.insert("body", "text of " + node.value("id").toString());
    return node;
}

// W1: a page with properties, a note, a source and a folder without, a page in the trash.
// W2: one page. Each node's saved properties are what "properties.read" answers.
struct Workbench
{
    ScriptedModel s;
    QJsonObject nodes;

    // Pass false where the test calls save itself: with the timer running, a second source of
    // requests could enter the log being compared.
    explicit Workbench(bool automaticallySave = true)
    {
        const QJsonObject p1 =
            node("P1", 4, "page",
                 {{"properties", QJsonObject{{"title", "Title P1"}, {"tags", QJsonArray{"a"}}}}});
        const QJsonObject n1 =
            node("N1", 2, "note", {{"properties", QJsonObject{{"title", "Title N1"}}}});
        const QJsonObject s1 = node("S1", 7, "source");
        const QJsonObject f1 = node("F1", 1, "folder");
        const QJsonObject p3 = node("P3", 2, "page", {{"deleted", 1}});
        nodes = {{"P1", p1}, {"N1", n1}, {"S1", s1}, {"F1", f1}, {"P3", p3}};
        s.serve({hollet(W1, {p1, n1, s1, f1, p3}), hollet(W2, {node("P2")})});
        QJsonObject reads, saved;
        for (auto it = nodes.begin(); it != nodes.end(); ++it) {
            const QJsonObject n = it.value().toObject();
            reads.insert(it.key(), withBody(n));
            // A node without properties of its own is saved as its title alone, which is why the
            // baseline of S1 is just "Title S1".
            saved.insert(it.key(), n.contains("properties")
                                       ? n.value("properties")
                                       : QJsonObject{{"title", n.value("title")}});
        }
        s.set("byId", QJsonObject{{"page.read", reads}, {"properties.read", saved}});
        // The same reply serves each change, whatever was sent; a save counts as done only if the
        // reply has "properties".
        s.set("replies",
              QJsonObject{{"workflow.apply",
                           QJsonObject{{"properties", QJsonObject{{"title", "Saved"}}}}}});
        s.start(automaticallySave);
        if (!s.refresh())
            qFatal("no first snapshot");
        // Drops the first snapshot from the log, so a test can compare the whole log with what its
        // own steps caused.
        s.clearLog();
    }
    HolletModel &m() { return *s.model; }
    void savedProperties(const QString &id, const QJsonObject &properties)
    {
        // QJsonObject values are copies, so each level is changed and then put back into the one
        // above; without the inserts the peer would go on answering with the old properties.
        // Starting from the current byId keeps the answers to page.read and those for other ids.
        QJsonObject byId = s.peer.value("byId").toObject();
        QJsonObject saved = byId.value("properties.read").toObject();
        saved.insert(id, properties);
        byId.insert("properties.read", saved);
        s.set("byId", byId);
    }
    // Returns the task's own answer, false for a refused or failed save. A task that does not
    // finish ends the test program, so callers can take false to mean a save that ran and was
    // turned down.
    bool save(const QString &id)
    {
        const auto outcome = awaitTask(m().saveProperties(id));
        if (!outcome.ok())
            qFatal("saveProperties did not finish");
        return *outcome.value;
    }
};

// std::nullopt means an absent field and is left out of the change sent; an empty string or list
// is a value and is sent as such. The model must keep the two apart in comparison and in sending.
Props props(std::optional<QString> title, std::optional<QString> description = std::nullopt,
            std::optional<QStringList> tags = std::nullopt,
            std::optional<QStringList> aliases = std::nullopt)
{
    return Props{title, description, tags, aliases};
}

} // namespace

Q_DECLARE_METATYPE(DocumentProperties)

class TestProperties : public QObject
{
    Q_OBJECT
private slots:
    void editIgnoresNodesOutsideTheWorkspace();
    void draftAgainstItsBaseline_data();
    void draftAgainstItsBaseline();
    void autosavesAfterTheLastEdit();
    void changeSentForEachKind_data();
    void changeSentForEachKind();
    void blankTitleIsRefusedBeforeSending_data();
    void blankTitleIsRefusedBeforeSending();
    void propertiesChangedElsewhere();
    void failuresStayWithTheNode();
    void oneSaveAtATime();
    void editsDuringASaveAreSavedByTheSameTask_data();
    void editsDuringASaveAreSavedByTheSameTask();
    void discardWhileSaving();
    void draftsReadAtStartAreSavedOnlyWhenAsked();
    void heldBackUntilTheBodyIsSaved();
    void leavingAPageSavesItsProperties();
};

void TestProperties::editIgnoresNodesOutsideTheWorkspace()
{
    // Autosave is on, so a draft wrongly kept would show up as requests once the clock passes 0.7
    // s.
    Workbench f;
    const Props values = props("Changed");
    f.m().editProperties("P3", values); // in the trash
    f.m().editProperties("P2", values); // another workspace
    f.m().editProperties("nope", values);
    QVERIFY(f.m().propertyDrafts().isEmpty());
    f.s.clock.advance(2s);
    QVERIFY(settle(f.m()));
    QVERIFY(f.s.methods().isEmpty());

    f.s.serve({});
    QVERIFY(f.s.refresh());
    f.m().editProperties("P1", values); // no workspace at all
    QVERIFY(f.m().propertyDrafts().isEmpty());
}

void TestProperties::draftAgainstItsBaseline_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<Props>("values");
    QTest::addColumn<bool>("drafted");
    QTest::addColumn<Props>("baseline");
    const Props p1 = props("Title P1", std::nullopt, QStringList{"a"});
    QTest::newRow("page: its saved properties") << "P1" << p1 << false << p1;
    QTest::newRow("page: a change")
        << "P1" << props("New", std::nullopt, QStringList{"a"}) << true << p1;
    QTest::newRow("page: empty tags are not absent tags")
        << "P1" << props("Title P1", std::nullopt, QStringList{}) << true << p1;
    QTest::newRow("page: empty description is not none")
        << "P1" << props("Title P1", QString(""), QStringList{"a"}) << true << p1;
    QTest::newRow("source: its title alone")
        << "S1" << props("Title S1") << false << props("Title S1");
    QTest::newRow("source: no aliases differs from empty aliases")
        << "S1" << props("Title S1", std::nullopt, std::nullopt, QStringList{}) << true
        << props("Title S1");
}

void TestProperties::draftAgainstItsBaseline()
{
    QFETCH(QString, id);
    QFETCH(Props, values);
    QFETCH(bool, drafted);
    QFETCH(Props, baseline);
    Workbench f(false);
    f.m().editProperties(id, values);
    QCOMPARE(f.m().propertyDrafts().contains(id), drafted);
    if (drafted) {
        const PropertyDraft draft = f.m().propertyDrafts().value(id);
        QVERIFY(draft.values == values);
        QVERIFY(draft.baseline == baseline);
        QCOMPARE(draft.holletID, W1);
        // The baseline stays through later edits; edits back to it drop the draft.
        f.m().editProperties(id, props("Another"));
        // Had the baseline moved to "Another", the edit back to the saved values on the next line
        // would count as a change and keep the draft.
        QVERIFY(f.m().propertyDrafts().value(id).baseline == baseline);
        f.m().editProperties(id, baseline);
        QVERIFY(!f.m().propertyDrafts().contains(id));
    }
    // The draft file follows within 0.3 s.
    f.m().editProperties(id, props("Kept"));
    f.s.clock.advance(300ms);
    QTRY_VERIFY(f.s.bundle.readData("editor-drafts.json.properties").contains("\"Kept\""));
}

void TestProperties::autosavesAfterTheLastEdit()
{
    Workbench f;
    f.m().editProperties("P1", props("First"));
    f.s.clock.advance(500ms);
    // Each edit restarts the 0.7 s wait.
    f.m().editProperties("P1", props("Second", QString("About"), QStringList{}, QStringList{"x"}));
    // By the end of this step 1199 ms have passed since the first edit and 699 ms since the
    // second. Without the restart, a save would have begun at 700 ms, and the log would not be
    // empty.
    f.s.clock.advance(699ms);
    QVERIFY(settle(f.m()));
    QVERIFY(f.s.methods().isEmpty());
    f.s.clock.advance(1ms);
    QTRY_VERIFY(!f.m().propertyDrafts().contains("P1"));
    // The body first (nothing to save: the page is checkpointed), then the check, then the change.
    QTRY_COMPARE(f.s.methods(), (QStringList{"page.checkpoint", "page.read", "properties.read",
                                             "workflow.apply", "snapshot"}));
    QCOMPARE(f.s.requests("page.read").first(), (QJsonObject{{"holletId", W1}, {"id", "P1"}}));
    QCOMPARE(f.s.requests("properties.read").first(),
             (QJsonObject{{"holletId", W1}, {"id", "P1"}}));
    // 4 is the revision P1 was served with. All four fields were set in the last edit, so all four
    // are sent, the empty tags as an empty array.
    const QJsonObject change{{"kind", "properties"},
                             {"document_id", "P1"},
                             {"expected_revision", 4},
                             {"properties", QJsonObject{{"title", "Second"},
                                                        {"description", "About"},
                                                        {"tags", QJsonArray{}},
                                                        {"aliases", QJsonArray{"x"}}}},
                             {"reason", "Properties edited by owner"}};
    QCOMPARE(f.s.requests("workflow.apply"),
             (QList<QJsonObject>{{{"holletId", W1}, {"change", change}}}));
    QVERIFY(f.m().propertySaveErrors().isEmpty());
}

void TestProperties::changeSentForEachKind_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<qint64>("revision");
    // Whether the title travels in the change. For a source or a folder it is left out even though
    // the draft holds a new one.
    QTest::addColumn<bool>("title");
    QTest::newRow("page") << "P1" << qint64(4) << true;
    QTest::newRow("note") << "N1" << qint64(2) << true;
    QTest::newRow("source") << "S1" << qint64(7) << false;
    QTest::newRow("folder") << "F1" << qint64(1) << false;
}

void TestProperties::changeSentForEachKind()
{
    QFETCH(QString, id);
    QFETCH(qint64, revision);
    QFETCH(bool, title);
    Workbench f(false);
    f.m().editProperties(id, props("Renamed", QString("About")));
    QVERIFY(f.save(id));
    QJsonObject properties{{"description", "About"}};
    if (title)
        properties.insert("title", "Renamed");
    // Tags and aliases were absent from the edit and must be missing here, not sent as null or
    // empty, because the objects are compared whole.
    const QJsonObject change{{"kind", "properties"},
                             {"document_id", id},
                             {"expected_revision", revision},
                             {"properties", properties},
                             {"reason", "Properties edited by owner"}};
    QCOMPARE(f.s.requests("workflow.apply"),
             (QList<QJsonObject>{{{"holletId", W1}, {"change", change}}}));
}

void TestProperties::blankTitleIsRefusedBeforeSending_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("title");
    QTest::newRow("page, empty") << "P1"
                                 << "";
    QTest::newRow("page, spaces and line breaks") << "P1"
                                                  << " \n\t\r\n ";
    // A no-break space counts as blank as well. The check also covers a source, although the
    // change for a source leaves its title out.
    QTest::newRow("source, no-break space") << "S1"
                                            << "\u00A0";
}

void TestProperties::blankTitleIsRefusedBeforeSending()
{
    QFETCH(QString, id);
    QFETCH(QString, title);
    Workbench f(false);
    f.m().editProperties(id, props(title, QString("About")));
    QVERIFY(!f.save(id));
    QCOMPARE(f.m().propertySaveErrors().value(id), titleSentence);
    // The refusal comes before the first step of a save, so not even page.checkpoint or
    // properties.read is sent.
    QVERIFY(f.s.methods().isEmpty());
    QVERIFY(f.m().propertyDrafts().contains(id));
    // The report belongs to the node; the model's general error stays empty, here and in
    // failuresStayWithTheNode().
    QCOMPARE(f.m().error(), Opt());

    // The next edit clears the sentence; a draft without a title is not refused.
    f.m().editProperties(id, props(std::nullopt, QString("About")));
    QVERIFY(!f.m().propertySaveErrors().contains(id));
    QVERIFY(f.save(id));
    QCOMPARE(f.s.requests("workflow.apply").size(), 1);
}

void TestProperties::propertiesChangedElsewhere()
{
    Workbench f(false);
    f.m().editProperties("P1", props("Mine", std::nullopt, QStringList{"a"}));
    // Someone added empty aliases: absent and empty differ here too.
    f.savedProperties(
        "P1", {{"title", "Title P1"}, {"tags", QJsonArray{"a"}}, {"aliases", QJsonArray{}}});
    const PropertyDraft before = f.m().propertyDrafts().value("P1");
    // Saving twice shows that a refusal does not take the new properties as the baseline: if it
    // did, the second attempt would find no difference and overwrite the other edit.
    for (int attempt = 0; attempt < 2; ++attempt) {
        QVERIFY(!f.save("P1"));
        QCOMPARE(f.m().propertySaveErrors().value("P1"), conflictSentence);
        QVERIFY(f.m().propertyDrafts().value("P1") == before);
    }
    QVERIFY(f.s.requests("workflow.apply").isEmpty());

    // Giving the draft up shows the saved properties from a fresh snapshot.
    f.s.clearLog();
    f.m().discardProperties("P1");
    QVERIFY(!f.m().propertyDrafts().contains("P1"));
    QVERIFY(!f.m().propertySaveErrors().contains("P1"));
    QTRY_COMPARE(f.s.methods(), QStringList{"snapshot"});
}

void TestProperties::failuresStayWithTheNode()
{
    Workbench f(false);
    f.m().editProperties("P1", props("Mine"));
    f.s.setIn("errors", "workflow.apply", "This page changed. Refresh and try again.");
    QVERIFY(!f.save("P1"));
    QCOMPARE(f.m().propertySaveErrors().value("P1"),
             QStringLiteral("This page changed. Refresh and try again."));
    QCOMPARE(f.m().error(), Opt());
    QVERIFY(f.m().propertyDrafts().contains("P1"));

    // A reply without "properties" is a failed save too.
    f.s.set("errors", QJsonObject());
    // Replaces the default reply with one that succeeds in form but has no "properties"; the error
    // must name that field, and the draft stays since nothing shows that it was stored.
    f.s.set("replies", QJsonObject{{"workflow.apply", QJsonObject{{"ok", true}}}});
    QVERIFY(!f.save("P1"));
    QVERIFY2(f.m().propertySaveErrors().value("P1").contains("properties"),
             qPrintable(f.m().propertySaveErrors().value("P1")));
    QCOMPARE(f.m().error(), Opt());
    QVERIFY(f.m().propertyDrafts().contains("P1"));

    // Without a draft there is nothing to do.
    QVERIFY(f.save("N1"));
}

void TestProperties::oneSaveAtATime()
{
    Workbench f(false);
    f.m().editProperties("P1", props("Mine"));
    f.s.setIn("delays", "workflow.apply", 200);
    // Both tasks are started before either is waited for; awaiting the first here would make them
    // run one after the other and prove nothing about overlapping saves.
    StartedTask<bool> first(f.m().saveProperties("P1"));
    StartedTask<bool> second(f.m().saveProperties("P1"));
    QVERIFY(first.wait().ok() && second.wait().ok());
    QCOMPARE(*first.outcome().value, true);
    QCOMPARE(*second.outcome().value, true);
    QCOMPARE(f.s.requests("workflow.apply").size(), 1);
}

void TestProperties::editsDuringASaveAreSavedByTheSameTask_data()
{
    QTest::addColumn<Props>("later");
    QTest::addColumn<QJsonObject>("sentLater");
    // Equal to the first baseline, but the core now holds just the title "First", so against that
    // they are new values and must be sent, tags included.
    QTest::newRow("back to the old values")
        << props("Title P1", std::nullopt, QStringList{"a"})
        << QJsonObject{{"title", "Title P1"}, {"tags", QJsonArray{"a"}}};
    // The title matches what was stored. Empty aliases against absent ones are the whole
    // difference, and still cause a second change.
    QTest::newRow("only empty aliases added")
        << props("First", std::nullopt, std::nullopt, QStringList{})
        << QJsonObject{{"title", "First"}, {"aliases", QJsonArray{}}};
}

void TestProperties::editsDuringASaveAreSavedByTheSameTask()
{
    QFETCH(Props, later);
    QFETCH(QJsonObject, sentLater);
    Workbench f(false);
    f.m().editProperties("P1", props("First"));
    f.s.setIn("delays", "workflow.apply", 300);
    f.s.set("replies", QJsonObject{{"workflow.apply",
                                    QJsonObject{{"properties", QJsonObject{{"title", "First"}}}}}});
    StartedTask<bool> save(f.m().saveProperties("P1"));
    // Waits until the first change is out. An edit made sooner could join the first pass, and no
    // second one would be needed.
    QTRY_COMPARE(f.s.requests("workflow.apply").size(), 1);
    // While it runs, the core has stored "First" and the user edits again.
    f.savedProperties("P1", {{"title", "First"}});
    f.m().editProperties("P1", later);
    QVERIFY(f.m().propertyDrafts().contains("P1")); // kept even when back at the baseline
    QVERIFY(save.wait().ok());
    QCOMPARE(*save.outcome().value, true);
    // The same task saved the newer values against what the first pass stored.
    const auto applied = f.s.requests("workflow.apply");
    // One call to saveProperties() made both: after a pass it looks again and goes on while the
    // draft differs from what was stored.
    QCOMPARE(applied.size(), 2);
    QCOMPARE(applied[1].value("change").toObject().value("properties").toObject(), sentLater);
    QVERIFY(!f.m().propertyDrafts().contains("P1"));
}

void TestProperties::discardWhileSaving()
{
    Workbench f(false);
    f.m().editProperties("P1", props("First"));
    f.s.setIn("delays", "workflow.apply", 300);
    StartedTask<bool> save(f.m().saveProperties("P1"));
    QTRY_COMPARE(f.s.requests("workflow.apply").size(), 1);
    f.m().discardProperties("P1");
    QVERIFY(save.wait().ok());
    // The change already sent went through, so the task succeeds although its draft is gone.
    QCOMPARE(*save.outcome().value, true);
    QVERIFY(!f.m().propertyDrafts().contains("P1"));
    QCOMPARE(f.s.requests("workflow.apply").size(), 1);
}

void TestProperties::draftsReadAtStartAreSavedOnlyWhenAsked()
{
    // Built without a Workbench because the draft file must exist before start(), which the
    // Workbench calls in its constructor.
    ScriptedModel s;
    s.serve({hollet(W1, {node("P1", 4)})});
    s.bundle.writeData("editor-drafts.json.properties",
                       json({{"P1", QJsonObject{{"values", QJsonObject{{"title", "Kept"}}},
                                                {"baseline", QJsonObject{{"title", "Title P1"}}},
                                                {"holletID", W1}}}}));
    s.start(true);
    QVERIFY(s.refresh());
    QVERIFY(s.model->propertyDrafts().contains("P1"));
    // Far beyond the 0.7 s wait with autosave on: a draft that was read, not edited, starts no
    // timer.
    s.clock.advance(5s);
    QVERIFY(settle(*s.model));
    QCOMPARE(s.methods(), QStringList{"snapshot"});
}

void TestProperties::heldBackUntilTheBodyIsSaved()
{
    Workbench f;
    HolletModelTestAccess::setSelection(f.m(), QStringLiteral("P1"));
    const QString stale = "This page was changed elsewhere. Reload it before saving again.";
    f.s.setIn("errors", "page.update", stale);
    // The body changes (autosave due at 1.0 s) and so do the properties (due at 0.7 s).
    f.m().setEditorBody("new body", W1, "P1", 4);
    f.m().editProperties("P1", props("New"));
    // 0.7 s brings the property save alone. It has to save the body first, which is not due by
    // itself until 1.0 s, and the refused page.update stops it.
    f.s.clock.advance(700ms);
    QTRY_COMPARE(
        f.m().propertySaveErrors().value("P1"),
        QStringLiteral("Properties are kept in your draft until the document can be saved."));
    // The body save's own report, naming the page rather than asking for a reload.
    QCOMPARE(f.m().error(),
             Opt("“Title P1” was changed elsewhere, so your draft wasn’t saved over it. Your "
                 "draft is kept: compare it in the page’s history or save it as a separate page."));
    // A save of the body that fails ends the property save before its check, so neither the reads
    // nor the change go out.
    QVERIFY(f.s.requests("page.read").isEmpty());
    QVERIFY(f.s.requests("workflow.apply").isEmpty());
    QVERIFY(f.m().propertyDrafts().contains("P1"));

    // The body's autosave gets through; 0.7 s later the properties follow.
    f.s.set("errors", QJsonObject());
    // Brings the clock to 1.0 s since the body edit, when the body's own autosave tries again.
    f.s.clock.advance(300ms);
    QTRY_VERIFY(f.m().drafts().isEmpty() && !f.m().saving());
    QCOMPARE(f.s.requests("page.update").size(), 2);
    // The wait starts afresh when the body is saved: the edit itself lies 1.0 s back by now, so a
    // wait counted from it would be long over.
    f.s.clock.advance(699ms);
    QVERIFY(settle(f.m()));
    QVERIFY(f.s.requests("workflow.apply").isEmpty());
    f.s.clock.advance(1ms);
    QTRY_VERIFY(f.m().propertyDrafts().isEmpty());
    QCOMPARE(f.s.requests("workflow.apply").size(), 1);
    QVERIFY(f.m().propertySaveErrors().isEmpty());
}

void TestProperties::leavingAPageSavesItsProperties()
{
    Workbench f(false);
    HolletModelTestAccess::setSelection(f.m(), QStringLiteral("P1"));
    f.m().editProperties("P1", props("New"));
    // Autosave is off, so the change can come only from leaving P1; select() finishes the save
    // before its task ends.
    QVERIFY(awaitTask(f.m().select(QStringLiteral("N1"))).ok());
    QCOMPARE(f.s.requests("workflow.apply").size(), 1);
    // The change names the page that was left, not N1, which is the selection when the save is
    // checked.
    QCOMPARE(f.s.requests("workflow.apply")
                 .first()
                 .value("change")
                 .toObject()
                 .value("document_id")
                 .toString(),
             QStringLiteral("P1"));
    QVERIFY(f.m().propertyDrafts().isEmpty());
    QCOMPARE(f.m().selection(), Opt("N1"));

    // Saving the page saves its properties too.
    f.m().editProperties("N1", props("Renamed note"));
    const auto saved = awaitTask(f.m().savePage());
    QVERIFY(saved.ok() && *saved.value);
    QCOMPARE(f.s.requests("workflow.apply").size(), 2);
    QVERIFY(f.m().propertyDrafts().isEmpty());
}

// No window is shown, so a QCoreApplication is enough; the .moc include is needed because the
// class with Q_OBJECT stands in a .cpp file.
QTEST_GUILESS_MAIN(TestProperties)
#include "tst_properties.moc"
