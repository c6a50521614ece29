// The snapshot and its nested records: strict decoding down to one bad node, node equality, and
// the texts and reader rules kept beside the records.

#include "core/snapshot.h"
#include "core/snapshotline.h"
#include "snapshotdump.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

namespace {

// QJsonDocument reads only an object or an array at the top level, so the text is wrapped in
// brackets and the first element handed back. That lets one helper parse bare values such as 1,
// null or "text" as well as whole records. Empty input becomes [] and yields an undefined value.
QJsonValue parse(const QByteArray &json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson("[" + json + "]", &error);
    // A malformed fixture aborts the whole run. If it were passed on, a row that expects a
    // decoding failure might pass for the wrong reason.
    if (error.error != QJsonParseError::NoError)
        qFatal("bad fixture: %s", json.constData());
    return document.array().at(0);
}

// One workspace with a page, a child page with every optional field, an attached folder and a
// source in it; one connection.
const QByteArray baseSnapshot = R"({
  "version": "1.2.0", "port": 48123, "errors": ["First problem.", "Second problem."],
  "hollets": [{
    "id": "0b9e6a58-1111-4c5e-9d0a-000000000001", "name": "Research", "path": "/home/u/Research",
    "nodes": [
      {"id": "n-top", "title": "Top", "kind": "page", "position": 1, "revision": 1, "deleted": 0,
       "status": "ready", "error": ""},
      {"id": "n-full", "parent_id": "n-top", "title": "Caf\u00e9", "kind": "note", "position": 2.5,
       "revision": 9, "deleted": 1, "status": "processing", "error": "It failed.",
       "attachment_id": "n-att", "relative_path": "r\u00e9sum\u00e9.md", "source_revision": "sr1",
       "extracted_source_revision": "esr0", "hasChildren": false, "source_id": "n-src",
       "notes_id": "n-notes", "properties": {"title": "Caf\u00e9", "tags": ["t1", "t2"]},
       "properties_error": "Unreadable.", "source_sort": "name_desc"},
      {"id": "n-att", "title": "Papers", "kind": "attachment", "position": 3, "revision": 2,
       "deleted": 0, "status": "ready", "error": "", "hasChildren": true},
      {"id": "n-src", "parent_id": "n-att", "title": "Paper.pdf", "kind": "source",
       "position": 0, "revision": 4, "deleted": 0, "status": "missing", "error": ""}
    ],
    "conflicts": [{"id": "c1", "node_id": "n-top", "path": "/home/u/Research/Top.md"}],
    "attachments": [{"id": "n-att", "paused": 1}],
    "pendingReviews": 3, "commentGeneration": 17
  }],
  "grants": [{
    "id": "g1", "name": "My agent", "can_write": 1, "original": 0, "revoked": 2,
    "scopes": [{"hollet_id": "0b9e6a58-1111-4c5e-9d0a-000000000001", "hollet_name": "Research",
                "root_ids": ["n-top"], "root_names": ["Top"]}],
    "review_content": 1, "review_sources": 0, "process_enabled": 1, "review_processing": 0,
    "rights": ["comments.read", "inbox.read"]
  }],
  "configuredPort": 48123, "httpError": "Port in use."
})";

// Parses the text afresh on each call, so a test may alter the object it gets without affecting
// other tests or later calls.
QJsonObject base()
{
    return parse(baseSnapshot).toObject();
}

// Sets (or, with an undefined value, removes) the value at a path such as
// "hollets/0/nodes/1/hasChildren".
QJsonValue changed(const QJsonValue &at, QStringList path, const QJsonValue &value)
{
    // The path is taken by value, so each level removes its own step and passes the shorter rest
    // down. With "hollets/0/pendingReviews" the first call takes "hollets", the second "0", and
    // the third, left with an empty path, sets the key.
    const QString step = path.takeFirst();
    // The container found in the JSON, not the look of the step, decides how the step is read: "0"
    // is an index in an array but would be a key in an object.
    if (at.isArray()) {
        QJsonArray array = at.toArray();
        // The index must already exist, since replace() does not extend an array. This branch has
        // no removal case either, so a path used to remove something has to end in an object key.
        const int index = step.toInt();
        if (path.isEmpty())
            array.replace(index, value);
        else
            array.replace(index, changed(array.at(index), path, value));
        // Qt's JSON containers are values, so the change is made to a copy. Returning the copy
        // lets the caller one level up put it back in its own container, until the outermost call
        // returns a whole new document.
        return array;
    }
    // A missing or non-object value turns into an empty object here, so a path may name a parent
    // that isn't there yet and it will be created on the way.
    QJsonObject object = at.toObject();
    if (path.isEmpty()) {
        if (value.isUndefined())
            object.remove(step);
        else
            object.insert(step, value);
    } else {
        object.insert(step, changed(object.value(step), path, value));
    }
    return object;
}

// Index 0 is the bare node without optional fields, which the status line test starts from. Index
// 1 is the one with the optional fields filled in, which the equality test needs so that a field
// can be removed as well as changed.
QJsonObject node(int index)
{
    return base()["hollets"][0]["nodes"][index].toObject();
}

} // namespace

// Qt Test calls the private slots as test functions and pairs each slot ending in _data with the
// one of the same name, running the second once per row. The slots share no members: each builds
// its own records, so they can be run singly or reordered.
class TestSnapshot : public QObject
{
    Q_OBJECT
private slots:
    void decoding_data();
    void decoding();
    void failureNamesTheBadField();
    void fieldsLandInTheirMembers();
    void emptySnapshotAndAbsentOptionals();
    void rareFieldsAreSharedAndReplacedWhole();
    void nodeEquality_data();
    void nodeEquality();
    void statusLine_data();
    void statusLine();
    void workspaceRules();
    void endpointText();
    void scopeText_data();
    void scopeText();
    void grantFlags_data();
    void grantFlags();
    void grantCreated();
};

// Each row changes one place in the base snapshot and says whether the whole still decodes. The
// path to change is written with slashes, the expected failure path in the decoder's own notation:
// "hollets/0/nodes/1/title" is reported as "hollets[0].nodes[1].title".
void TestSnapshot::decoding_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("value");    // empty: the key is removed
    QTest::addColumn<QString>("failurePath"); // null: decodes
    // The last column has to be a null string, not just an empty one, because decoding() tells the
    // two kinds of row apart with isNull().
    auto good = [](const char *name, const char *path, const char *value) {
        QTest::newRow(name) << QString::fromLatin1(path) << QByteArray(value) << QString();
    };
    auto bad = [](const char *name, const char *path, const char *value, const char *failure) {
        QTest::newRow(name) << QString::fromLatin1(path) << QByteArray(value)
                            << QString::fromLatin1(failure);
    };
    const char *n1 = "hollets/0/nodes/1/";
    // The returned byte array is a temporary that converts to const char *. It lives until the end
    // of the full call, by which time good or bad has copied the text into the row.
    auto at = [&](const char *field) { return QByteArray(n1).append(field); };
    good("unchanged", "version", R"("1.2.0")");
    // hasChildren is an optional boolean: true and null pass, while the number 1 and the text
    // "true" are refused instead of being converted.
    good("hasChildren true", at("hasChildren"), "true");
    bad("hasChildren 1", at("hasChildren"), "1", "hollets[0].nodes[1].hasChildren");
    bad("hasChildren text", at("hasChildren"), R"("true")", "hollets[0].nodes[1].hasChildren");
    good("hasChildren null", at("hasChildren"), "null");
    good("position 1.5", at("position"), "1.5");
    bad("position text", at("position"), R"("1")", "hollets[0].nodes[1].position");
    good("parent_id null", at("parent_id"), "null");
    good("parent_id missing", at("parent_id"), "");
    bad("parent_id number", at("parent_id"), "4", "hollets[0].nodes[1].parent_id");
    // The flags stored as integers are strict in the opposite direction: JSON true and false are
    // refused here, although hasChildren accepts nothing else but null.
    bad("deleted true", at("deleted"), "true", "hollets[0].nodes[1].deleted");
    bad("deleted false", at("deleted"), "false", "hollets[0].nodes[1].deleted");
    good("deleted 2 (a flag is any integer)", at("deleted"), "2");
    bad("deleted 0.5", at("deleted"), "0.5", "hollets[0].nodes[1].deleted");
    // What counts is the number's value, not its spelling: 7.0 is whole and fits an integer field,
    // 7.5 is refused, not rounded.
    good("revision 7.0", at("revision"), "7.0");
    bad("revision 7.5", at("revision"), "7.5", "hollets[0].nodes[1].revision");
    // For a required field, null is as bad as a missing key. Compare parent_id above, where both
    // simply mean absent.
    bad("title null", at("title"), "null", "hollets[0].nodes[1].title");
    bad("error missing", at("error"), "", "hollets[0].nodes[1].error");
    bad("status missing", at("status"), "", "hollets[0].nodes[1].status");
    good("unknown kind kept", at("kind"), R"("whiteboard")");
    good("extra key in a node", at("owner"), R"("x")");
    good("extra key at the top", "owner", R"({"deep":[1,2]})");
    // The failure path goes down to the single bad element: "a" at index 0 is fine, so the path
    // ends in tags[1].
    bad("tag that is a number", at("properties/tags"), R"(["a",1])",
        "hollets[0].nodes[1].properties.tags[1]");
    bad("properties as text", at("properties"), R"("x")", "hollets[0].nodes[1].properties");
    good("properties null", at("properties"), "null");
    bad("version missing", "version", "", "version");
    bad("port text", "port", R"("48123")", "port");
    bad("errors null", "errors", "null", "errors");
    bad("errors with a number", "errors", R"(["x",1])", "errors[1]");
    bad("hollets missing", "hollets", "", "hollets");
    bad("nodes as object", "hollets/0/nodes", "{}", "hollets[0].nodes");
    // List elements are not optional, so a null node fails the snapshot instead of being skipped.
    bad("node that is null", "hollets/0/nodes/2", "null", "hollets[0].nodes[2]");
    bad("conflicts missing", "hollets/0/conflicts", "", "hollets[0].conflicts");
    bad("conflict without node", "hollets/0/conflicts/0/node_id", "",
        "hollets[0].conflicts[0].node_id");
    good("attachments null", "hollets/0/attachments", "null");
    bad("paused true", "hollets/0/attachments/0/paused", "true",
        "hollets[0].attachments[0].paused");
    bad("pendingReviews text", "hollets/0/pendingReviews", R"("3")", "hollets[0].pendingReviews");
    good("commentGeneration null", "hollets/0/commentGeneration", "null");
    // The two lists of a scope differ: root_ids may be null, but root_names must be there even
    // when no roots are given.
    good("root_ids null", "grants/0/scopes/0/root_ids", "null");
    bad("root_names missing", "grants/0/scopes/0/root_names", "", "grants[0].scopes[0].root_names");
    bad("root_ids with a number", "grants/0/scopes/0/root_ids", "[1]",
        "grants[0].scopes[0].root_ids[0]");
    bad("revoked text", "grants/0/revoked", R"("0")", "grants[0].revoked");
    bad("can_write true", "grants/0/can_write", "true", "grants[0].can_write");
    good("review_content null", "grants/0/review_content", "null");
    bad("review_sources boolean", "grants/0/review_sources", "false", "grants[0].review_sources");
    bad("rights with a number", "grants/0/rights", R"(["a",1])", "grants[0].rights[1]");
    good("configuredPort null", "configuredPort", "null");
    bad("configuredPort text", "configuredPort", R"("8080")", "configuredPort");
    bad("httpError number", "httpError", "5", "httpError");
}

void TestSnapshot::decoding()
{
    QFETCH(QString, path);
    QFETCH(QByteArray, value);
    QFETCH(QString, failurePath);
    // An undefined value tells changed() to remove the key. A row that wants JSON null has to
    // spell out "null", which parse() turns into a real null value.
    const QJsonValue reply =
        changed(base(), path.split(u'/'),
                value.isEmpty() ? QJsonValue(QJsonValue::Undefined) : parse(value));
    QString decoded;
    QString failure;
    try {
        // The records are compared through their dumped text, kept in decoded for the second half.
        // If decoding throws, decoded stays empty and failure holds the sentence instead.
        decoded = SnapshotDump::snapshot(Snapshot::decode(reply));
        QVERIFY2(failurePath.isNull(), "decoded, but should have failed");
    } catch (const WireDecodingError &e) {
        QVERIFY2(!failurePath.isNull(), qPrintable(e.message()));
        QCOMPARE(e.path(), failurePath);
        // The message must quote the path in curly quotes, so the sentence a user sees points to
        // the same field as e.path().
        QVERIFY(e.message().contains(QStringLiteral("“%1”").arg(failurePath)));
        failure = e.message();
    }

    // The same reply read from its line's bytes: the same records, or the same sentence.
    const QByteArray line = R"({"id":"r1","result":)" +
                            QJsonDocument(reply.toObject()).toJson(QJsonDocument::Compact) + "}";
    // Snapshot::decode works from a parsed value and SnapshotLine::read from the raw bytes of a
    // reply, so the two could drift apart. A row that decoded above must give the same dump here,
    // and a row that failed must throw the same message. A new field or rule therefore has to
    // behave alike on both ways in.
    try {
        const SnapshotLine::Read read = SnapshotLine::read(line);
        QVERIFY2(failure.isNull(), "read from the line, but should have failed");
        QCOMPARE(SnapshotDump::snapshot(read.snapshot), decoded);
    } catch (const DecodingError &e) {
        QCOMPARE(e.message(), failure);
    }
}

void TestSnapshot::failureNamesTheBadField()
{
    // Node 3 has no hasChildren in the fixture, so changed() inserts the key. The other three
    // nodes stay valid, which shows that the decoder doesn't drop the bad node and keep the rest.
    const QJsonValue reply =
        changed(base(), QStringLiteral("hollets/0/nodes/3/hasChildren").split(u'/'), 1);
    try {
        Wire::decode<Snapshot>(reply);
        QFAIL("one bad node must fail the whole snapshot");
    } catch (const DecodingError &e) {
        // The full sentence is compared, including the curly apostrophes and quotes, the type that
        // was found and the type that was wanted. Any rewording of the decoder's message has to be
        // repeated here.
        QCOMPARE(e.message(), QStringLiteral("The core’s reply couldn’t be read: "
                                             "“hollets[0].nodes[3].hasChildren” is a number, "
                                             "not a boolean."));
    }
}

void TestSnapshot::fieldsLandInTheirMembers()
{
    // Similar neighbours carry different values, such as source_revision "sr1" beside
    // extracted_source_revision "esr0", so a decoder that fills the wrong member fails here even
    // though both are strings.
    const Snapshot s = Snapshot::decode(base());
    QCOMPARE(s.version, QStringLiteral("1.2.0"));
    QCOMPARE(s.port, 48123);
    QCOMPARE(s.errors,
             (QList<QString>{QStringLiteral("First problem."), QStringLiteral("Second problem.")}));
    QCOMPARE(s.configuredPort, 48123);
    QCOMPARE(s.httpError, QStringLiteral("Port in use."));

    QCOMPARE(s.hollets.size(), 1);
    const HolletInfo &w = s.hollets.first();
    QCOMPARE(w.id, QStringLiteral("0b9e6a58-1111-4c5e-9d0a-000000000001"));
    QCOMPARE(w.name, QStringLiteral("Research"));
    QCOMPARE(w.path, QStringLiteral("/home/u/Research"));
    QCOMPARE(w.pendingReviews, 3);
    QCOMPARE(w.commentGeneration, 17);
    QCOMPARE(w.conflicts.size(), 1);
    QCOMPARE(w.conflicts.first().id, QStringLiteral("c1"));
    QCOMPARE(w.conflicts.first().node_id, QStringLiteral("n-top"));
    QCOMPARE(w.conflicts.first().path, QStringLiteral("/home/u/Research/Top.md"));
    // QVERIFY leaves the test function when it fails, so the lines below can dereference the
    // optional list and take its first element.
    QVERIFY(w.attachments && w.attachments->size() == 1);
    QCOMPARE(w.attachments->first().id, QStringLiteral("n-att"));
    QCOMPARE(w.attachments->first().paused, 1);

    // Nodes in the core's order, not sorted by position or id.
    QCOMPARE(w.nodes.size(), 4);
    QCOMPARE(w.nodes.at(0).id, QStringLiteral("n-top"));
    QCOMPARE(w.nodes.at(3).id, QStringLiteral("n-src"));
    const HolletNode top = w.nodes.at(0);
    // Keys left out of the JSON must come out as absent, not as an empty string or false.
    QVERIFY(!top.parent_id && !top.hasChildren && !top.properties && !top.source_sort);
    const HolletNode &n = w.nodes.at(1);
    QCOMPARE(n.id, QStringLiteral("n-full"));
    QCOMPARE(n.parent_id, QStringLiteral("n-top"));
    QCOMPARE(n.title, QStringLiteral("Caf\u00e9"));
    QCOMPARE(n.kind, QStringLiteral("note"));
    QCOMPARE(n.position, 2.5);
    QCOMPARE(n.revision, 9);
    QCOMPARE(n.deleted, 1);
    QCOMPARE(n.status, QStringLiteral("processing"));
    QCOMPARE(n.error, QStringLiteral("It failed."));
    QCOMPARE(n.attachment_id, QStringLiteral("n-att"));
    QCOMPARE(n.relative_path, QStringLiteral("r\u00e9sum\u00e9.md"));
    QCOMPARE(n.source_revision, QStringLiteral("sr1"));
    QCOMPARE(n.extracted_source_revision, QStringLiteral("esr0"));
    // This also proves that the value is present: an absent optional does not compare equal to
    // false.
    QCOMPARE(n.hasChildren, false);
    QCOMPARE(n.source_id, QStringLiteral("n-src"));
    QCOMPARE(n.notes_id, QStringLiteral("n-notes"));
    QVERIFY(n.properties);
    QCOMPARE(n.properties->title, QStringLiteral("Caf\u00e9"));
    QCOMPARE(n.properties->tags, (QList<QString>{QStringLiteral("t1"), QStringLiteral("t2")}));
    // The nested record follows the same rule: the fixture gives only a title and tags, so the
    // other two members stay absent.
    QVERIFY(!n.properties->description && !n.properties->aliases);
    QCOMPARE(n.properties_error, QStringLiteral("Unreadable."));
    QCOMPARE(n.source_sort, QStringLiteral("name_desc"));
    QCOMPARE(w.nodes.at(2).hasChildren, true);

    QCOMPARE(s.grants.size(), 1);
    const GrantInfo &g = s.grants.first();
    QCOMPARE(g.id, QStringLiteral("g1"));
    QCOMPARE(g.name, QStringLiteral("My agent"));
    QCOMPARE(g.can_write, 1);
    QCOMPARE(g.original, 0);
    // The integer is kept as sent. A 2 must not be flattened to 1 on decoding, since the reader
    // methods decide what each number means.
    QCOMPARE(g.revoked, 2);
    QCOMPARE(g.review_content, 1);
    QCOMPARE(g.review_sources, 0);
    QCOMPARE(g.process_enabled, 1);
    QCOMPARE(g.review_processing, 0);
    QCOMPARE(g.rights,
             (QList<QString>{QStringLiteral("comments.read"), QStringLiteral("inbox.read")}));
    QCOMPARE(g.scopes.size(), 1);
    QCOMPARE(g.scopes.first().hollet_id, w.id);
    QCOMPARE(g.scopes.first().hollet_name, QStringLiteral("Research"));
    QCOMPARE(g.scopes.first().root_ids, QList<QString>{QStringLiteral("n-top")});
    QCOMPARE(g.scopes.first().root_names, QList<QString>{QStringLiteral("Top")});
}

void TestSnapshot::emptySnapshotAndAbsentOptionals()
{
    // Holds just the five required keys. Empty lists and port 0 are valid values, not missing
    // ones.
    const Snapshot empty =
        Snapshot::decode(parse(R"({"version":"1","port":0,"errors":[],"hollets":[],"grants":[]})"));
    QVERIFY(empty.hollets.isEmpty() && empty.grants.isEmpty() && empty.errors.isEmpty());
    QVERIFY(!empty.configuredPort && !empty.httpError);

    const HolletInfo bare =
        HolletInfo::decode(parse(R"({"id":"w","name":"W","path":"/w","nodes":[],"conflicts":[]})"));
    QVERIFY(!bare.attachments && !bare.pendingReviews && !bare.commentGeneration);

    const GrantInfo grant = GrantInfo::decode(
        parse(R"({"id":"g","name":"G","can_write":0,"original":0,"revoked":0,"scopes":[]})"));
    QVERIFY(!grant.review_content && !grant.review_sources && !grant.process_enabled &&
            !grant.review_processing && !grant.rights);
    // effectiveRights() can be called when the rights key was absent. For this grant, which can't
    // write and has no optional flags, it gives an empty list.
    QVERIFY(grant.effectiveRights().isEmpty());
}

// Each row alters one key of the fully filled node and compares the result with the untouched one.
// A member added to the node needs a row here, or a comparison that forgets it would go unnoticed.
void TestSnapshot::nodeEquality_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QByteArray>("value"); // empty: the key is removed
    QTest::addColumn<bool>("equal");
    auto row = [](const char *name, const char *field, const char *value, bool equal) {
        QTest::newRow(name) << QString::fromLatin1(field) << QByteArray(value) << equal;
    };
    // Each of the 19 fields, changed alone, makes the nodes differ.
    row("id", "id", R"("other")", false);
    row("parent_id", "parent_id", R"("other")", false);
    row("parent_id absent", "parent_id", "", false);
    row("title", "title", R"("Other")", false);
    row("kind", "kind", R"("page")", false);
    row("position", "position", "2.25", false);
    row("revision", "revision", "10", false);
    row("deleted", "deleted", "2", false);
    row("status", "status", R"("ready")", false);
    row("error", "error", R"("")", false);
    row("attachment_id", "attachment_id", "", false);
    row("relative_path", "relative_path", R"("a/c.md")", false);
    row("source_revision", "source_revision", R"("sr2")", false);
    row("extracted_source_revision", "extracted_source_revision", R"("sr1")", false);
    row("hasChildren true", "hasChildren", "true", false);
    // Absent and false are different states. A comparison that read absent as false would treat
    // this pair as equal and hide the change.
    row("hasChildren absent vs false", "hasChildren", "", false);
    row("source_id", "source_id", R"("x")", false);
    row("notes_id", "notes_id", "", false);
    row("properties", "properties", R"({"title":"Café"})", false);
    row("properties absent", "properties", "", false);
    // An empty alias list is not the same as no alias list, even inside the nested properties.
    row("properties with empty aliases", "properties",
        R"({"title":"Café","tags":["t1","t2"],"aliases":[]})", false);
    // Tags are compared as a list, so their order counts, while the order of JSON keys in the last
    // row does not.
    row("properties tags reordered", "properties", R"({"title":"Café","tags":["t2","t1"]})", false);
    row("properties_error", "properties_error", R"("Other.")", false);
    row("source_sort", "source_sort", R"("name_asc")", false);
    // sourceSort() reads an absent value as name_asc, but equality looks at the stored field, so
    // the two must still differ.
    row("source_sort absent is not name_asc", "source_sort", "", false);
    // What stays equal.
    row("same value again", "title", "\"Caf\\u00e9\"", true);
    row("position written as 2.50", "position", "2.50", true);
    row("revision written as 9.0", "revision", "9.0", true);
    row("unknown key", "owner", R"("x")", true);
    row("null parent_id vs present", "parent_id", "null", false);
    // The changed title spells é as e plus the combining accent U+0301, five code units against
    // four in the base. Plain string comparison would call them different, so node equality has to
    // treat canonically equivalent text as equal. The next row guards the other side: dropping the
    // accent is a real change.
    row("NFC-equivalent title", "title", "\"Cafe\\u0301\"", true);
    row("title without the accent", "title", "\"Cafe\"", false);
    row("NFC-equivalent relative path", "relative_path", "\"re\\u0301sume\\u0301.md\"", true);
    row("NFC-equivalent properties title, keys in another order", "properties",
        "{\"tags\":[\"t1\",\"t2\"],\"title\":\"Cafe\\u0301\"}", true);
}

void TestSnapshot::nodeEquality()
{
    QFETCH(QString, field);
    QFETCH(QByteArray, value);
    QFETCH(bool, equal);
    const HolletNode a = HolletNode::decode(node(1));
    QJsonObject other = node(1);
    if (value.isEmpty())
        other.remove(field);
    else
        other.insert(field, parse(value));
    const HolletNode b = HolletNode::decode(other);
    // Compared both ways round, so the result can't depend on which node is on the left.
    QCOMPARE(a == b, equal);
    QCOMPARE(b == a, equal);
}

void TestSnapshot::statusLine_data()
{
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("error");
    QTest::addColumn<bool>("shown");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("symbol");
    const QString info = QStringLiteral("info.circle");
    const QString spinning = QStringLiteral("arrow.triangle.2.circlepath");
    const QString missing =
        QStringLiteral("Original unavailable. The extracted Markdown is retained.");
    // The one row where the line is hidden. The text is still "Ready", so callers must ask
    // showsStatusLine() and not test the text for emptiness.
    QTest::newRow("ready") << "ready"
                           << "" << false << "Ready" << info;
    QTest::newRow("ready with error") << "ready"
                                      << "Couldn’t read it." << true << "Couldn’t read it." << info;
    QTest::newRow("processing") << "processing"
                                << "" << true << "Processing" << spinning;
    QTest::newRow("processing with error") << "processing"
                                           << "Slow." << true << "Slow." << spinning;
    QTest::newRow("missing") << "missing"
                             << "" << true << missing << info;
    // For a missing original the fixed sentence wins over the node's own error. In the ready and
    // processing rows the error text replaces the status name.
    QTest::newRow("missing with error") << "missing"
                                        << "Gone." << true << missing << info;
    QTest::newRow("failed") << "failed"
                            << "" << true << "Failed" << info;
    QTest::newRow("detached") << "detached"
                              << "" << true << "Detached" << info;
    QTest::newRow("unknown two words") << "waiting for disk"
                                       << "" << true << "Waiting For Disk" << info;
    // Status names are matched with case. The text comes out as "Processing" either way, but only
    // the lower-case status gets the spinning symbol.
    QTest::newRow("upper-case processing is another status") << "PROCESSING"
                                                             << "" << true << "Processing" << info;
}

void TestSnapshot::statusLine()
{
    QFETCH(QString, status);
    QFETCH(QString, error);
    QFETCH(bool, shown);
    QFETCH(QString, text);
    QFETCH(QString, symbol);
    // The starting node only supplies a valid record; both fields that the status line rows vary
    // are overwritten.
    HolletNode n = HolletNode::decode(node(0));
    n.status = status;
    n.error = error;
    QCOMPARE(n.showsStatusLine(), shown);
    QCOMPARE(n.statusLineText(), text);
    QCOMPARE(n.statusLineSymbol(), symbol);
}

void TestSnapshot::workspaceRules()
{
    HolletInfo w = Snapshot::decode(base()).hollets.first();
    QCOMPARE(w.inboxCount(), 3);
    w.pendingReviews = 0;
    // Zero and absent both give no count, so a caller has one case to check before showing a
    // number. commentCounter() below does the opposite and turns absent into 0.
    QCOMPARE(w.inboxCount(), std::nullopt);
    w.pendingReviews = std::nullopt;
    QCOMPARE(w.inboxCount(), std::nullopt);

    QCOMPARE(w.commentCounter(), 17);
    w.commentGeneration = std::nullopt;
    QCOMPARE(w.commentCounter(), 0);

    QVERIFY(w.isPaused(QStringLiteral("n-att")));
    // An id that isn't in the attachments list counts as not paused, as does any id when the list
    // itself is absent.
    QVERIFY(!w.isPaused(QStringLiteral("n-other")));
    (*w.attachments)[0].paused = 0;
    QVERIFY(!w.isPaused(QStringLiteral("n-att")));
    w.attachments = std::nullopt;
    QVERIFY(!w.isPaused(QStringLiteral("n-att")));

    QVERIFY(!w.nodes.at(0).isDeleted());
    QVERIFY(w.nodes.at(1).isDeleted());
    // Any nonzero number means deleted, so isDeleted() must not compare with 1.
    w.nodes[1].deleted = 2;
    QVERIFY(w.nodes.at(1).isDeleted());

    QCOMPARE(w.nodes.at(1).sourceSort(), QStringLiteral("name_desc"));
    QCOMPARE(w.nodes.at(2).sourceSort(), QStringLiteral("name_asc"));
}

void TestSnapshot::endpointText()
{
    Snapshot s = Snapshot::decode(base());
    // The fixture also carries an httpError, yet the address is shown: the text depends on the
    // port in use, where 0 stands for no HTTP endpoint.
    QCOMPARE(s.endpointText(), QStringLiteral("http://127.0.0.1:48123/mcp"));
    s.port = 0;
    QCOMPARE(s.endpointText(), QStringLiteral("HTTP unavailable"));
}

void TestSnapshot::scopeText_data()
{
    QTest::addColumn<QByteArray>("scope");
    QTest::addColumn<QString>("text");
    QTest::newRow("whole workspace")
        << QByteArray(R"({"hollet_id":"w","hollet_name":"Research","root_names":[]})")
        << QStringLiteral("Research · Entire workspace");
    // root_ids alone decides between the whole workspace and a selection. The name "A" is present
    // but must not appear in the text.
    QTest::newRow("null roots, names ignored")
        << QByteArray(
               R"({"hollet_id":"w","hollet_name":"Research","root_ids":null,"root_names":["A"]})")
        << QStringLiteral("Research · Entire workspace");
    QTest::newRow("two branches")
        << QByteArray(
               R"({"hollet_id":"w","hollet_name":"Research","root_ids":["a","b"],"root_names":["Alpha","Beta"]})")
        << QStringLiteral("Research · Selected branches: Alpha, Beta");
    // An empty list is a selection of nothing, not the whole workspace, so it must never read as
    // "Entire workspace". The joined names are empty, which leaves the trailing space.
    QTest::newRow("empty roots")
        << QByteArray(R"({"hollet_id":"w","hollet_name":"Research","root_ids":[],"root_names":[]})")
        << QStringLiteral("Research · Selected branches: ");
}

void TestSnapshot::scopeText()
{
    QFETCH(QByteArray, scope);
    QFETCH(QString, text);
    QCOMPARE(GrantScopeInfo::decode(parse(scope)).displayText(), text);
}

void TestSnapshot::grantFlags_data()
{
    // A flag value, or -1 for an absent key; the same value in all four optional flags.
    QTest::addColumn<int>("flag");
    QTest::addColumn<QString>("label");
    QTest::addColumn<bool>("countsOnlyOne");   // review_content, process_enabled
    QTest::addColumn<bool>("anythingButZero"); // review_sources, review_processing
    // The four flags fall into two groups with opposite defaults. When the key is absent,
    // review_content and process_enabled count as off, while review_sources and review_processing
    // count as on.
    QTest::newRow("absent") << -1 << "direct" << false << true;
    QTest::newRow("0") << 0 << "direct" << false << false;
    QTest::newRow("1") << 1 << "review" << true << true;
    // The value 2 separates the two rules: it isn't 1, so the first group is off, and it isn't 0,
    // so the second group is on. The label follows the first rule and says "direct".
    QTest::newRow("2") << 2 << "direct" << false << true;
}

void TestSnapshot::grantFlags()
{
    QFETCH(int, flag);
    QFETCH(QString, label);
    QFETCH(bool, countsOnlyOne);
    QFETCH(bool, anythingButZero);
    QJsonObject json = base()["grants"][0].toObject();
    for (const char *key :
         {"review_content", "review_sources", "process_enabled", "review_processing"}) {
        // The key has to be taken out, because the base grant already has all four flags set.
        if (flag < 0)
            json.remove(QLatin1String(key));
        else
            json.insert(QLatin1String(key), flag);
    }
    const GrantInfo g = GrantInfo::decode(json);
    QCOMPARE(g.contentReviewLabel(), label);
    QCOMPARE(g.sourcesReviewLabel(), label);
    QCOMPARE(g.startsReviewingContent(), countsOnlyOne);
    QCOMPARE(g.startsProcessing(), countsOnlyOne);
    QCOMPARE(g.startsReviewingSources(), anythingButZero);
    QCOMPARE(g.startsReviewingProcessing(), anythingButZero);

    // "revoked": only 0 is active.
    GrantInfo copy = g;
    for (int revoked : {0, 1, 2}) {
        copy.revoked = revoked;
        QCOMPARE(copy.isActive(), revoked == 0);
    }
}

void TestSnapshot::grantCreated()
{
    // A null reply decodes to an empty optional without an error.
    QVERIFY(!Wire::decode<std::optional<GrantCreated>>(parse("null")));
    const auto created = Wire::decode<std::optional<GrantCreated>>(
        parse(R"({"id":"g2","token":"secret","url":"http://127.0.0.1:1/mcp"})"));
    QVERIFY(created);
    QCOMPARE(created->id, QStringLiteral("g2"));
    QCOMPARE(created->token, QStringLiteral("secret"));
    QCOMPARE(created->url, QStringLiteral("http://127.0.0.1:1/mcp"));
    // Only null means nothing was created. An object without its token is a broken reply and must
    // throw, not pass as an empty optional.
    QVERIFY_THROWS_EXCEPTION(DecodingError, Wire::decode<std::optional<GrantCreated>>(
                                                parse(R"({"id":"g2","url":"u"})")));
}

// A node's rarely present fields are one pointer each: copies share the value, an assignment to
// one copy leaves the other as it was, and an absent value is not an empty one.
void TestSnapshot::rareFieldsAreSharedAndReplacedWhole()
{
    HolletNode a;
    a.source_id = QStringLiteral("s1");
    a.properties = DocumentProperties{QStringLiteral("T"), std::nullopt, QList<QString>{"x"}, {}};
    HolletNode b = a;
    // Comparing addresses, not text, proves that the copy points at the same stored string.
    QVERIFY(&*b.source_id == &*a.source_id);
    QVERIFY(a == b);
    // Assignment must give b a new value instead of writing through the shared one, otherwise a
    // would change to "s2" as well.
    b.source_id = QStringLiteral("s2");
    QCOMPARE(*a.source_id, QStringLiteral("s1"));
    QVERIFY(!(a == b));
    b.source_id.reset();
    QVERIFY(!b.source_id && b.source_id == std::nullopt);
    b.source_id = QString();
    // A null QString is still a present value. It therefore differs from the absent notes_id,
    // although both would look empty on screen.
    QVERIFY(b.source_id.has_value() && !(a.notes_id == b.source_id));
    QCOMPARE(b.notes_id.value_or(QStringLiteral("none")), QStringLiteral("none"));
    const std::optional<QString> copied = a.source_id;
    QCOMPARE(copied, std::optional<QString>(QStringLiteral("s1")));
    // Pins the size to one pointer, so an absent field costs a node no more than that. Adding a
    // flag or a second member to Seldom would fail here.
    QVERIFY(sizeof(Seldom<QString>) == sizeof(void *));
}

// Runs the tests without creating an application object, so nothing tested here may rely on one or
// on an event loop. The include below it is needed because the Q_OBJECT class is defined in this
// source file and not in a header.
QTEST_APPLESS_MAIN(TestSnapshot)
#include "tst_snapshot.moc"
