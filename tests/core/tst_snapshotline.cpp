// A snapshot read straight from its reply line gives what the JSON document and the strict
// decoders give, byte for byte, or the same sentence; what the direct reader is unsure of goes
// the old way. tst_snapshot runs its whole strict-decoding table through both as well.

#include "core/snapshotline.h"
#include "core/strictjson.h"
#include "snapshotdump.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <functional>

namespace {

// One workspace with two nodes; %NODE% is replaced by the second node's members.
const QByteArray templateLine =
    R"({"id":"4F0C","result":{"version":"1.2.0","port":0,"errors":[],"hollets":[)"
    R"({"id":"w1","name":"W","path":"/w","nodes":[)"
    R"({"id":"n1","title":"Top","kind":"page","position":1,"revision":1,"deleted":0,"status":"ready","error":""},)"
    R"({%NODE%}],"conflicts":[]}],"grants":[]}})";

// Bare members without braces, since the template supplies those. The text neither starts nor ends
// with a comma, so a test can append `,"key":value` directly, and the parent is the template's
// first node.
const QByteArray plainNode =
    R"("id":"n2","parent_id":"n1","title":"T","kind":"page","position":2,"revision":3,)"
    R"("deleted":0,"status":"ready","error":"")";

// The placeholder sits inside the node's braces, so the text given must be members only. It is put
// in unchecked, which lets a test pass broken JSON on purpose.
QByteArray lineWith(const QByteArray &node)
{
    // replace() edits in place, so it works on a copy and leaves the shared template as it is for
    // the next caller.
    return QByteArray(templateLine).replace("%NODE%", node);
}

// The node's members with one replaced (or added): key and raw value.
QByteArray nodeWith(const QByteArray &key, const QByteArray &value)
{
    // The key is found by plain text search for `"key":`, and the value after it is skipped up to
    // its comma. With "revision" and "03" the member `"revision":3` becomes `"revision":03` and
    // its neighbours stay. The new value isn't checked, so it may be malformed or run on into
    // further members.
    QByteArray node = plainNode;
    const QByteArray at = '"' + key + "\":";
    const qsizetype from = node.indexOf(at);
    if (from < 0)
        return node + ',' + at + value;
    // Starts just behind the colon; from here the loop moves to the first byte that no longer
    // belongs to the old value.
    qsizetype to = from + at.size();
    int depth = 0;
    bool inText = false;
    // Reaching the end without a comma means the key was the last member; mid(to) is then empty
    // and nothing follows the new value.
    for (; to < node.size(); ++to) {
        const char c = node.at(to);
        // Inside a text only a backslash or a quote matters. Stepping over the byte behind a
        // backslash keeps an escaped quote from ending the text early.
        if (inText) {
            if (c == '\\')
                ++to;
            else if (c == '"')
                inText = false;
        } else if (c == '"') {
            inText = true;
        } else if (c == '{' || c == '[') {
            ++depth;
        } else if (c == '}' || c == ']') {
            --depth;
        } else if (c == ',' && depth == 0) {
            // Only a comma outside texts and brackets ends the value, so one inside a list or a
            // title isn't taken for the end of the member.
            break;
        }
    }
    return node.left(from) + at + value + node.mid(to);
}

// The old way: the whole line as a JSON document, its result through Snapshot::decode.
QString oldWay(const QByteArray &line)
{
    // Gives the dump of the snapshot or, for a record the decoder refuses, its sentence behind
    // "failed: ". Both are plain text, so a test compares success and failure in the same way.
    const QJsonDocument document = QJsonDocument::fromJson(line);
    // Stops the whole run instead of returning something comparable: a row whose line Qt can't
    // parse would test nothing. Rows meant to be malformed therefore can't go through here.
    if (!document.isObject())
        qFatal("bad fixture: %s", line.constData());
    try {
        return SnapshotDump::snapshot(Snapshot::decode(document.object().value(u"result")));
    } catch (const DecodingError &e) {
        return QStringLiteral("failed: ") + e.message();
    }
}

// A line whose first workspace has a list large enough to be read in ranges on several threads:
// nodeAt(i) is the text of its node i.
constexpr int largeCount = 20000;

// Unlike plainNode this is a whole object with its braces. Parents come from integer division, so
// node 7 lies under n2 and a parent stands before its children; node 0 has a null parent.
QByteArray nodeAt(int i)
{
    return QByteArray(R"({"id":"n)") + QByteArray::number(i) + R"(","parent_id":)" +
           (i == 0 ? QByteArray("null") : "\"n" + QByteArray::number(i / 3) + '"') +
           R"(,"title":"Title )" + QByteArray::number(i) + R"(","kind":"page","position":)" +
           QByteArray::number(i) + R"(,"revision":1,"deleted":0,"status":"ready","error":""})";
}

// The separator is a parameter so that a row can put white space around the comma; it has to
// contain the comma itself.
QByteArray largeLine(const std::function<QByteArray(int)> &node, const QByteArray &between = ",")
{
    QByteArray nodes;
    for (int i = 0; i < largeCount; ++i) {
        // Separators go between nodes only, since one before the first would make the list
        // malformed.
        if (i > 0)
            nodes += between;
        nodes += node(i);
    }
    // A small workspace follows: the reading goes on after the large list.
    return QByteArray(R"({"id":"4F0C","result":{"version":"1.2.0","port":0,"errors":[],)"
                      R"("hollets":[{"id":"w1","name":"W","path":"/w","nodes":[)") +
           nodes + R"(],"conflicts":[]},{"id":"w2","name":"V","path":"/v","nodes":[{)" +
           plainNode + R"(}],"conflicts":[]}],"grants":[]}})";
}

} // namespace

// Qt Test runs a slot once for each row that its namesake ending in _data adds, and a slot without
// such a namesake once. The two names have to stay in step, or the test runs without its rows.
class TestSnapshotLine : public QObject
{
    Q_OBJECT
private slots:
    void readsAsTheDocumentDoes_data();
    void readsAsTheDocumentDoes();
    void linesThatAreNotWellFormedAreRefused_data();
    void linesThatAreNotWellFormedAreRefused();
    void onlyPlainRepliesAreTakenApart_data();
    void onlyPlainRepliesAreTakenApart();
    void leadingIdsAreTheCoresOwnStart_data();
    void leadingIdsAreTheCoresOwnStart();
    void largeListsReadAsTheDocumentDoes_data();
    void largeListsReadAsTheDocumentDoes();
    void slicesJoinIntoTheWholeLine_data();
    void slicesJoinIntoTheWholeLine();
    void nodeSlicesAreTakenApart();
    void deltasLayOverTheirBase_data();
    void deltasLayOverTheirBase();
    void deltasThatAreNotOneFail();
    void replacedNodesAreLaidIntoASpare();
};

// Each row gives a line and whether the direct reader is expected to take it. False doesn't mean
// that the line is bad, only that the document has to read it; the snapshot or sentence must agree
// in both cases. The lines must be JSON that Qt accepts, because oldWay aborts on others.
void TestSnapshotLine::readsAsTheDocumentDoes_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<bool>("direct"); // read without the document
    const auto node = [](const char *name, const QByteArray &members, bool direct) {
        QTest::newRow(name) << lineWith(members) << direct;
    };
    // Changes one member of the plain node, so what a row shows comes down to that member alone.
    const auto field = [&](const char *name, const char *key, const char *value, bool direct) {
        node(name, nodeWith(key, value), direct);
    };
    node("plain", plainNode, true);
    // A raw string, so the reader meets the escapes themselves. U+001F is fine as an escape
    // although the raw byte isn't, and the last two escapes are one surrogate pair, U+1F600.
    field("escapes", "title", R"("a\"b\\c\/d\b\f\n\r\t\u00e9\u001f\ud83d\ude00")", true);
    // Characters of two, four and three bytes, so each multi-byte length of UTF-8 is passed
    // through once.
    field("UTF-8 text", "title", "\"Caf\xc3\xa9 \xf0\x9f\x98\x80 \xe2\x80\x99\"", true);
    field("empty title", "title", R"("")", true);
    field("noncharacter escape", "title", R"("\uffff")", false);
    // These bytes are U+FFFE. Like the escaped U+FFFF above it is legal in JSON, but it isn't read
    // directly.
    field("noncharacter in UTF-8", "title", "\"\xef\xbf\xbe\"", false);
    // U+0000 is text (the core takes it in a title); the reader leaves it to the old way.
    field("NUL escape", "title", R"("\u0000")", false);
    field("title null", "title", "null", false);
    field("title number", "title", "5", false);
    // A revision is read directly only when written as a plain integer. 7.0 and 1e2 are whole
    // numbers too, yet their spelling sends them to the document, whose verdict then counts.
    field("revision 7.0", "revision", "7.0", false);
    field("revision 7.5", "revision", "7.5", false);
    field("revision 1e2", "revision", "1e2", false);
    // Larger than 9223372036854775807, the greatest signed 64-bit integer, so reading it directly
    // would overflow.
    field("revision past 64 bits", "revision", "12345678901234567890", false);
    field("revision negative", "revision", "-42", true);
    field("revision text", "revision", R"("1")", false);
    // Another integer than 0 or 1 is still read directly, while the JSON word true in the next row
    // is not.
    field("deleted 2", "deleted", "2", true);
    field("deleted true", "deleted", "true", false);
    // A position may have a fraction or an exponent: the same 1e2 that isn't read directly as a
    // revision is taken here.
    field("position 1e2", "position", "1e2", true);
    field("position 0.1", "position", "0.1", true);
    field("position -0", "position", "-0", true);
    field("position -0.0", "position", "-0.0", true);
    field("position 2.5E-3", "position", "2.5E-3", true);
    // Beyond 2^53 a double no longer holds every integer, so this row checks that both ways end at
    // the same value.
    field("position of 19 digits", "position", "1234567890123456789", true);
    field("position text", "position", R"("2")", false);
    // Null is taken directly for a parent, unlike for a title, where it goes to the document.
    field("parent_id null", "parent_id", "null", true);
    field("parent_id number", "parent_id", "4", false);
    field("hasChildren true", "hasChildren", "true", true);
    field("hasChildren false", "hasChildren", "false", true);
    field("hasChildren null", "hasChildren", "null", true);
    field("hasChildren 1", "hasChildren", "1", false);
    // The value closes its own text and runs on into seven more members. nodeWith finds no
    // source_sort in the plain node, so the whole piece is appended at its end.
    field("every optional text", "source_sort", R"("name_desc","attachment_id":"a","relative_path":"r\u00e9.md","source_revision":"s","extracted_source_revision":"e","source_id":"s1","notes_id":"n9","properties_error":"Bad.")", true);
    field("properties", "properties",
          R"({"title":"P","description":"D","tags":["a","b"],"aliases":[],"other":{"x":[1]}})", true);
    field("properties null", "properties", "null", true);
    field("properties empty", "properties", "{}", true);
    field("properties with null members", "properties",
          R"({"title":null,"description":null,"tags":null,"aliases":null})", true);
    field("tag that is a number", "properties", R"({"tags":["a",1]})", false);
    field("properties as text", "properties", R"("x")", false);
    // A repeated known key is left to the document inside properties as well, so the direct reader
    // needn't decide which of the two counts.
    field("properties title twice", "properties", R"({"title":"a","title":"b"})", false);
    field("unknown members", "owner",
          R"({"deep":[1,-2.5e3,true,false,null,"x\u0041",{}],"more":[]})", true);
    // Nesting is counted from the reply's result, wherever the reader meets it: a node's member
    // is five levels down.
    const auto nested = [](int levels) { return QByteArray(levels, '[') + QByteArray(levels, ']'); };
    // The result, the workspace list, the workspace, the node list and the node open five levels,
    // so 60 more make 65, which is still read directly; the next row's 66 are not. The temporary
    // behind constData() lives until the call ends, and nodeWith has copied the text by then.
    field("unknown member nested as deep as allowed", "owner", nested(60).constData(), true);
    field("unknown member nested too deep", "owner", nested(61).constData(), false);
    // A repeated member that the snapshot uses goes to the document. The next row repeats an
    // unknown key, which changes nothing in the records and is still read directly.
    node("title twice", plainNode + R"(,"title":"Second")", false);
    node("unknown key twice", plainNode + R"(,"x":1,"x":2)", true);
    // Unescaped, this key is "title", so the node has its title twice, though a comparison of the
    // raw bytes wouldn't show it.
    node("key with an escape", plainNode + R"(,"t\u0069tle":"Escaped")", false);
    node("error missing", QByteArray(plainNode).replace(R"(,"error":"")", ""), false);
    // Uses all four white space characters of JSON, before and behind keys, colons, commas and
    // values.
    node("white space", " \n\t\"id\" : \"n2\" , \"title\" :\r\"T\", \"kind\":\"page\","
                        " \"position\" : 2 , \"revision\":3,\"deleted\":0,\"status\":\"ready\","
                        "\"error\":\"\" ",
         true);
    // Reading by itself doesn't ask for the remaining nodes. The token matters to continuations()
    // and joined(), which slicesJoinIntoTheWholeLine covers.
    QTest::newRow("a continued workspace's token is ignored")
        << QByteArray(templateLine)
               .replace("%NODE%", plainNode)
               .replace(R"("conflicts":[])", R"("conflicts":[],"nodesNext":"t1")")
        << true;
    // The reply around the snapshot is checked as SnapshotLine::reply checks it.
    const QByteArray line = lineWith(plainNode);
    // Inserting at 1 puts the member right behind the opening brace, so here the line starts
    // `{"extra":` and the id only follows. Each row changes its own copy of the line.
    QTest::newRow("another key beside the result")
        << QByteArray(line).insert(1, R"("extra":[1,{"a":"b"}],)") << true;
    QTest::newRow("an error beside the result")
        << QByteArray(line).insert(1, R"("error":{"message":"x"},)") << false;
    QTest::newRow("an event beside the result")
        << QByteArray(line).insert(1, R"("event":"changed",)") << false;
    QTest::newRow("the id twice") << QByteArray(line).insert(1, R"("id":"X",)") << false;
    // The escape stands for "0", so the id is the same 4F0C, but its raw bytes are no longer the
    // id itself.
    QTest::newRow("the id with an escape")
        << QByteArray(line).replace(R"("id":"4F0C")", R"("id":"4F\u0030C")") << false;
    QTest::newRow("no id") << QByteArray(line).replace(R"("id":"4F0C",)", "") << false;
    QTest::newRow("result not an object")
        << QByteArray(R"({"id":"4F0C","result":[1]})") << false;
    QTest::newRow("result null") << QByteArray(R"({"id":"4F0C","result":null})") << false;
    // Renaming the key keeps the line well-formed and leaves the list as an unknown member, so the
    // failure comes from the missing member and not from the syntax.
    QTest::newRow("hollets missing")
        << QByteArray(templateLine).replace("%NODE%", plainNode).replace("\"hollets\"", "\"x\"")
        << false;
    QTest::newRow("hollets twice")
        << QByteArray(templateLine)
               .replace("%NODE%", plainNode)
               .replace(R"("grants":[])", R"("grants":[],"hollets":[])")
        << false;
    QTest::newRow("workspace without a name")
        << QByteArray(templateLine).replace("%NODE%", plainNode).replace(R"("name":"W",)", "")
        << false;
    // The second list is empty, so a reader that let the last one win would lose both nodes.
    QTest::newRow("nodes twice")
        << QByteArray(templateLine)
               .replace("%NODE%", plainNode)
               .replace(R"("conflicts":[])", R"("conflicts":[],"nodes":[])")
        << false;
    // The braces around the placeholder are replaced as well, which makes the list's second entry
    // a bare null.
    QTest::newRow("a node that is null")
        << QByteArray(templateLine).replace("{%NODE%}", "null") << false;
    // The fault lies in the grants, behind the workspaces: by then the direct reader has already
    // read the nodes, and the line still has to go to the document as a whole.
    QTest::newRow("grants with a bad scope")
        << QByteArray(templateLine)
               .replace("%NODE%", plainNode)
               .replace(R"("grants":[])",
                        R"("grants":[{"id":"g","name":"G","can_write":0,"original":0,"revoked":0,"scopes":[{"hollet_id":1}]}])")
        << false;
}

// Reads each line both ways and compares the dumps, then checks which way the reader took. Any
// exception other than DecodingError escapes and fails the row.
void TestSnapshotLine::readsAsTheDocumentDoes()
{
    QFETCH(QByteArray, line);
    QFETCH(bool, direct);
    const QString expected = oldWay(line);
    QString got;
    // Stays false when read() throws, so a row that ends in a failure has to expect false.
    bool wasDirect = false;
    try {
        const SnapshotLine::Read read = SnapshotLine::read(line);
        got = SnapshotDump::snapshot(read.snapshot);
        wasDirect = read.direct;
    } catch (const DecodingError &e) {
        // The same prefix as in oldWay, so two failures are equal exactly when their sentences
        // are.
        got = QStringLiteral("failed: ") + e.message();
    }
    QCOMPARE(got, expected);
    QCOMPARE(wasDirect, direct);
}

// A line that is not well-formed JSON is refused, never read leniently: a JSON document would
// read "\q" as "q", and take raw control characters, lone surrogates and bytes after the end.
void TestSnapshotLine::linesThatAreNotWellFormedAreRefused_data()
{
    // Rows whose fault is a matter of syntax or encoding. They can't be compared with the
    // document, since it would accept some of them.
    QTest::addColumn<QByteArray>("line");
    const auto title = [](const char *name, const QByteArray &value) {
        QTest::newRow(name) << lineWith(nodeWith("title", value));
    };
    title("unknown escape", R"("Ancient \q chapter saddle")");
    // The literal is in two parts because a hex escape takes every hex digit behind it: written
    // together, \x01b would be the single byte 0x1B and the b would be lost.
    title("raw control character", "\"a\x01" "b\"");
    title("raw tab", "\"a\tb\"");
    title("raw line feed", "\"a\nb\"");
    // In a raw string the escape reaches the parser as written. A high surrogate needs an escaped
    // low one right behind it, and here a plain x follows.
    title("lone high surrogate", R"("\ud800x")");
    title("lone low surrogate", R"("\udc00")");
    title("high surrogate before another escape", R"("\ud800\u0041")");
    title("two high surrogates", R"("\ud800\ud800")");
    // 0xC3 opens a two-byte character, but 0x28 is an ordinary parenthesis and no continuation
    // byte.
    title("invalid UTF-8", "\"\xc3\x28\"");
    // These three bytes would encode U+D800, which UTF-8 doesn't allow.
    title("UTF-8 surrogate", "\"\xed\xa0\x80\"");
    title("escape cut short", R"("\u12")");
    const QByteArray line = lineWith(plainNode);
    // The snapshot has no use for this member, yet its text is checked like the others: passing
    // over a value doesn't excuse it from being well-formed.
    QTest::newRow("lone surrogate in a member passed over")
        << lineWith(nodeWith("owner", R"({"name":"\udc00"})"));
    QTest::newRow("lone surrogate in the snapshot's errors")
        << QByteArray(line).replace(R"("errors":[])", R"("errors":["\ud800"])");
    QTest::newRow("lone surrogate in a key") << lineWith(plainNode + R"(,"\ud800":1)");
    QTest::newRow("bytes after the last brace") << line + " xyz";
    // Takes off the last bracket and both closing braces, so the grants list stays open.
    QTest::newRow("cut short") << line.chopped(3);
    // The pattern occurs at the end of the node list and at the end of the workspace list, so both
    // get a trailing comma.
    QTest::newRow("trailing comma") << QByteArray(line).replace("}],", "},],");
    QTest::newRow("leading zero") << lineWith(nodeWith("revision", "03"));
    QTest::newRow("a number without digits") << lineWith(nodeWith("owner", "-"));
    QTest::newRow("single quotes") << lineWith(nodeWith("title", "'T'"));
    // The fault sits in one node far from either end of the 20000, where a thread reading a middle
    // range has to notice it and the whole line has to fail for it.
    QTest::newRow("a large list with an unknown escape mid-way")
        << largeLine([](int i) {
               return i == 12345 ? nodeAt(i).replace("Title ", "Ti\\qtle ") : nodeAt(i);
           });
}

// The three entry points have to agree: the check says no, reply() gives nothing, and read()
// throws.
void TestSnapshotLine::linesThatAreNotWellFormedAreRefused()
{
    QFETCH(QByteArray, line);
    QVERIFY(!StrictJson::wellFormed(line));
    QVERIFY(!SnapshotLine::reply(line));
    try {
        const SnapshotLine::Read read = SnapshotLine::read(line);
        // Getting here means that the line was read leniently; the dump in the message shows what
        // was made of it.
        QFAIL(qPrintable(QStringLiteral("read as: ") + SnapshotDump::snapshot(read.snapshot)));
    } catch (const DecodingError &e) {
        // A DecodingError would blame a record's contents, when the line should have been refused
        // before any record was judged.
        QFAIL(qPrintable(QStringLiteral("failed as a record: ") + e.message()));
    } catch (const CoreFailure &e) {
        QCOMPARE(e.message(), CoreSentence::invalidResponse);
    }
}

// Each row gives a line and the exact bytes expected as its result. A JSON value has at least one
// byte, so an empty expectation is free to mean that the line isn't taken apart.
void TestSnapshotLine::onlyPlainRepliesAreTakenApart_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QByteArray>("result"); // empty: the line is left to the document
    // The text holds a closing bracket, so counting brackets without regard to quotes would end
    // the result too early.
    QTest::newRow("plain") << QByteArray(R"({"id":"A1","result":{"x":[1,"]"]}})")
                           << QByteArray(R"({"x":[1,"]"]})");
    // The id may come after the result, and the one inside "other" doesn't count because it is
    // nested. The result comes without the spaces around it.
    QTest::newRow("spaces and other keys")
        << QByteArray(R"( { "result" : null , "other": {"id":"B"}, "id" : "A1" } )")
        << QByteArray("null");
    QTest::newRow("an event") << QByteArray(R"({"id":"A1","event":"changed","result":1})")
                              << QByteArray();
    QTest::newRow("an error") << QByteArray(R"({"id":"A1","error":{"message":"No."},"result":1})")
                              << QByteArray();
    QTest::newRow("no result") << QByteArray(R"({"id":"A1"})") << QByteArray();
    QTest::newRow("no id") << QByteArray(R"({"result":1})") << QByteArray();
    QTest::newRow("id a number") << QByteArray(R"({"id":1,"result":1})") << QByteArray();
    QTest::newRow("id with an escape") << QByteArray(R"({"id":"A\u0031","result":1})")
                                       << QByteArray();
    QTest::newRow("id twice") << QByteArray(R"({"id":"A1","id":"A2","result":1})")
                              << QByteArray();
    QTest::newRow("result twice") << QByteArray(R"({"id":"A1","result":1,"result":2})")
                                  << QByteArray();
    QTest::newRow("not JSON") << QByteArray(R"({"id":"A1","result":{]})") << QByteArray();
    QTest::newRow("trailing comma") << QByteArray(R"({"id":"A1","result":[1,]})")
                                    << QByteArray();
    QTest::newRow("bytes after the object") << QByteArray(R"({"id":"A1","result":1} x)")
                                            << QByteArray();
    QTest::newRow("invalid UTF-8") << QByteArray("{\"id\":\"A1\",\"result\":\"\xc3\x28\"}")
                                   << QByteArray();
    // 0xC0 0xAF spells a slash in two bytes where one is enough, which UTF-8 forbids.
    QTest::newRow("overlong UTF-8") << QByteArray("{\"id\":\"A1\",\"result\":\"\xc0\xaf\"}")
                                    << QByteArray();
    QTest::newRow("UTF-8 surrogate") << QByteArray("{\"id\":\"A1\",\"result\":\"\xed\xa0\x80\"}")
                                     << QByteArray();
    // The result is handed over as it stands in the line, with its escapes still in place.
    QTest::newRow("surrogate pair") << QByteArray(R"({"id":"A1","result":"\ud83d\ude00"})")
                                    << QByteArray(R"("\ud83d\ude00")");
    QTest::newRow("lone surrogate") << QByteArray(R"({"id":"A1","result":["\ud83d"]})")
                                    << QByteArray();
    QTest::newRow("control character in text")
        << QByteArray("{\"id\":\"A1\",\"result\":\"a\tb\"}") << QByteArray();
    // The syntax is right, but the largest double is about 1.8e308, so the number can't be
    // represented.
    QTest::newRow("number too large") << QByteArray(R"({"id":"A1","result":1e400})")
                                      << QByteArray();
    QTest::newRow("leading zero") << QByteArray(R"({"id":"A1","result":01})") << QByteArray();
    QTest::newRow("bare word") << QByteArray(R"({"id":"A1","result":nul})") << QByteArray();
    QTest::newRow("nested too deep")
        << QByteArray(R"({"id":"A1","result":)" + QByteArray(70, '[') + QByteArray(70, ']') + "}")
        << QByteArray();
}

// Checks that the reply is there exactly when a result is expected, then its parts byte for byte.
// The rows that are taken apart all use the id A1, so it needs no column.
void TestSnapshotLine::onlyPlainRepliesAreTakenApart()
{
    QFETCH(QByteArray, line);
    QFETCH(QByteArray, result);
    const std::optional<SnapshotLine::Reply> reply = SnapshotLine::reply(line);
    QCOMPARE(reply.has_value(), !result.isEmpty());
    if (reply) {
        QCOMPARE(reply->id.toByteArray(), QByteArray("A1"));
        QCOMPARE(reply->result.toByteArray(), result);
    }
}

// leadingId() expects one exact start, so even a space behind the first brace gives no id. Rows
// without an id leave the last column empty, since the test returns before reading them.
void TestSnapshotLine::leadingIdsAreTheCoresOwnStart_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QByteArray>("id"); // empty: no id is found at the start
    QTest::addColumn<QString>("read"); // what reading the line comes to: a sentence, or "read"

    const QString invalid = CoreSentence::invalidResponse;
    QTest::newRow("the core's result") << lineWith(plainNode) << QByteArray("4F0C") << "read";
    QTest::newRow("an error reply") << QByteArray(R"({"id":"A1","error":{"message":"No."}})")
                                    << QByteArray() << "";
    QTest::newRow("spaces") << QByteArray(R"({ "id":"A1","result":1})") << QByteArray() << "";
    // The escaped quote belongs to the id; stopping at it would give a wrong, shorter id.
    QTest::newRow("id with an escape") << QByteArray(R"({"id":"A\"1","result":1})")
                                       << QByteArray() << "";
    QTest::newRow("id with a control character") << QByteArray("{\"id\":\"A\t1\",\"result\":1}")
                                                 << QByteArray() << "";
    QTest::newRow("another key after the id")
        << QByteArray(R"({"id":"A1","event":"x","result":1})") << QByteArray() << "";
    // The start is the same as in the next row, yet no id is expected here: that line is broken
    // inside but does end in a closing brace.
    QTest::newRow("cut short") << QByteArray(R"({"id":"A1","result":{"hollets":[)")
                               << QByteArray() << "";
    // Found by the start, broken behind it: the reader fails the snapshot as the document would.
    QTest::newRow("not JSON behind the start")
        << QByteArray(R"({"id":"A1","result":{]})") << QByteArray("A1") << invalid;
    // The start promises a result and the error only shows up later, so finding an id says nothing
    // about whether the line can be read.
    QTest::newRow("an error behind the result")
        << QByteArray(R"({"id":"A1","result":null,"error":{"message":"No."}})")
        << QByteArray("A1") << "failed";
}

// An id found at the start is only a hint about whose reply this is; the second half checks that
// reading the same line still brings its faults to light.
void TestSnapshotLine::leadingIdsAreTheCoresOwnStart()
{
    QFETCH(QByteArray, line);
    QFETCH(QByteArray, id);
    QFETCH(QString, read);
    const std::optional<QByteArrayView> found = SnapshotLine::leadingId(line);
    QCOMPARE(found.has_value(), !id.isEmpty());
    if (!found)
        return;
    QCOMPARE(found->toByteArray(), id);
    QString outcome = QStringLiteral("read");
    try {
        SnapshotLine::read(line);
    } catch (const DecodingError &) {
        // Handlers are tried in order, so a record failure becomes the plain word "failed" here,
        // and the one below gives other failures by their sentence.
        outcome = QStringLiteral("failed");
    } catch (const HolletError &e) {
        outcome = e.message();
    }
    QCOMPARE(outcome, read);
}

// A large workspace's nodes are read in ranges on several threads at once, each range up to the
// comma a quick scan found: the records, or the failure, must be what the document gives wherever
// a fault or a misleading character lies, at a range's edge included.
void TestSnapshotLine::largeListsReadAsTheDocumentDoes_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<bool>("direct");
    constexpr int count = largeCount;
    // Node at with its title replaced by a raw value.
    const auto titled = [&](int at, const QByteArray &title) {
        // Captures by value, because the returned function is called after titled() has ended and
        // its parameters are gone.
        return [=](int i) {
            QByteArray node = nodeAt(i);
            // Replaces the text with both its quotes, so the new value needs its own and may be
            // null or broken JSON.
            if (i == at)
                node.replace(R"("title":"Title )" + QByteArray::number(i) + '"',
                             R"("title":)" + title);
            return node;
        };
    };
    QTest::newRow("plain") << largeLine(nodeAt) << true;
    // The white space lies on both sides of the comma, so a range may end or begin with bytes that
    // belong to no node.
    QTest::newRow("white space between nodes") << largeLine(nodeAt, " \n,\t ") << true;
    // Node 7's title is written `"a\"],[{,\\\"}7\\"` and reads `a"],[{,\"}7\`. Three backslashes
    // before a quote leave it escaped, two don't, so a scan for node borders has to count the run
    // and not just look at the byte before.
    QTest::newRow("titles with brackets, commas and escaped quotes")
        << largeLine([&](int i) {
               // Ends in an escaped backslash: an even run before the closing quote.
               return nodeAt(i).replace(R"("title":"Title )" + QByteArray::number(i) + '"',
                                        R"("title":"a\"],[{,\\\"})" + QByteArray::number(i) +
                                            R"(\\")");
           })
        << true;
    // Nodes 0, 5000, 10001 and 19999: both ends of the list and two places inside it, so that the
    // doubt arises in different ranges. One doubtful title sends the whole line to the document.
    for (const int at : {0, count / 4, count / 2 + 1, count - 1}) {
        QTest::addRow("a title the reader is unsure of, node %d", at)
            << largeLine(titled(at, "null")) << false;
    }
    QTest::newRow("a node that is null, mid-list")
        << largeLine([&](int i) { return i == count / 2 ? QByteArray("null") : nodeAt(i); })
        << false;
    // The node reads `"title":"T",,,"kind"`. Being the last of the large list, it is met after the
    // nodes before it were fine.
    QTest::newRow("not JSON in the last node")
        << largeLine(titled(count - 1, R"("T",,)")) << false;
    // The title now runs on to the quote that should open "kind", and from there text and
    // structure trade places, which misleads a scan that relies on quotes.
    QTest::newRow("an unclosed text in the last node")
        << largeLine(titled(count - 1, R"("T)")) << false;
}

// Does the document's side itself and not through oldWay, which would abort on the rows that
// aren't JSON.
void TestSnapshotLine::largeListsReadAsTheDocumentDoes()
{
    QFETCH(QByteArray, line);
    QFETCH(bool, direct);
    // Turns a dump or a failure into one text, so that both sides go through the same handlers and
    // can be compared directly.
    const auto outcome = [](const std::function<QString()> &read) {
        try {
            return read();
        } catch (const DecodingError &e) {
            return QStringLiteral("failed: ") + e.message();
        } catch (const HolletError &e) {
            return e.message();
        }
    };
    const QString expected = outcome([&] {
        const QJsonDocument document = QJsonDocument::fromJson(line);
        // Stands for the failure that read() reports when a line isn't JSON, so both sides give
        // the same sentence.
        if (!document.isObject())
            return QString(CoreSentence::invalidResponse);
        return SnapshotDump::snapshot(Snapshot::decode(document.object().value(u"result")));
    });
    bool wasDirect = false;
    const QString got = outcome([&] {
        const SnapshotLine::Read read = SnapshotLine::read(line);
        wasDirect = read.direct;
        return SnapshotDump::snapshot(read.snapshot);
    });
    QCOMPARE(got, expected);
    QCOMPARE(wasDirect, direct);
}

namespace {

// A whole node with its braces and no parent. Only the id varies, so nodes can be told apart by it
// and laid side by side with commas.
QByteArray nodeText(const char *id)
{
    return QByteArray(R"({"id":")") + id +
           R"(","title":"T","kind":"page","position":1,"revision":1,"deleted":0,"status":"ready","error":""})";
}

QByteArray reply(const QByteArray &result)
{
    return R"({"id":"7A","result":)" + result + '}';
}

// Takes the text between the brackets of the workspace list; several workspaces need their own
// commas.
QByteArray snapshotOf(const QByteArray &hollets)
{
    return reply(R"({"version":"1.2.0","port":0,"errors":[],"hollets":[)" + hollets +
                 R"(],"grants":[]})");
}

} // namespace

// The slices' outer list goes by the workspace's place in the line, and its inner list holds the
// slices in the order they are to be appended. A workspace without more nodes has an empty inner
// list.
void TestSnapshotLine::slicesJoinIntoTheWholeLine_data()
{
    // The first line, each continued workspace's slices by index (the nodes' text of each
    // "snapshot.nodes" reply), and the line a whole reply would have been; or an empty whole
    // when the first line can't be joined surely.
    QTest::addColumn<QByteArray>("first");
    QTest::addColumn<QList<QList<QByteArray>>>("slices");
    QTest::addColumn<QByteArray>("whole");
    const QByteArray a = nodeText("a"), b = nodeText("b"), c = nodeText("c"), d = nodeText("d");
    // The extra text goes right before the nodes and has to bring its own trailing comma.
    const auto ws = [](const char *id, const QByteArray &nodes, const QByteArray &around = {}) {
        return QByteArray(R"({"id":")") + id + R"(","name":"W","path":"/w",)" + around +
               R"("nodes":[)" + nodes + R"(],"conflicts":[]})";
    };
    QTest::newRow("token last")
        << snapshotOf(QByteArray(ws("w1", a)).replace(R"("conflicts":[])",
                                                      R"("conflicts":[],"nodesNext":"t1")"))
        << QList<QList<QByteArray>>{{b, c}} << snapshotOf(ws("w1", a + ',' + b + ',' + c));
    // Taking out the first member has to take its comma along, just as with the last one above, or
    // the object would start with a comma.
    QTest::newRow("token first")
        << snapshotOf(QByteArray(ws("w1", a)).replace(R"({"id":"w1")", R"({"nodesNext":"t1","id":"w1")"))
        << QList<QList<QByteArray>>{{b}} << snapshotOf(ws("w1", a + ',' + b));
    QTest::newRow("token before the nodes")
        << snapshotOf(ws("w1", a, R"("nodesNext" : "t1" , )")) << QList<QList<QByteArray>>{{b}}
        << snapshotOf(ws("w1", a + ',' + b));
    // Nothing but a space in the first list and nothing in the first slice: a comma set for either
    // would make the joined list malformed, so only b may remain.
    QTest::newRow("first list empty, an empty slice")
        << snapshotOf(QByteArray(ws("w1", " ")).replace(R"("conflicts":[])",
                                                        R"("conflicts":[],"nodesNext":"t1")"))
        << QList<QList<QByteArray>>{{"", b}} << snapshotOf(ws("w1", b));
    // The token is t2 although it is the only one, because the test derives the number from the
    // workspace's place.
    QTest::newRow("the second of two workspaces continued")
        << snapshotOf(ws("w1", a) + ',' +
                      QByteArray(ws("w2", c)).replace(R"("conflicts":[])",
                                                      R"("conflicts":[],"nodesNext":"t2")"))
        << QList<QList<QByteArray>>{{}, {d}} << snapshotOf(ws("w1", a) + ',' + ws("w2", c + ',' + d));
    QTest::newRow("both continued")
        << snapshotOf(QByteArray(ws("w1", a)).replace(R"("conflicts":[])",
                                                      R"("conflicts":[],"nodesNext":"t1")") +
                      ',' + ws("w2", c, R"("nodesNext":"t2",)"))
        << QList<QList<QByteArray>>{{b}, {d}}
        << snapshotOf(ws("w1", a + ',' + b) + ',' + ws("w2", c + ',' + d));
    // With a token that can't be used, the remaining nodes can't be asked for, so both calls give
    // nothing and don't pass off the short list as complete.
    QTest::newRow("a token that is not text")
        << snapshotOf(ws("w1", a, R"("nodesNext":5,)")) << QList<QList<QByteArray>>{{b}}
        << QByteArray();
    QTest::newRow("an error reply")
        << QByteArray(R"({"id":"7A","error":{"message":"x"}})") << QList<QList<QByteArray>>{}
        << QByteArray();
}

// Follows the order of use: find the continued workspaces, join their slices into the first line,
// then read the result as one reply.
void TestSnapshotLine::slicesJoinIntoTheWholeLine()
{
    QFETCH(QByteArray, first);
    QFETCH(QList<QList<QByteArray>>, slices);
    QFETCH(QByteArray, whole);
    // Holds views into the row's slices, which outlive it. Only workspaces with slices get a key,
    // as append() creates the entry.
    QHash<qsizetype, QList<QByteArrayView>> more;
    for (qsizetype i = 0; i < slices.size(); ++i)
        for (const QByteArray &slice : slices.at(i))
            more[i].append(slice);
    const std::optional<QList<std::pair<qsizetype, QString>>> continued =
        SnapshotLine::continuations(first);
    const std::optional<QByteArray> joined = SnapshotLine::joined(first, more);
    if (whole.isEmpty()) {
        QVERIFY(!continued);
        QVERIFY(!joined);
        return;
    }
    QVERIFY(continued);
    // By the rows' convention the workspace at index 0 has token t1 and the one at index 1 has t2,
    // so this checks that each token belongs to its place.
    for (const auto &[index, token] : *continued)
        QCOMPARE(token, QStringLiteral("t%1").arg(index + 1));
    QVERIFY(joined);
    const SnapshotLine::Read read = SnapshotLine::read(*joined);
    QVERIFY2(read.direct, joined->constData());
    // Compares snapshots and not bytes, so the spacing that the joined line keeps from the first
    // isn't laid down here.
    QCOMPARE(SnapshotDump::snapshot(read.snapshot), oldWay(whole));
    QVERIFY2(!joined->contains("nodesNext"), joined->constData());
    // Joined from the places one walk found, the line is the same.
    const std::optional<QList<SnapshotLine::Continuation>> places = SnapshotLine::continued(first);
    QVERIFY(places);
    QCOMPARE(places->size(), continued->size());
    for (qsizetype i = 0; i < places->size(); ++i) {
        QCOMPARE(places->at(i).index, continued->at(i).first);
        QCOMPARE(places->at(i).token, continued->at(i).second);
    }
    // Here the bytes have to match, because both overloads start from the same line and slices.
    QCOMPARE(SnapshotLine::joined(first, *places, more), *joined);
}

// Covers the replies that bring further nodes: the list's text is cut out and the token for the
// next slice is read, wherever it stands.
void TestSnapshotLine::nodeSlicesAreTakenApart()
{
    const QByteArray a = nodeText("a"), b = nodeText("b");
    // Read as JSON, the title is `]}"[{\`. Its brackets don't pair up, so the list's end is found
    // only by passing over texts.
    const QByteArray odd = nodeText("o").replace(R"("title":"T")", R"("title":"]}\"[{\\")");
    struct Case
    {
        const char *name;
        QByteArray line;
        // The expected text of the nodes and the next token, or nothing when the reply must be
        // refused. An empty token means that no slice follows, whether "next" is null or absent.
        std::optional<std::pair<QByteArray, QString>> slice;
    } cases[] = {
        {"more to come", reply(R"({"nodes":[)" + a + ',' + b + R"(],"next":"t2"})"),
         std::pair{a + ',' + b, QStringLiteral("t2")}},
        {"the last", reply(R"({"next":null,"nodes":[ )" + a + R"( ]})"), std::pair{a, QString()}},
        {"empty", reply(R"({"nodes":[]})"), std::pair{QByteArray(), QString()}},
        {"no nodes", reply(R"({"next":"t2"})"), std::nullopt},
        {"nodes twice", reply(R"({"nodes":[],"nodes":[]})"), std::nullopt},
        {"next not text", reply(R"({"nodes":[],"next":3})"), std::nullopt},
        {"an error", R"({"id":"7A","error":{"message":"x"}})", std::nullopt},
        {"cut short", reply(R"({"nodes":[)" + a).chopped(2), std::nullopt},
        {"brackets and quotes in texts", reply(R"({"nodes":[)" + odd + R"(],"next":"t2"})"),
         std::pair{odd, QStringLiteral("t2")}},
        {"a list that never closes", reply(R"({"nodes":[{"id":"a"})"), std::nullopt},
        {"next after the list not text", reply(R"({"nodes":[)" + a + R"(],"next":[]})"), std::nullopt},
    };
    for (const Case &c : cases) {
        const std::optional<SnapshotLine::NodeSlice> slice = SnapshotLine::nodeSlice(c.line);
        QVERIFY2(slice.has_value() == c.slice.has_value(), c.name);
        if (!slice)
            continue;
        QVERIFY2(slice->nodes == c.slice->first, c.name);
        QVERIFY2(slice->next == c.slice->second, c.name);
    }

    // A slice's nodes are only found, not read: one that isn't valid is caught where the joined
    // line is read, which fails as a reply that can't be read.
    const QByteArray first = reply(R"({"version":"1.2.0","port":0,"errors":[],"hollets":[{"id":"w1","name":"W","path":"/w","nodes":[)" +
                                   a + R"(],"nodesNext":"t1","conflicts":[]}],"grants":[]})");
    // The node's closing brace becomes `,}`. Brackets and quotes still pair up, so the list's end
    // can be found although the node isn't valid JSON.
    const std::optional<SnapshotLine::NodeSlice> broken =
        SnapshotLine::nodeSlice(reply(R"({"nodes":[)" + b.chopped(1) + R"(,}]})"));
    QVERIFY(broken);
    QCOMPARE(broken->nodes, b.chopped(1) + ",}");
    // The slice goes to the workspace at index 0, and joining it succeeds because it doesn't look
    // inside the nodes either.
    const std::optional<QByteArray> joined =
        SnapshotLine::joined(first, {{0, QList<QByteArrayView>{broken->nodes}}});
    QVERIFY(joined);
    try {
        SnapshotLine::read(*joined);
        QFAIL("a joined line with a broken node was read");
    } catch (const CoreFailure &e) {
        QCOMPARE(e.message(), CoreSentence::invalidResponse);
    }
}

namespace {

// A workspace entry of id with these nodes (their text, commas between) and its other members.
QByteArray workspace(const char *id, const QByteArray &nodes, const QByteArray &rest = R"("conflicts":[])")
{
    // The other members follow the nodes behind a comma that is set here, so they can't be left
    // empty.
    return QByteArray(R"({"id":")") + id + R"(","name":"W","path":"/w","nodes":[)" + nodes + "]," +
           rest + '}';
}

QByteArray titled(const char *id, const char *title)
{
    return nodeText(id).replace(R"("title":"T")", QByteArray(R"("title":")") + title + '"');
}

// Two different values, so a mix-up of base and digest would show. In the line they are 64 hex
// digits each, and readDelta() gives back the 32 bytes.
const QByteArray seenDigest(32, '\x11');
const QByteArray deltaDigest(32, '\x22');

// A delta reply over the snapshot of seenDigest: each workspace's entry and its "removed" and
// "added" members' text.
QByteArray deltaOf(const QList<std::tuple<QByteArray, QByteArray, QByteArray>> &workspaces,
                   const QByteArray &grants = "[]")
{
    // Two lists are built side by side: how each workspace changes, and its entry with the changed
    // nodes. They belong together by position, so each round adds to both.
    QByteArray how;
    QByteArray hollets;
    for (const auto &[entry, removed, added] : workspaces) {
        // Each round leaves text in `how`, so it is empty only in the first, and one check serves
        // the commas of both lists.
        if (!how.isEmpty()) {
            how += ',';
            hollets += ',';
        }
        how += R"({"removed":[)" + removed + R"(],"added":[)" + added + "]}";
        hollets += entry;
    }
    return reply(R"({"delta":{"base":")" + seenDigest.toHex() + R"(","digest":")" +
                 deltaDigest.toHex() + R"(","hollets":[)" + how +
                 R"(]},"version":"1.2.0","port":0,"errors":[],"hollets":[)" + hollets +
                 R"(],"grants":)" + grants + "}");
}

} // namespace

// A node in the delta's entry replaces the base's node of that id unless "added" names it. An
// added entry is a pair: the new node's id and the id it follows, or null for the front.
void TestSnapshotLine::deltasLayOverTheirBase_data()
{
    // The snapshot seen, the delta, and the whole snapshot it stands for; or an empty whole when
    // the delta doesn't go over that snapshot.
    QTest::addColumn<QByteArray>("base");
    QTest::addColumn<QByteArray>("delta");
    QTest::addColumn<QByteArray>("whole");
    const QByteArray a = nodeText("a"), b = nodeText("b"), c = nodeText("c"), x = nodeText("x"),
                     y = nodeText("y");
    const QByteArray abc = a + ',' + b + ',' + c;
    const QByteArray base = snapshotOf(workspace("w1", abc) + ',' + workspace("w2", x));
    // Leaving out the second argument means that the second workspace still has its one node x.
    const auto whole = [&](const QByteArray &w1, const QByteArray &w2 = {}) {
        return snapshotOf(workspace("w1", w1) + ',' + workspace("w2", w2.isEmpty() ? x : w2));
    };
    // An unchanged workspace still has its entry, with no nodes in it, because entries are matched
    // with the base by position.
    const auto same = std::make_tuple(workspace("w2", ""), QByteArray(), QByteArray());
    const QByteArray b2 = titled("b", "B2");
    QTest::newRow("a title") << base << deltaOf({{workspace("w1", b2), "", ""}, same})
                             << whole(a + ',' + b2 + ',' + c);
    // The pair says that y follows a, so a, b, c becomes a, y, b, c.
    QTest::newRow("one added between") << base
                                       << deltaOf({{workspace("w1", y), "", R"(["y","a"])"}, same})
                                       << whole(a + ',' + y + ',' + b + ',' + c);
    // z follows y, which is itself new, so a predecessor may come from the delta as well as from
    // the base.
    QTest::newRow("added first, and one after it")
        << base << deltaOf({{workspace("w1", y + ',' + nodeText("z")), "", R"(["y",null],["z","y"])"}, same})
        << whole(y + ',' + nodeText("z") + ',' + abc);
    // All three at once: c goes, b is replaced in place and y follows b, which leaves a, b2, y.
    QTest::newRow("added last, changed, removed")
        << base << deltaOf({{workspace("w1", b2 + ',' + y), R"("c")", R"(["y","b"])"}, same})
        << whole(a + ',' + b2 + ',' + y);
    QTest::newRow("only the second workspace")
        << base << deltaOf({{workspace("w1", ""), "", ""}, {workspace("w2", titled("x", "X2")), "", ""}})
        << whole(abc, titled("x", "X2"));
    // Conflicts, pending reviews and grants come whole from the delta, while the nodes stay those
    // of the base.
    QTest::newRow("members beside the nodes")
        << base
        << deltaOf({{workspace("w1", "", R"("conflicts":[{"id":"k","node_id":"a","path":"a.md"}],"pendingReviews":2)"), "", ""}, same},
                   R"([{"id":"g","name":"G","can_write":1,"original":0,"revoked":0,"scopes":[]}])")
        << reply(R"({"version":"1.2.0","port":0,"errors":[],"hollets":[)" +
                 workspace("w1", abc, R"("conflicts":[{"id":"k","node_id":"a","path":"a.md"}],"pendingReviews":2)") +
                 ',' + workspace("w2", x) +
                 R"(],"grants":[{"id":"g","name":"G","can_write":1,"original":0,"revoked":0,"scopes":[]}]})");
    // y is neither in the base nor named as added, so it has no place. Such a delta is refused as
    // a whole rather than laid over in part.
    QTest::newRow("a changed node the base lacks")
        << base << deltaOf({{workspace("w1", y), "", ""}, same}) << QByteArray();
    QTest::newRow("an added node the base has")
        << base << deltaOf({{workspace("w1", titled("b", "B2")), "", R"(["b","a"])"}, same}) << QByteArray();
    QTest::newRow("added after a node nowhere")
        << base << deltaOf({{workspace("w1", y), "", R"(["y","q"])"}, same}) << QByteArray();
    QTest::newRow("a workspace of another id")
        << base << deltaOf({{workspace("w3", ""), "", ""}, same}) << QByteArray();
    // The base has two workspaces and the delta one entry, so they can't be matched by position.
    QTest::newRow("a workspace fewer")
        << base << deltaOf({{workspace("w1", ""), "", ""}}) << QByteArray();
}

// Lays each delta over its base twice, once letting applied() find the places and once with a
// function that gives them. Both have to give the same snapshot, or both nothing.
void TestSnapshotLine::deltasLayOverTheirBase()
{
    QFETCH(QByteArray, base);
    QFETCH(QByteArray, delta);
    QFETCH(QByteArray, whole);
    QVERIFY(SnapshotLine::isDelta(delta));
    QVERIFY(!SnapshotLine::isDelta(base));
    SnapshotLine::Delta read = SnapshotLine::readDelta(delta);
    QCOMPARE(read.base, seenDigest);
    QCOMPARE(read.digest, deltaDigest);
    const Snapshot held = SnapshotLine::read(base).snapshot;
    // The delta is moved in and used up here, which is why the second round reads it again from
    // its line.
    const std::optional<Snapshot> applied = SnapshotLine::applied(held, std::move(read));
    // The same through places found beforehand, as the shown workspace's index finds them.
    const SnapshotLine::PlaceOf placeOf = [&held](qsizetype i, const QString &id) -> qsizetype {
        const QList<HolletNode> &nodes = held.hollets.at(i).nodes;
        for (qsizetype at = 0; at < nodes.size(); ++at) {
            if (nodes.at(at).id == id)
                return at;
        }
        return -1;
    };
    QHash<qsizetype, QList<qsizetype>> replacedAt;
    const std::optional<Snapshot> placed =
        SnapshotLine::applied(held, SnapshotLine::readDelta(delta), placeOf, &replacedAt);
    if (whole.isEmpty()) {
        QVERIFY(!applied);
        QVERIFY(!placed);
        return;
    }
    QVERIFY(applied);
    QCOMPARE(SnapshotDump::snapshot(*applied), oldWay(whole));
    QVERIFY(placed);
    QCOMPARE(SnapshotDump::snapshot(*placed), oldWay(whole));
    // Only workspaces whose nodes were only replaced name their places.
    for (auto it = replacedAt.cbegin(); it != replacedAt.cend(); ++it) {
        for (const qsizetype at : it.value())
            QVERIFY(!(held.hollets.at(it.key()).nodes.at(at) ==
                      placed->hollets.at(it.key()).nodes.at(at)));
    }
}

// Each line is sound JSON with one thing wrong in its delta, so the failure has to be a
// DecodingError; another exception would escape and fail the test.
void TestSnapshotLine::deltasThatAreNotOneFail()
{
    const QByteArray good = deltaOf({{workspace("w1", ""), "", ""}});
    const QList<std::pair<const char *, QByteArray>> cases{
        {"no delta member", snapshotOf(workspace("w1", ""))},
        {"a base that is no digest", QByteArray(good).replace(seenDigest.toHex(), "abc")},
        {"removed ids that are not text", QByteArray(good).replace(R"("removed":[])", R"("removed":[1])")},
        {"an added entry of one id", QByteArray(good).replace(R"("added":[])", R"("added":[["y"]])")},
        {"no lists", QByteArray(good).replace(R"({"removed":[],"added":[]})", "{}")},
    };
    for (const auto &[name, line] : cases) {
        bool failed = false;
        try {
            SnapshotLine::readDelta(line);
        } catch (const DecodingError &) {
            failed = true;
        }
        QVERIFY2(failed, name);
    }
}

// Follows one workspace through five deltas to show when the list left over from an earlier step
// may be reused. Reuse saves copying the list, but is right only if nobody else still sees it, so
// the test checks addresses as well as titles.
void TestSnapshotLine::replacedNodesAreLaidIntoASpare()
{
    const QByteArray a = nodeText("a"), b = nodeText("b"), c = nodeText("c"), x = nodeText("x");
    const auto line = [&](const QByteArray &w1) {
        return snapshotOf(workspace("w1", w1) + ',' + workspace("w2", x));
    };
    // One short text for the whole list, such as "a=T b=B2 c=T", so order, ids and titles are
    // compared at once.
    const auto titles = [](const QList<HolletNode> &nodes) {
        QStringList out;
        for (const HolletNode &node : nodes)
            out.append(node.id + u'=' + node.title);
        return out.join(u' ');
    };
    // Fixed places will do, because the deltas before the last only replace nodes; the last adds
    // y, which isn't in the base and gets -1.
    const SnapshotLine::PlaceOf placeOf = [](qsizetype, const QString &id) -> qsizetype {
        return id == u"a" ? 0 : id == u"b" ? 1 : id == u"c" ? 2 : -1;
    };
    const auto retitled = [&](const char *id, const char *title) {
        return SnapshotLine::readDelta(
            deltaOf({{workspace("w1", titled(id, title)), "", ""}, {workspace("w2", ""), "", ""}}));
    };

    // The first delta is laid into a copy; the base's list is the spare for the next one.
    Snapshot held = SnapshotLine::read(line(a + ',' + b + ',' + c)).snapshot;
    // A spare without nodes offers nothing to write into, so the first step has to copy.
    SnapshotLine::SpareNodes spare{0, {}, {}, {}};
    SnapshotLine::SpareNodes next;
    std::optional<Snapshot> first =
        SnapshotLine::applied(held, retitled("b", "B2"), placeOf, nullptr, &spare, &next);
    QVERIFY(first);
    QCOMPARE(titles(first->hollets.at(0).nodes), QStringLiteral("a=T b=B2 c=T"));
    QCOMPARE(next.hollet, 0);
    // Equal addresses show that the spare shares the base's list instead of copying it;
    // constData() doesn't detach, so looking changes nothing. The two checks below say which list
    // the spare can be turned into, and that place 1, node b, is where they differ.
    QCOMPARE(next.nodes.constData(), held.hollets.at(0).nodes.constData());
    QCOMPARE(next.standsFor.constData(), first->hollets.at(0).nodes.constData());
    QCOMPARE(next.differsAt, QList<qsizetype>{1});

    // While the base is still held elsewhere, the spare is passed over and the base stays as it
    // was.
    spare = std::move(next);
    // The spare's list is still shared with `held`, so writing into it would change a snapshot in
    // use.
    std::optional<Snapshot> second =
        SnapshotLine::applied(*first, retitled("c", "C2"), placeOf, nullptr, &spare, &next);
    QVERIFY(second);
    QCOMPARE(titles(second->hollets.at(0).nodes), QStringLiteral("a=T b=B2 c=C2"));
    QCOMPARE(titles(held.hollets.at(0).nodes), QStringLiteral("a=T b=T c=T"));
    QCOMPARE(titles(first->hollets.at(0).nodes), QStringLiteral("a=T b=B2 c=T"));
    // A spare that wasn't taken stays with the caller, nodes and all; one that was taken comes
    // back empty, as the third step shows.
    QVERIFY(!spare.nodes.isEmpty());

    // Once nothing else holds it, the spare is written in place: its stale place brought up to
    // date, the new change laid over it, and no other list touched.
    first = {};
    // The old spare still refers to the first snapshot's list through standsFor. Overwriting it
    // lets go of that too, so the new spare is the list's only holder.
    spare = std::move(next);
    const HolletNode *room = spare.nodes.constData();
    // The spare holds a=T b=B2 c=T and differs from the second snapshot at place 2. That place is
    // brought up to C2, then place 0 becomes A2.
    std::optional<Snapshot> third =
        SnapshotLine::applied(*second, retitled("a", "A2"), placeOf, nullptr, &spare, &next);
    QVERIFY(third);
    // The same address as before the call proves that the list was written in place and not
    // copied.
    QCOMPARE(third->hollets.at(0).nodes.constData(), room);
    QCOMPARE(titles(third->hollets.at(0).nodes), QStringLiteral("a=A2 b=B2 c=C2"));
    QCOMPARE(titles(second->hollets.at(0).nodes), QStringLiteral("a=T b=B2 c=C2"));
    QCOMPARE(titles(held.hollets.at(0).nodes), QStringLiteral("a=T b=T c=T"));
    QVERIFY(spare.nodes.isEmpty());
    QCOMPARE(SnapshotDump::snapshot(*third),
             oldWay(line(titled("a", "A2") + ',' + titled("b", "B2") + ',' + titled("c", "C2"))));

    // A spare that stands for another list, or for another workspace, is not taken; a delta
    // that adds a node leaves no spare behind.
    second = {};
    SnapshotLine::SpareNodes stale = std::move(next);
    // Makes sure that nobody shares the list, so that the refusal below comes from standsFor and
    // not from sharing.
    QVERIFY(stale.nodes.isDetached());
    stale.standsFor = third->hollets.at(0).nodes;
    // Detaching makes a copy with equal nodes at another address. Equal contents aren't enough:
    // the spare has to stand for the very list that the base holds.
    stale.standsFor.detach();
    std::optional<Snapshot> fourth =
        SnapshotLine::applied(*third, retitled("b", "B3"), placeOf, nullptr, &stale, &next);
    QVERIFY(fourth);
    QVERIFY(!stale.nodes.isEmpty());
    QCOMPARE(titles(fourth->hollets.at(0).nodes), QStringLiteral("a=A2 b=B3 c=C2"));
    SnapshotLine::SpareNodes other = std::move(next);
    // The changed nodes are in workspace 0, so a spare that names workspace 1 has to be left
    // alone.
    other.hollet = 1;
    const SnapshotLine::Delta added = SnapshotLine::readDelta(deltaOf(
        {{workspace("w1", nodeText("y")), "", R"(["y","a"])"}, {workspace("w2", ""), "", ""}}));
    std::optional<Snapshot> fifth =
        SnapshotLine::applied(*fourth, added, placeOf, nullptr, &other, &next);
    QVERIFY(fifth);
    QVERIFY(!other.nodes.isEmpty());
    // Adding y shifts the places behind it, so a list of differing places couldn't turn the old
    // list into the new one.
    QVERIFY(next.nodes.isEmpty());
    QCOMPARE(titles(fifth->hollets.at(0).nodes), QStringLiteral("a=A2 y=T b=B3 c=C2"));
}

// Supplies a main() without a GUI application. The moc output is included below because the
// Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestSnapshotLine)
#include "tst_snapshotline.moc"
