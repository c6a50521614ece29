// Attached folders and node commands: attaching, reconnecting, the command family, sorting,
// revealing, and how a node's folder and original are found.

#include "actiontestsupport.h"
#include "holletmodeltestaccess.h"

using namespace ActionFixture;

namespace {

// A default-made QJsonValue is null, and a null parent puts a node at the top level.
const QJsonValue root;

// "att" (attachment) holding the PDF "pdf" and the Markdown file "md"; "page" at the top.
QJsonArray folder(const QJsonObject &attachment = {}, const QJsonObject &document = {})
{
    // The changes are laid over the finished node, and insert replaces a key that is already
    // there. Passing {"kind", "folder"} thus turns the attachment into a plain folder, and new
    // keys such as "status" are simply added.
    QJsonObject att = child("att", root, "Papers", 1, "attachment");
    for (auto it = attachment.begin(); it != attachment.end(); ++it)
        att.insert(it.key(), it.value());
    // The title ends in capitals on purpose, to test that the case of the extension is ignored. Of
    // the nodes here only this one has a source revision, which showing a PDF depends on.
    QJsonObject pdf = child("pdf", "att", "Report.PDF", 1, "source",
                            {{"attachment_id", "att"}, {"source_revision", "rev-1"}});
    for (auto it = document.begin(); it != document.end(); ++it)
        pdf.insert(it.key(), it.value());
    // The other nodes are fixed. "sub" carries an attachment_id although it is a plain folder, and
    // "page" and "note" lie outside the attached folder, so they have none.
    return {att,
            pdf,
            child("md", "att", "Notes.md", 2, "source", {{"attachment_id", "att"}}),
            child("page", root, "Page", 2),
            child("note", root, "Note", 3, "note"),
            child("sub", "att", "Sub", 3, "folder", {{"attachment_id", "att"}})};
}

} // namespace

// Each test opens a workspace on its own Recorded, scripts the core's answers with reply, fail or
// hold, runs one or more model commands through the arrow operator, and then reads back what was
// sent. Opening accounts for one snapshot, so a count of 2 means that one refresh followed, and 1
// means that none did.
class TestSources : public QObject
{
    Q_OBJECT
private slots:
    void original_data();
    void original();
    void attachmentOfANode();
    void attach_data();
    void attach();
    void attachFailure();
    void reconnect_data();
    void reconnect();
    void reconnectRunsOnceAtATime();
    void actionParameters_data();
    void actionParameters();
    void detachRunsOnceAtATime();
    void sortAndReveal();
    void revealFailure();
};

void TestSources::original_data()
{
    QTest::addColumn<QJsonObject>("attachment"); // changes to "att"
    QTest::addColumn<QJsonObject>("document");   // changes to "pdf"
    QTest::addColumn<QJsonObject>("workspace");  // extra keys of the workspace
    QTest::addColumn<QString>("expected");       // "pdf:<revision>", "finder" or "none"
    const QJsonObject none;
    // Pausing is written in the workspace's list of attachments and not on the folder's node. When
    // the list has no entry for the folder, as in the first row, the folder counts as active.
    const QJsonArray paused{QJsonObject{{"id", "att"}, {"paused", 1}}};
    const QJsonArray active{QJsonObject{{"id", "att"}, {"paused", 0}}};
    QTest::newRow("pdf in any case") << none << none << none << "pdf:rev-1";
    QTest::newRow("lower-case pdf")
        << none << QJsonObject{{"title", "r.pdf"}} << none << "pdf:rev-1";
    QTest::newRow("active folder listed")
        << none << none << QJsonObject{{"attachments", active}} << "pdf:rev-1";
    QTest::newRow("paused folder")
        << none << none << QJsonObject{{"attachments", paused}} << "none";
    // An explicit null replaces the revision that the helper put in. A PDF without one has no
    // original to show, unlike other files, which go to "finder" without it.
    QTest::newRow("no source revision")
        << none << QJsonObject{{"source_revision", QJsonValue()}} << none << "none";
    // The last extension decides: "Report.pdf.md" is not a PDF although its name contains ".pdf".
    QTest::newRow("another file, even without a source revision")
        << none << QJsonObject{{"title", "Report.pdf.md"}, {"source_revision", QJsonValue()}}
        << none << "finder";
    // A pause holds back only PDFs. The same paused folder gives "none" for Report.PDF and
    // "finder" for this image.
    QTest::newRow("another file in a paused folder")
        << none << QJsonObject{{"title", "Scan.tiff"}} << QJsonObject{{"attachments", paused}}
        << "finder";
    // A detached, archived or deleted folder gives no original, although the document itself is
    // unchanged.
    QTest::newRow("detached folder")
        << QJsonObject{{"status", "detached"}} << none << none << "none";
    QTest::newRow("archived folder")
        << QJsonObject{{"status", "archived"}} << none << none << "none";
    QTest::newRow("deleted folder") << QJsonObject{{"deleted", 1}} << none << none << "none";
    QTest::newRow("missing file") << none << QJsonObject{{"status", "missing"}} << none << "none";
    QTest::newRow("deleted document") << none << QJsonObject{{"deleted", 1}} << none << "none";
    QTest::newRow("not a source") << none << QJsonObject{{"kind", "page"}} << none << "none";
    QTest::newRow("no folder") << none << QJsonObject{{"attachment_id", "gone"}} << none << "none";
    // Naming "sub", which itself belongs to "att", gives the same original as naming "att"
    // directly.
    QTest::newRow("folder named by a plain folder node")
        << none << QJsonObject{{"attachment_id", "sub"}} << none << "pdf:rev-1";
}

void TestSources::original()
{
    QFETCH(QJsonObject, attachment);
    QFETCH(QJsonObject, document);
    QFETCH(QJsonObject, workspace);
    QFETCH(QString, expected);
    Recorded r;
    r.open(folder(attachment, document), workspace);
    const std::optional<SourceOriginal> found = r->original(*r.node("pdf"));
    // Folds the three outcomes into one text, so that a row can state its result in one column:
    // nothing found, a PDF together with its revision, or another file.
    QString shown = "none";
    if (found)
        shown = found->isPDF() ? "pdf:" + found->revision : "finder";
    QCOMPARE(shown, expected);
}

void TestSources::attachmentOfANode()
{
    Recorded r;
    // This node is never part of a workspace. The lookup has to work from the fields it is given,
    // so the same node fails before the workspace is opened, succeeds after, and fails again once
    // it names an unknown folder.
    HolletNode loose;
    loose.id = "x";
    loose.kind = "source";
    loose.attachment_id = "att";
    // Without a workspace only an attachment finds itself.
    QVERIFY(!r->attachment(loose));
    r.open(folder());
    QCOMPARE(r->attachment(*r.node("att"))->id, QStringLiteral("att"));
    QCOMPARE(r->attachment(*r.node("md"))->id, QStringLiteral("att"));
    QCOMPARE(r->attachment(loose)->id, QStringLiteral("att"));
    QVERIFY(!r->attachment(*r.node("page")));
    loose.attachment_id = "gone";
    QVERIFY(!r->attachment(loose));
}

void TestSources::attach_data()
{
    QTest::addColumn<QString>("selected"); // "": none
    QTest::addColumn<QString>("focus");    // "": none
    QTest::addColumn<QJsonValue>("parent");
    // The order of choice is the selected page or note, then the focus root, then the top level.
    // In this row "sub" is the focus root and still loses to the selected page.
    QTest::newRow("under the selected page") << "page"
                                             << "sub" << QJsonValue("page");
    QTest::newRow("under the selected note") << "note"
                                             << "" << QJsonValue("note");
    // A source can't hold the new folder, so the selection "md" is passed over and the focus root
    // "page" is used. In the next row there is no focus root either, which leaves null.
    QTest::newRow("a selected source: the focus root") << "md"
                                                       << "page" << QJsonValue("page");
    QTest::newRow("a selected folder: the top level") << "att"
                                                      << "" << QJsonValue();
    QTest::newRow("nothing selected: the top level") << ""
                                                     << "" << QJsonValue();
}

void TestSources::attach()
{
    QFETCH(QString, selected);
    QFETCH(QString, focus);
    QFETCH(QJsonValue, parent);
    Recorded r;
    QJsonArray nodes = folder();
    // The scripted reply to attaching names "new", so the workspace lists a node with that id from
    // the start for the final selection to land on.
    nodes.append(child("new", root, "Scans", 9, "attachment"));
    r.open(nodes);
    r.reply("source.attach", QJsonObject{{"id", "new"}});
    if (!selected.isEmpty())
        HolletModelTestAccess::setSelection(*r, selected);
    if (!focus.isEmpty())
        r->setFocusRoot(focus);

    // A declined panel sends nothing.
    QVERIFY(awaitTask(r->attach()).ok());
    QCOMPARE(r.panel.folderRequests.size(), 1);
    QCOMPARE(r.panel.folderRequests.at(0).title, QStringLiteral("Attach a source folder"));
    QCOMPARE(r.panel.folderRequests.at(0).message,
             QStringLiteral("Corvel reads PDF and Markdown files here. Originals stay in this "
                            "folder; extraction creates Markdown in your workspace."));
    QCOMPARE(r.panel.folderRequests.at(0).prompt, QStringLiteral("Attach"));
    QVERIFY(r.commands().isEmpty());

    // The path ends in a slash and is sent on exactly as given, while the title is the last folder
    // name without the slash: "/home/ann/My Scans/" becomes "My Scans".
    r.panel.answers = {QString("/home/ann/My Scans/")};
    QVERIFY(awaitTask(r->attach()).ok());
    const QJsonObject expected{{"holletId", "H1"},
                               {"parentId", parent},
                               {"path", "/home/ann/My Scans/"},
                               {"title", "My Scans"}};
    // The list covers both calls, so its single entry also confirms that the declined one sent
    // nothing.
    QCOMPARE(r.sent("source.attach"), QList<QJsonObject>{expected});
    // The new folder is selected after the refresh.
    QCOMPARE(r.snapshots(), 2);
    QCOMPARE(r->selection(), std::optional<QString>("new"));
}

void TestSources::attachFailure()
{
    Recorded r;
    r.open(folder());
    r.fail("source.attach", "This folder is already attached.");
    r.panel.answers = {QString("/srv/Papers")};
    HolletModelTestAccess::setSelection(*r, "page");
    // The task ends well even though the core refuses. The refusal is found in the model's error,
    // with no refresh and the selection left as it was.
    QVERIFY(awaitTask(r->attach()).ok());
    QCOMPARE(r->error(), std::optional<QString>("This folder is already attached."));
    QCOMPARE(r.snapshots(), 1);
    QCOMPARE(r->selection(), std::optional<QString>("page"));

    // Without a workspace no panel is shown.
    HolletModelTestAccess::setHolletID(*r, std::nullopt);
    QVERIFY(awaitTask(r->attach()).ok());
    // The one request counted here is from the refused attempt above. The call without a workspace
    // returns before it gets to the panel.
    QCOMPARE(r.panel.folderRequests.size(), 1);
}

void TestSources::reconnect_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("status");
    QTest::addColumn<bool>("asks");
    // The panel opens only for an attachment that is detached or archived. The last row has the
    // right status but the wrong kind, so both conditions are tested apart.
    QTest::newRow("detached") << "attachment"
                              << "detached" << true;
    QTest::newRow("archived") << "attachment"
                              << "archived" << true;
    QTest::newRow("ready") << "attachment"
                           << "ready" << false;
    QTest::newRow("a detached plain folder") << "folder"
                                             << "detached" << false;
}

void TestSources::reconnect()
{
    QFETCH(QString, kind);
    QFETCH(QString, status);
    QFETCH(bool, asks);
    Recorded r;
    // Revision 6 is set to differ from the helper's default, so the request below proves that
    // expectedRevision comes from the node itself.
    r.open(folder({{"kind", kind}, {"status", status}, {"revision", 6}}));
    r.reply("source.reconnect", QJsonValue());
    // The first answer declines and the second picks a folder. For rows that don't ask, neither is
    // used up.
    r.panel.answers = {std::nullopt, QString("/srv/Originals")};

    QVERIFY(awaitTask(r->reconnect(*r.node("att"))).ok()); // declined
    QVERIFY(awaitTask(r->reconnect(*r.node("att"))).ok());
    QCOMPARE(r.panel.folderRequests.size(), asks ? 2 : 0);
    if (!asks) {
        QVERIFY(r.commands().isEmpty());
        return;
    }
    QCOMPARE(r.panel.folderRequests.at(0).title, QStringLiteral("Reconnect folder"));
    QCOMPARE(r.panel.folderRequests.at(0).message,
             QStringLiteral(
                 "Choose the originals. Corvel will verify their contents before reconnecting."));
    QCOMPARE(r.panel.folderRequests.at(0).prompt, QStringLiteral("Reconnect"));
    const QJsonObject expected{
        {"holletId", "H1"}, {"id", "att"}, {"expectedRevision", 6}, {"path", "/srv/Originals"}};
    QCOMPARE(r.sent("source.reconnect"), QList<QJsonObject>{expected});
    // One snapshot from opening and one after the accepted reconnect; declining causes no refresh.
    // The null result of the command counts as success.
    QCOMPARE(r.snapshots(), 2);
    QVERIFY(r->verifyingFolders().isEmpty());
}

void TestSources::reconnectRunsOnceAtATime()
{
    Recorded r;
    r.open(folder({{"status", "detached"}}));
    r.fail("source.reconnect", "These files don’t match the folder’s originals.");
    // Two folders are queued, so a second reconnect that got through would have a path to send and
    // would show up in the commands. With one answer it would merely look declined.
    r.panel.answers = {QString("/a"), QString("/b")};
    r.hold("source.reconnect");
    StartedTask<void> first(r->reconnect(*r.node("att")));
    // Waits until the request is out and held. Only then is the folder sure to be marked as being
    // verified, which is the state the next calls must run into.
    QTRY_COMPARE(r.sent("source.reconnect").size(), 1);
    QCOMPARE(r->verifyingFolders(), TextSet{"att"});
    // A second reconnect, or a detach, of the same folder sends nothing while it runs.
    QVERIFY(awaitTask(r->reconnect(*r.node("att"))).ok());
    QVERIFY(awaitTask(r->action("source.detach", *r.node("att"))).ok());
    QCOMPARE(r.commands(), QStringList{"source.reconnect"});

    r.release("source.reconnect");
    QVERIFY(first.wait().ok());
    QCOMPARE(r->error(), std::optional<QString>("These files don’t match the folder’s originals."));
    // The mark has to go after a failure as well, or the folder could not be reconnected or
    // detached again.
    QVERIFY(r->verifyingFolders().isEmpty());
    QCOMPARE(r.snapshots(), 1);
}

void TestSources::actionParameters_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("node"); // "": the selected node ("md")
    QTest::addColumn<QJsonObject>("extra");
    QTest::addColumn<QJsonObject>("expected");
    QTest::newRow("trash the selected node")
        << "page.trash"
        << "" << QJsonObject{}
        << QJsonObject{{"holletId", "H1"}, {"id", "md"}, {"expectedRevision", 1}};
    // The extra keys are laid over the three standard ones: workspace, node id and expected
    // revision. Here "forceOCR" is added as a fourth.
    QTest::newRow("retry with recognition")
        << "source.retry"
        << "pdf" << QJsonObject{{"forceOCR", true}}
        << QJsonObject{
               {"holletId", "H1"}, {"id", "pdf"}, {"expectedRevision", 1}, {"forceOCR", true}};
    QTest::newRow("pause") << "source.pause"
                           << "att" << QJsonObject{{"paused", false}}
                           << QJsonObject{{"holletId", "H1"},
                                          {"id", "att"},
                                          {"expectedRevision", 1},
                                          {"paused", false}};
    // The extra object is applied last, so "other" and 9 replace the node's own "att" and 1, and
    // only the workspace stays as filled in.
    QTest::newRow("extra keys win")
        << "source.refresh"
        << "att" << QJsonObject{{"id", "other"}, {"expectedRevision", 9}}
        << QJsonObject{{"holletId", "H1"}, {"id", "other"}, {"expectedRevision", 9}};
}

void TestSources::actionParameters()
{
    QFETCH(QString, method);
    QFETCH(QString, node);
    QFETCH(QJsonObject, extra);
    QFETCH(QJsonObject, expected);
    Recorded r;
    r.open(folder());
    r.reply(method, QJsonObject{});

    // No node and nothing selected: nothing is sent.
    if (node.isEmpty()) {
        QVERIFY(awaitTask(r->action(method)).ok());
        QVERIFY(r.commands().isEmpty());
        HolletModelTestAccess::setSelection(*r, "md");
    }
    // An empty optional makes the action fall back to the selected node, which was set just above,
    // after the check that nothing is sent without one.
    const auto target = node.isEmpty() ? std::nullopt : r.node(node);
    QVERIFY(awaitTask(r->action(method, target, extra)).ok());
    QCOMPARE(r.sent(method), QList<QJsonObject>{expected});
    QCOMPARE(r.snapshots(), 2);
    QVERIFY(!r->error());
}

// The guard covers one folder and the detach command only. It shares its set of folders with
// reconnecting, which is why a detach is also refused while a reconnect runs.
void TestSources::detachRunsOnceAtATime()
{
    Recorded r;
    r.open(folder());
    r.reply("source.detach", QJsonObject{});
    r.hold("source.detach");
    StartedTask<void> first(r->action("source.detach", *r.node("att")));
    QTRY_COMPARE(r.sent("source.detach").size(), 1);
    QCOMPARE(r->verifyingFolders(), TextSet{"att"});
    // The second returns at once; other commands of the folder still go.
    QVERIFY(awaitTask(r->action("source.detach", *r.node("att"))).ok());
    // The hold applies to "source.detach" alone, so this refresh is answered at once while the
    // detach is still open.
    r.reply("source.refresh", QJsonObject{});
    QVERIFY(awaitTask(r->action("source.refresh", *r.node("att"))).ok());
    QCOMPARE(r.commands(), (QStringList{"source.detach", "source.refresh"}));
    // The refresh has ended but must not take away the mark, which belongs to the detach that is
    // still running.
    QCOMPARE(r->verifyingFolders(), TextSet{"att"});

    r.release("source.detach");
    QVERIFY(first.wait().ok());
    QVERIFY(r->verifyingFolders().isEmpty());

    // A failed detach frees the folder too.
    r.fail("source.detach", "This folder is busy.");
    QVERIFY(awaitTask(r->action("source.detach", *r.node("att"))).ok());
    QCOMPARE(r->error(), std::optional<QString>("This folder is busy."));
    QVERIFY(r->verifyingFolders().isEmpty());
    // Two in total: the held one and the failed one. The call made while the first was running
    // never got to the core.
    QCOMPARE(r.sent("source.detach").size(), 2);
}

void TestSources::sortAndReveal()
{
    Recorded r;
    r.open(folder({{"revision", 4}}));
    r.reply("source.sort", QJsonObject{});
    r.reply("source.location", QJsonObject{{"path", "/srv/Papers/gone.pdf"}});

    QVERIFY(awaitTask(r->sortSources(*r.node("att"), "name_desc")).ok());
    const QJsonObject sort{
        {"holletId", "H1"}, {"id", "att"}, {"expectedRevision", 4}, {"order", "name_desc"}};
    QCOMPARE(r.sent("source.sort"), QList<QJsonObject>{sort});
    QCOMPARE(r.snapshots(), 2);

    HolletModelTestAccess::setSelection(*r, "pdf");
    QVERIFY(awaitTask(r->reveal()).ok());
    // Asking for the location carries no expectedRevision, unlike the sort above, which sends the
    // folder's revision 4.
    const QJsonObject location{{"holletId", "H1"}, {"id", "pdf"}};
    QCOMPARE(r.sent("source.location"), QList<QJsonObject>{location});
    // Handed over unchecked.
    QCOMPARE(r.reveal.revealed, QStringList{"/srv/Papers/gone.pdf"});
    // Still the two snapshots from opening and sorting: revealing a file changes nothing in the
    // workspace, so it is not followed by a refresh.
    QCOMPARE(r.snapshots(), 2);
}

void TestSources::revealFailure()
{
    Recorded r;
    r.open(folder());
    // An error reply, and a reply without "path".
    r.fail("source.location", "This file is no longer in its folder.");
    QVERIFY(awaitTask(r->reveal(r.node("pdf"))).ok());
    QCOMPARE(r->error(), std::optional<QString>("This file is no longer in its folder."));
    // Takes the scripted failure away so that the reply set next is the one given out.
    r.peer.remove("failures");
    r.reply("source.location", QJsonObject{{"where", "/srv"}});
    // Clears the earlier sentence. Otherwise the next check could be looking at an old error
    // instead of the one from the reply without a path.
    r->setError(std::nullopt);
    QVERIFY(awaitTask(r->reveal(r.node("pdf"))).ok());
    QVERIFY(r->error() && r->error()->contains("path"));
    QVERIFY(r.reveal.revealed.isEmpty());
    // Nothing selected, nothing given: nothing asked.
    QVERIFY(awaitTask(r->reveal()).ok());
    // The two requests are the failed one and the one without a path. The call with nothing
    // selected adds none.
    QCOMPARE(r.sent("source.location").size(), 2);
    // The core answers, but nothing can show the file: the window says so.
    r.reply("source.location", QJsonObject{{"path", "/srv/Papers/a.md"}});
    r->setError(std::nullopt);
    r.reveal.fails = true;
    QVERIFY(awaitTask(r->reveal(r.node("pdf"))).ok());
    // The path is recorded even though showing it fails, so the model did try. The expected
    // sentence comes from the same function as the model's own and contains no second copy of the
    // wording.
    QCOMPARE(r.reveal.revealed, QStringList{"/srv/Papers/a.md"});
    QCOMPARE(r->error(), SourceActions::revealFailedSentence("/srv/Papers/a.md"));
}

QTEST_GUILESS_MAIN(TestSources)
#include "tst_sources.moc"
