// The stand-in core, driven through CoreClient as the application drives it: every reply must
// decode with the application's strict records.
#include "awaittask.h"
#include "coreend.h"
#include "core/coreclient.h"
#include "core/records.h"
#include "core/snapshot.h"
#include "core/snapshotline.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

namespace {

// A UUID without braces is only hex digits and hyphens, so the same value serves as an id in the
// JSON and as a file or folder name on disk.
QString newId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// The parent folders come first because QFile creates a file but no folders. The file is closed,
// and so flushed, when it goes out of scope, so the core can read it whole once this returns.
void writeJson(const QString &path, const QJsonObject &object)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// Unwraps a reply that the later steps can't do without. A function that returns T has nothing to
// give back on failure, so it ends the whole program with qFatal. An outcome without an error text
// is reported as a time-out.
template <class T>
T must(const TaskOutcome<T> &outcome)
{
    if (!outcome.ok())
        qFatal("request failed: %s", qPrintable(outcome.error.value_or(QStringLiteral("time-out"))));
    return *outcome.value;
}

} // namespace

// One long test, since each step uses ids, revisions or digests that earlier steps got from the
// same core. Moving a request changes what the later ones must expect.
class TestStandIn : public QObject
{
    Q_OBJECT
private slots:
    void repliesDecodeWithTheStrictRecords();
};

void TestStandIn::repliesDecodeWithTheStrictRecords()
{
    // Declared before the guard and the client, so it is destroyed last: the client goes first,
    // then the guard waits for the core on this data folder, and only then are the files removed.
    QTemporaryDir temp;
    const QString data = temp.filePath("data");
    const QString folder = temp.filePath("notes");
    // The core's stop goes on after its client has gone.
    const auto stopped = qScopeGuard([&] { waitForCoreEnd(data); });
    QDir().mkpath(folder);
    // Only the first element names std::pair; the second takes the type deduced from it. The first
    // file is looked up later as the page titled "Ideas".
    for (const auto &[name, text] : {std::pair{"Ideas.md", "# Ideas\nfox"}, {"Plans.md", "plans"}}) {
        QFile file(folder + '/' + name);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(text);
    }
    // A second workspace, seeded on disk, holds a source document (sources come from attached
    // folders, which are not opened here).
    const QString seeded = newId();
    const QString sourceId = newId();
    const QString seededFolder = temp.filePath("seeded");
    QDir().mkpath(seededFolder);
    // The id that names this folder must also stand in workspace.json and in hollets.json, as the
    // three are written by hand here.
    const QString wsDir = data + "/core/workspaces/" + seeded;
    writeJson(wsDir + "/workspace.json", {{"id", seeded}, {"historyLimit", QJsonValue::Null}});
    writeJson(wsDir + "/nodes/" + sourceId + ".json",
              {{"id", sourceId}, {"title", "paper.pdf"}, {"kind", "source"}, {"position", 1},
               {"revision", 1}, {"deleted", 0}, {"status", "ready"}, {"error", ""},
               {"body", "Abstract about a fox."}, {"source_revision", "sha256:abc"}});
    // Listed before the first request is made. With the folder opened below, this makes the two
    // workspaces that the snapshot checks count.
    writeJson(data + "/core/hollets.json",
              {{"hollets", QJsonArray{QJsonObject{
                               {"id", seeded}, {"name", "Seeded"}, {"path", seededFolder}}}}});

    CoreClient core(AppBundle(QStringLiteral(HOLLET_BUNDLE_DIR)));
    // A default-constructed environment is empty, so it holds just these two entries, and both
    // lead into the temporary folder instead of the user's own files.
    QProcessEnvironment env;
    env.insert("HOME", temp.path());
    env.insert("HOLLET_DATA_DIR", data);
    core.setParentEnvironment(env);

    const QString ws = must(awaitTask(core.call<Created>("hollet.open", {{"path", folder}}))).id;
    const QString page = must(awaitTask(core.call<Created>(
        "page.create", {{"holletId", ws}, {"parentId", QJsonValue::Null}, {"title", "Fox facts"}}))).id;
    // An update names the revision it was based on. A new page is at revision 1, so this one
    // expects 1 and its reply must carry 2.
    const Document saved = must(awaitTask(core.call<Document>(
        "page.update", {{"holletId", ws}, {"id", page}, {"expectedRevision", 1},
                        {"body", "Foxes are quick."}, {"autosaveSession", newId()}})));
    QCOMPARE(saved.revision, 2);
    // The record is optional, so a null reply decodes as well as a result; only a failed request
    // stops the test.
    must(awaitTask(core.call<std::optional<ResultOK>>("page.checkpoint",
                                                      {{"holletId", ws}, {"id", page}})));

    const Snapshot before = must(awaitTask(core.call<Snapshot>("snapshot")));
    // This refers into before, which must stay alive for as long as the nodes are read.
    const HolletInfo &opened = *std::find_if(before.hollets.begin(), before.hollets.end(),
                                             [&](const HolletInfo &h) { return h.id == ws; });
    QString ideas;
    // The core chose this page's id when it opened the folder, so the title is the only way to
    // find it.
    for (const HolletNode &node : opened.nodes)
        if (node.title == "Ideas")
            ideas = node.id;
    QVERIFY(!ideas.isEmpty());
    const QList<Document> moved = must(awaitTask(core.call<QList<Document>>(
        "page.moveMany", {{"holletId", ws},
                          {"entries", QJsonArray{QJsonObject{{"id", ideas}, {"expectedRevision", 1}}}},
                          {"parentId", page}, {"afterId", QJsonValue::Null}})));
    QCOMPARE(moved.size(), 1);
    // The expected revision comes from the move's reply, as the 1 sent with the move may be out of
    // date by now.
    must(awaitTask(core.call<ResultOK>(
        "page.trash", {{"holletId", ws}, {"id", ideas}, {"expectedRevision", moved.first().revision}})));
    // Asked of the seeded workspace, the one with a source. This gives the snapshot its node of
    // kind "note".
    const QString notes =
        must(awaitTask(core.call<Created>("notes.ensure", {{"holletId", seeded}, {"id", sourceId}})))
            .id;

    const Snapshot snapshot = must(awaitTask(core.call<Snapshot>("snapshot")));
    QCOMPARE(snapshot.hollets.size(), 2);
    QSet<QString> kinds;
    int deleted = 0;
    for (const HolletInfo &hollet : snapshot.hollets) {
        for (const HolletNode &node : hollet.nodes) {
            kinds.insert(node.kind);
            // The comparison adds 1 for a trashed node. A trashed page stays in the node list with
            // its flag set, so the total must be 1, for "Ideas".
            deleted += node.deleted == 1;
            if (node.id == notes)
                QCOMPARE(node.source_id.value_or(QString()), sourceId);
        }
    }
    QCOMPARE(kinds, (QSet<QString>{"page", "note", "source"}));
    QCOMPARE(deleted, 1);

    const Document read =
        must(awaitTask(core.call<Document>("page.read", {{"holletId", ws}, {"id", page}})));
    QCOMPARE(read.body, QStringLiteral("Foxes are quick."));
    // The same request decoded as another record: the reply has to satisfy both Document and
    // HolletNode.
    const HolletNode node =
        must(awaitTask(core.call<HolletNode>("page.read", {{"holletId", ws}, {"id", page}})));
    QCOMPARE(node.revision, read.revision);
    const QList<RevisionInfo> history = must(awaitTask(
        core.call<QList<RevisionInfo>>("page.history", {{"holletId", ws}, {"id", page}, {"offset", 0}})));
    QVERIFY(!history.isEmpty());
    must(awaitTask(core.call<HistoryRetention>("history.retention", {{"holletId", ws}})));
    const DocumentProperties properties = must(awaitTask(
        core.call<DocumentProperties>("properties.read", {{"holletId", ws}, {"id", page}})));
    QCOMPARE(properties.title.value_or(QString()), QStringLiteral("Fox facts"));
    // Among the texts of this workspace only the updated page has the word "quick", so exactly one
    // item may come back.
    const SearchResult found =
        must(awaitTask(core.call<SearchResult>("search", {{"holletId", ws}, {"query", "quick"}})));
    QCOMPARE(found.items.size(), 1);
    QCOMPARE(found.items.first().id, page);

    // Asked for with the digest of the line it last came in, a snapshot comes as unchanged until
    // something changes.
    const auto lineOf = [&core](QByteArray seen) {
        // The line arrives through the callback, while the awaited task tells whether the request
        // succeeded. After a failure a default reply is returned in place of whatever was
        // received.
        CoreClient::SnapshotReply out;
        const bool ok = awaitTask(core.snapshot(
                                      [&out](CoreClient::SnapshotReply r) { out = std::move(r); },
                                      std::move(seen)))
                            .ok();
        return ok ? out : CoreClient::SnapshotReply{};
    };
    const CoreClient::SnapshotReply first = lineOf({});
    QVERIFY(!first.unchanged && !first.line.isEmpty());
    QVERIFY(lineOf(SnapshotLine::digest(first.line)).unchanged);
    must(awaitTask(core.call<Document>(
        "page.update", {{"holletId", ws}, {"id", page}, {"expectedRevision", read.revision},
                        {"body", "Foxes are quicker."}})));
    // The edit has made the old digest out of date, so a full line must come, and it still lists
    // both workspaces, not just the changed one.
    const CoreClient::SnapshotReply changed = lineOf(SnapshotLine::digest(first.line));
    QVERIFY(!changed.unchanged);
    QVERIFY(SnapshotLine::read(changed.line).snapshot.hollets.size() == 2);
    QVERIFY(lineOf(SnapshotLine::digest(changed.line)).unchanged);

    // Node lists cut into slices of a few hundred bytes come back as the same snapshot.
    const QJsonValue whole = must(awaitTask(core.request("snapshot")));
    writeJson(data + "/core/standin-test.json", {{"snapshotSliceBytes", 300}});
    // Compared as JSON before any record is decoded, since records ignore unknown keys and would
    // hide a difference there.
    const QJsonValue sliced = must(awaitTask(core.request("snapshot")));
    QCOMPARE(sliced, whole);
    QVERIFY(Snapshot::decode(sliced).hollets.size() == 2);

    // Joined from its slices, a snapshot is known by its first line's digest, which the core
    // answers unchanged to while nothing changes.
    // The slices are joined into the line the core would have sent whole, read directly.
    const CoreClient::SnapshotReply joined = lineOf({});
    QVERIFY(!joined.unchanged && !joined.line.isEmpty() && !joined.digest.isEmpty());
    const SnapshotLine::Read joinedRead = SnapshotLine::read(joined.line);
    QVERIFY(joinedRead.direct);
    // The value fetched before slicing is still good to compare with, because nothing has been
    // edited since.
    const Snapshot wholeRead = Snapshot::decode(whole);
    QCOMPARE(joinedRead.snapshot.hollets.size(), wholeRead.hollets.size());
    for (qsizetype i = 0; i < wholeRead.hollets.size(); ++i) {
        QCOMPARE(joinedRead.snapshot.hollets.at(i).id, wholeRead.hollets.at(i).id);
        QVERIFY(joinedRead.snapshot.hollets.at(i).nodes == wholeRead.hollets.at(i).nodes);
    }
    // The digest must come from the reply here. Computing it from the joined line, as was done
    // above for whole lines, would not give the first slice's digest.
    QVERIFY(lineOf(joined.digest).unchanged);
    // The page was read before the "quicker" edit, which raised its revision by one: if it was
    // read at 2, this update must expect 3.
    must(awaitTask(core.call<Document>(
        "page.update", {{"holletId", ws}, {"id", page}, {"expectedRevision", read.revision + 1},
                        {"body", "Foxes are quickest."}})));
    const CoreClient::SnapshotReply after = lineOf(joined.digest);
    QVERIFY(!after.unchanged && !after.digest.isEmpty() && after.digest != joined.digest);
    QVERIFY(lineOf(after.digest).unchanged);
}

// Gives the test a QCoreApplication, whose event loop the awaited requests can run in, without
// needing a display.
QTEST_GUILESS_MAIN(TestStandIn)
#include "tst_standin.moc"
