// Page, revision and reply records: strict decoding, the texts shown beside them, and the one
// record written back (properties).

#include "core/records.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

#include <functional>

namespace {

// Wraps the fixture in a one-entry list, parses that and takes the entry out again. A
// QJsonDocument holds an object or a list at its top, while many fixtures here are bare values:
// null goes in as [null] and comes back as a JSON null.
QJsonValue parse(const QByteArray &json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson("[" + json + "]", &error);
    // A malformed fixture stops the whole run. Without this the document would be empty, at(0)
    // would give an undefined value, and a row that expects a failure could pass for the wrong
    // reason.
    if (error.error != QJsonParseError::NoError)
        qFatal("bad fixture: %s", json.constData());
    return document.array().at(0);
}

// The expected side of propertiesEncoding(). toObject() turns anything but an object into an empty
// one, so pass objects.
QJsonObject object(const QByteArray &json)
{
    return parse(json).toObject();
}

// Hides T behind one function type, so that decoders with different results fit in one table. The
// decoded value is dropped; what counts is whether the call throws.
template <class T> std::function<void(const QJsonValue &)> as()
{
    return [](const QJsonValue &v) { Wire::decode<T>(v); };
}

// Every result type these records are read as, by name.
const QHash<QString, std::function<void(const QJsonValue &)>> &decoders()
{
    // Built on the first call and then shared, which is why the function can return a reference.
    // In the keys, brackets stand for a list and a trailing question mark for an optional:
    // "[Document]" is QList<Document>, "RevisionInfo?" is std::optional<RevisionInfo>.
    static const QHash<QString, std::function<void(const QJsonValue &)>> table = {
        {QStringLiteral("Document"), as<Document>()},
        {QStringLiteral("[Document]"), as<QList<Document>>()},
        {QStringLiteral("RevisionInfo"), as<RevisionInfo>()},
        {QStringLiteral("[RevisionInfo]"), as<QList<RevisionInfo>>()},
        {QStringLiteral("RevisionInfo?"), as<std::optional<RevisionInfo>>()},
        {QStringLiteral("[ActivityItem]"), as<QList<ActivityItem>>()},
        {QStringLiteral("[ConnectionActivity]"), as<QList<ConnectionActivity>>()},
        {QStringLiteral("HistoryRetention"), as<HistoryRetention>()},
        {QStringLiteral("HistoryRetention?"), as<std::optional<HistoryRetention>>()},
        {QStringLiteral("Created"), as<Created>()},
        {QStringLiteral("ResultOK"), as<ResultOK>()},
        {QStringLiteral("ResultOK?"), as<std::optional<ResultOK>>()},
        {QStringLiteral("Location"), as<Location>()},
        {QStringLiteral("PreviewImage"), as<PreviewImage>()},
        {QStringLiteral("SearchResult"), as<SearchResult>()},
        {QStringLiteral("DocumentProperties"), as<DocumentProperties>()},
        {QStringLiteral("[InlineComment]"), as<QList<InlineComment>>()},
        {QStringLiteral("CommentPage"), as<CommentPage>()},
    };
    return table;
}

// Throws on input that does not decode, and its callers do not catch, so give it valid properties.
// The rows for broken ones go through decoders() instead.
DocumentProperties properties(const QByteArray &json)
{
    return DocumentProperties::decode(parse(json));
}

} // namespace

// Qt Test runs the private slots as tests. A slot named like another plus _data is no test of its
// own: it fills the rows the other one then runs over, so the two names must change together.
class TestRecords : public QObject
{
    Q_OBJECT
private slots:
    void decoding_data();
    void decoding();
    void fieldsLandInTheirMembers();
    void optionalAndListReplies();
    void resultOK_data();
    void resultOK();
    void retentionText_data();
    void retentionText();
    void previewBytes_data();
    void previewBytes();
    void propertiesEncoding_data();
    void propertiesEncoding();
    void propertiesEquality_data();
    void propertiesEquality();
    void inlineComment();
};

// Each row names a key of decoders(), a JSON value and the path at which decoding must fail. Null
// and empty paths differ: a null path means the value decodes, an empty one means it fails at its
// root, before any field is reached.
void TestRecords::decoding_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("failurePath"); // null: decodes
    // QString() is null, which marks the row as one that decodes.
    auto good = [](const char *name, const char *type, const char *json) {
        QTest::newRow(name) << QString::fromLatin1(type) << QByteArray(json) << QString();
    };
    // fromLatin1("") gives an empty text that is not null, so a row with the path "" still counts
    // as a failure.
    auto bad = [](const char *name, const char *type, const char *json, const char *path) {
        QTest::newRow(name) << QString::fromLatin1(type) << QByteArray(json)
                            << QString::fromLatin1(path);
    };
    good("document", "Document", R"({"id":"p","body":"# A","revision":3})");
    // Keys the record does not know are ignored, so the core may send more than is read here.
    good("document extra key", "Document", R"({"id":"p","title":"A","body":"","revision":3})");
    // JSON has a single number type. 7.0 has no fraction and is taken as the integer 7; 7.5 in the
    // next row is refused, not rounded.
    good("document revision 7.0", "Document", R"({"id":"p","body":"","revision":7.0})");
    bad("document revision 7.5", "Document", R"({"id":"p","body":"","revision":7.5})", "revision");
    bad("document revision text", "Document", R"({"id":"p","body":"","revision":"7"})", "revision");
    // A required field fails in the same place whether it is missing, as here, or null, as in the
    // next row.
    bad("document without body", "Document", R"({"id":"p","revision":1})", "body");
    bad("document null id", "Document", R"({"id":null,"body":"","revision":1})", "id");
    // A value of the wrong type as a whole has no field to name, hence the empty path.
    bad("document from null", "Document", "null", "");
    bad("document from list", "Document", "[]", "");
    good(
        "revision", "RevisionInfo",
        R"({"id":"r","body":"b","revision":2,"reason":"Saved","created_at":"2024-05-01T10:00:00Z"})");
    bad("revision without date", "RevisionInfo",
        R"({"id":"r","body":"b","revision":2,"reason":"Saved"})", "created_at");
    // The date "x" is no obstacle: created_at is read as plain text, and optionalAndListReplies()
    // even decodes an empty one. That leaves the number as the one reason to fail.
    bad("revision reason number", "RevisionInfo",
        R"({"id":"r","body":"b","revision":2,"reason":3,"created_at":"x"})", "reason");
    // A limit may be absent or null. Once there is a value it must be an integer, so the text
    // "100" and the number 1.5 both fail.
    good("retention {}", "HistoryRetention", "{}");
    good("retention null limit", "HistoryRetention", R"({"limit":null})");
    good("retention 100", "HistoryRetention", R"({"limit":100})");
    bad("retention text limit", "HistoryRetention", R"({"limit":"100"})", "limit");
    bad("retention fractional limit", "HistoryRetention", R"({"limit":1.5})", "limit");
    bad("retention from null", "HistoryRetention", "null", "");
    good("created", "Created", R"({"id":"x"})");
    bad("created without id", "Created", "{}", "id");
    bad("created number id", "Created", R"({"id":5})", "id");
    good("location", "Location", R"({"path":"/home/u/a.pdf"})");
    bad("location null path", "Location", R"({"path":null})", "path");
    // Decoding takes the data as plain text. Whether it is Base64 is decided later, in
    // imageBytes(), which previewBytes() covers.
    good("preview with data that is not Base64", "PreviewImage",
         R"({"data":"not base64!","mimeType":"image/jpeg"})");
    bad("preview without type", "PreviewImage", R"({"data":""})", "mimeType");
    good("search", "SearchResult", R"({"items":[{"id":"a","title":"A","snippet":"…a…"}]})");
    good("search without matches", "SearchResult", R"({"items":[]})");
    bad("search without items", "SearchResult", "{}", "items");
    bad("search items null", "SearchResult", R"({"items":null})", "items");
    // The index in a path counts from zero, so items[1] is the second entry. The first has an
    // empty snippet and passes: an empty text is not a missing one.
    bad("search item without snippet", "SearchResult",
        R"({"items":[{"id":"a","title":"A","snippet":""},{"id":"b","title":"B"}]})",
        "items[1].snippet");
    // All four properties are optional, so even an empty object is a valid record.
    good("properties {}", "DocumentProperties", "{}");
    good("properties null title", "DocumentProperties", R"({"title":null})");
    good("properties all", "DocumentProperties",
         R"({"title":"A","description":"d","tags":["x"],"aliases":[]})");
    // Left without its closing brace, so that each row can add keys before closing it. resolved is
    // a number here, not a boolean.
    const char *comment = R"({"id":"c","quote":"q","message":"m","actor_name":"Ann",)"
                          R"("actor_kind":"human","revision":7,"resolved":0)";
    // Closes the record and puts it in a list: the tail "}" gives a list with one comment and no
    // current_start. The result is a temporary, but its constData() lives until the end of the
    // call, and good and bad copy the bytes before that.
    auto comments = [&](const char *tail) { return "[" + QByteArray(comment) + tail + "]"; };
    good("comment without current_start", "[InlineComment]", comments("}").constData());
    good("comment null current_start", "[InlineComment]",
         comments(R"(,"current_start":null})").constData());
    good("comment current_start 12", "[InlineComment]",
         comments(R"(,"current_start":12})").constData());
    bad("comment current_start text", "[InlineComment]",
        comments(R"(,"current_start":"12"})").constData(), "[0].current_start");
    bad("comment without message", "[InlineComment]",
        R"([{"id":"c","quote":"q","actor_name":"A","actor_kind":"agent","revision":7,"resolved":0}])",
        "[0].message");
    bad("comment revision 7.5", "[InlineComment]",
        R"([{"id":"c","quote":"q","message":"m","actor_name":"A","actor_kind":"agent",)"
        R"("revision":7.5,"resolved":0}])",
        "[0].revision");
    bad("comment null resolved", "[InlineComment]",
        R"([{"id":"c","quote":"q","message":"m","actor_name":"A","actor_kind":"agent",)"
        R"("revision":7,"resolved":null}])",
        "[0].resolved");
    // next_offset follows the same rule as current_start: absent and null both decode, a number is
    // taken, and a text such as "2" fails.
    good("comment page, last", "CommentPage", R"({"revision":3,"items":[]})");
    good("comment page, null next", "CommentPage",
         R"({"revision":3,"items":[],"next_offset":null})");
    good("comment page, next", "CommentPage",
         ("{\"revision\":3,\"next_offset\":2,\"items\":" + comments("}") + "}").constData());
    bad("comment page without revision", "CommentPage", R"({"items":[]})", "revision");
    // Several fields are missing from this item, but the error names one. The expected path
    // therefore also pins the order of reading: quote is checked before the other missing fields.
    bad("comment page, bad item", "CommentPage", R"({"revision":3,"items":[{"id":"c"}]})",
        "items[0].quote");
    bad("comment page, next as text", "CommentPage",
        R"({"revision":3,"items":[],"next_offset":"2"})", "next_offset");
    bad("properties number in tags", "DocumentProperties", R"({"tags":["a",1]})", "tags[1]");
    bad("properties number title", "DocumentProperties", R"({"title":5})", "title");
    bad("properties tags as text", "DocumentProperties", R"({"tags":"a"})", "tags");
    good("optional revision null", "RevisionInfo?", "null");
    // Optional covers null and nothing else. A broken object still throws instead of being read as
    // no revision.
    bad("optional revision bad", "RevisionInfo?", R"({"id":"r"})", "body");
    good("optional retention null", "HistoryRetention?", "null");
    good("document list empty", "[Document]", "[]");
    // A single object is not taken for a list with one entry.
    bad("document list from object", "[Document]", R"({"id":"p","body":"","revision":1})", "");
    bad("document list null", "[Document]", "null", "");
    // A boolean is not a number, so true does not pass as revision 1.
    bad("document list bad entry", "[Document]",
        R"([{"id":"p","body":"","revision":1},{"id":"q","body":"","revision":true}])",
        "[1].revision");
    // The entry itself is wrong, so the path stops at the index and names no field.
    bad("revision list null entry", "[RevisionInfo]", "[null]", "[0]");
    // An activity list fails as a whole for one broken record.
    const char *item = R"({"id":"a","created_at":"t","actor_name":"You","action":"Saved page",)"
                       R"("outcome":"direct")";
    // Builds a list of two records, a valid one and then one that ends in the given tail; that is
    // why the failing paths start with [1]. The tail "}" leaves the second record without detail
    // and gives "[1].detail". A null path pointer becomes a null QString, which means the list
    // decodes.
    const auto activity = [&](const char *name, const char *tail, const char *path) {
        const QByteArray json = QByteArray("[") + item + R"(,"detail":""},)" + item + tail + "]";
        QTest::newRow(name) << QStringLiteral("[ActivityItem]") << json
                            << (path ? QString::fromLatin1(path) : QString());
    };
    activity("activity, empty detail, optionals",
             R"(,"detail":"","node_id":"n","revision_id":"r","proposal_id":"p"})", nullptr);
    activity("activity, null node", R"(,"detail":"x","node_id":null})", nullptr);
    activity("activity without detail", "}", "[1].detail");
    activity("activity, number as node", R"(,"detail":"","node_id":5})", "[1].node_id");
    // The shared start of the activity rows already holds a valid action, so this row writes out
    // its own record, and the index is 0.
    bad("activity, number as action", "[ActivityItem]",
        R"([{"id":"a","created_at":"t","actor_name":"You","action":1,"outcome":"direct","detail":""}])",
        "[0].action");
    good(
        "connection activity", "[ConnectionActivity]",
        R"([{"id":"c","created_at":"t","connection_name":"A","action":"Paused connection","outcome":"applied"}])");
    bad("connection activity without name", "[ConnectionActivity]",
        R"([{"id":"c","created_at":"t","action":"x","outcome":"applied"}])", "[0].connection_name");
}

// Decodes the row's JSON and compares the outcome with failurePath. Values are not looked at here;
// fieldsLandInTheirMembers() does that.
void TestRecords::decoding()
{
    QFETCH(QString, type);
    QFETCH(QByteArray, json);
    QFETCH(QString, failurePath);
    // For an unknown name value() would return an empty std::function, and calling it throws
    // std::bad_function_call, which the catch below does not handle. This check names the real
    // mistake in the table.
    QVERIFY(decoders().contains(type));
    try {
        decoders().value(type)(parse(json));
        // Reached when nothing was thrown, so a row that gives a path, even an empty one, must
        // fail here.
        QVERIFY2(failurePath.isNull(), "decoded, but should have failed");
    } catch (const WireDecodingError &e) {
        // This has to come before the comparison of paths: a null and an empty QString compare
        // equal, so QCOMPARE alone would let a failure at the root pass in a row that should
        // decode.
        QVERIFY2(!failurePath.isNull(), qPrintable(e.message()));
        QCOMPARE(e.path(), failurePath);
        QVERIFY(!e.message().isEmpty());
        // The message quotes the path in curly quotation marks, as in “items[1].snippet”. At the
        // root there is no path to quote, so an empty one is not looked for.
        if (!failurePath.isEmpty())
            QVERIFY(e.message().contains(QStringLiteral("“%1”").arg(failurePath)));
    }
}

// The table above proves that records decode, not where the values go. Here the fields of a record
// mostly hold different values, so two swapped members would show.
void TestRecords::fieldsLandInTheirMembers()
{
    const Document document =
        Document::decode(parse(R"({"id":"p1","body":"Text","revision":7.0,"title":"ignored"})"));
    QCOMPARE(document.id, QStringLiteral("p1"));
    QCOMPARE(document.body, QStringLiteral("Text"));
    QCOMPARE(document.revision, 7);

    // The date carries a fraction of a second to prove that it stays the text it was and is not
    // parsed and written anew.
    const RevisionInfo revision = RevisionInfo::decode(parse(
        R"({"id":"r1","body":"Old","revision":12,"reason":"Saved","created_at":"2024-05-01T10:00:00.123Z"})"));
    QCOMPARE(revision.id, QStringLiteral("r1"));
    QCOMPARE(revision.body, QStringLiteral("Old"));
    QCOMPARE(revision.revision, 12);
    QCOMPARE(revision.reason, QStringLiteral("Saved"));
    QCOMPARE(revision.created_at, QStringLiteral("2024-05-01T10:00:00.123Z"));
    // The history sheet shows the date as the core wrote it.
    QCOMPARE(revision.historyLine(), QStringLiteral("12 · Saved · 2024-05-01T10:00:00.123Z"));

    QCOMPARE(Created::decode(parse(R"({"id":"c"})")).id, QStringLiteral("c"));
    QCOMPARE(Location::decode(parse(R"({"path":"/a/b.pdf"})")).path, QStringLiteral("/a/b.pdf"));

    // data stays in its encoded form after decoding; turning it into bytes is left to
    // imageBytes().
    const PreviewImage preview =
        PreviewImage::decode(parse(R"({"data":"TWFu","mimeType":"image/jpeg"})"));
    QCOMPARE(preview.data, QStringLiteral("TWFu"));
    QCOMPARE(preview.mimeType, QStringLiteral("image/jpeg"));

    // The ids come as b, then a, so that any sorting on the way would change the result.
    const SearchResult result = SearchResult::decode(parse(
        R"({"items":[{"id":"b","title":"B","snippet":"sb"},{"id":"a","title":"A","snippet":"sa"}]})"));
    QCOMPARE(result.items.size(), 2);
    // The core's order, not sorted.
    QCOMPARE(result.items.at(0).id, QStringLiteral("b"));
    QCOMPARE(result.items.at(0).title, QStringLiteral("B"));
    QCOMPARE(result.items.at(0).snippet, QStringLiteral("sb"));
    QCOMPARE(result.items.at(1).id, QStringLiteral("a"));

    // The tags b, a, b show that a list keeps both its order and its duplicates.
    const DocumentProperties all =
        properties(R"({"title":"T","description":"D","tags":["b","a","b"],"aliases":["x"]})");
    QCOMPARE(all.title, QStringLiteral("T"));
    QCOMPARE(all.description, QStringLiteral("D"));
    QCOMPARE(all.tags,
             (QList<QString>{QStringLiteral("b"), QStringLiteral("a"), QStringLiteral("b")}));
    QCOMPARE(all.aliases, QList<QString>{QStringLiteral("x")});
    // Absent and empty are kept apart: {} leaves all four members without a value, while "" and []
    // below give members that hold an empty value.
    const DocumentProperties none = properties("{}");
    QVERIFY(!none.title && !none.description && !none.tags && !none.aliases);
    const DocumentProperties empty = properties(R"({"title":"","tags":[]})");
    // An optional without a value is unequal to any text, so this comparison also proves that the
    // title is present.
    QCOMPARE(empty.title, QString(""));
    QVERIFY(empty.tags && empty.tags->isEmpty());
}

void TestRecords::optionalAndListReplies()
{
    // Absence can lie on two levels. A null reply gives no record at all, while {} read as an
    // optional retention, at the end of this test, gives a record whose limit is absent.
    QVERIFY(!Wire::decode<std::optional<RevisionInfo>>(parse("null")));
    const auto some = Wire::decode<std::optional<RevisionInfo>>(
        parse(R"({"id":"r","body":"","revision":1,"reason":"","created_at":""})"));
    QVERIFY(some && some->id == u"r");
    // The ids are out of order on purpose: the list must come back in the order of the reply.
    const QList<Document> moved = Wire::decode<QList<Document>>(
        parse(R"([{"id":"b","body":"","revision":4},{"id":"a","body":"","revision":2}])"));
    QCOMPARE(moved.size(), 2);
    QCOMPARE(moved.at(0).id, QStringLiteral("b"));
    QCOMPARE(moved.at(1).revision, 2);
    const auto retention = Wire::decode<std::optional<HistoryRetention>>(parse("{}"));
    QVERIFY(retention && !retention->limit);
}

// ResultOK says that a reply came, whatever it holds, so any JSON value decodes. Read as an
// optional, null alone means absent; 0, false and [] look empty but still count as present.
void TestRecords::resultOK_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<bool>("optionalPresent");
    QTest::newRow("null") << QByteArray("null") << false;
    QTest::newRow("{}") << QByteArray("{}") << true;
    QTest::newRow("[]") << QByteArray("[]") << true;
    QTest::newRow("\"ok\"") << QByteArray("\"ok\"") << true;
    QTest::newRow("0") << QByteArray("0") << true;
    QTest::newRow("true") << QByteArray("true") << true;
    QTest::newRow("false") << QByteArray("false") << true;
    QTest::newRow("object with anything") << QByteArray(R"({"ok":null,"x":[1]})") << true;
}

void TestRecords::resultOK()
{
    QFETCH(QByteArray, json);
    QFETCH(bool, optionalPresent);
    // The result is not used. An exception here would leave the test function and make the row
    // fail.
    Wire::decode<ResultOK>(parse(json)); // never throws
    QCOMPARE(Wire::decode<std::optional<ResultOK>>(parse(json)).has_value(), optionalPresent);
}

// statusText() has two forms: one without a limit, the same for an absent and a null one, and one
// that names the number.
void TestRecords::retentionText_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("text");
    QTest::newRow("{}") << QByteArray("{}") << QStringLiteral("Currently keeping all history");
    QTest::newRow("null") << QByteArray(R"({"limit":null})")
                          << QStringLiteral("Currently keeping all history");
    QTest::newRow("100") << QByteArray(R"({"limit":100})")
                         << QStringLiteral("Currently keeping 100 checkpoints per document");
    // The number must appear as plain digits, 12000 and not 12,000, whatever the locale would do.
    QTest::newRow("no grouping") << QByteArray(R"({"limit":12000})")
                                 << QStringLiteral(
                                        "Currently keeping 12000 checkpoints per document");
}

void TestRecords::retentionText()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, text);
    QCOMPARE(HistoryRetention::decode(parse(json)).statusText(), text);
}

// imageBytes() gives bytes for well-formed Base64 and nothing at all otherwise; it never hands out
// a part of the data.
void TestRecords::previewBytes_data()
{
    QTest::addColumn<QString>("data");
    QTest::addColumn<bool>("shown");
    QTest::newRow("Base64") << QStringLiteral("/9j/4AAQ") << true;
    // By default QByteArray::fromBase64 skips characters outside the alphabet and would still give
    // bytes for this text. The rows with a line break make sure that such leniency does not come
    // in.
    QTest::newRow("line break") << QStringLiteral("/9j/\n4AAQ") << false;
    QTest::newRow("trailing line break") << QStringLiteral("/9j/4AAQ\n") << false;
    QTest::newRow("not Base64") << QStringLiteral("not base64!") << false;
    // Six characters are not a whole number of groups of four. Without the two padding signs the
    // text is refused.
    QTest::newRow("missing padding") << QStringLiteral("/9j/4A") << false;
}

void TestRecords::previewBytes()
{
    QFETCH(QString, data);
    QFETCH(bool, shown);
    const PreviewImage preview{data, QStringLiteral("image/jpeg")};
    const std::optional<QByteArray> bytes = preview.imageBytes();
    // Must come first: when it fails, the test function returns, so the optional is not
    // dereferenced while empty. The eight characters /9j/4AAQ give six bytes, three for each group
    // of four.
    QCOMPARE(bytes.has_value(), shown);
    if (shown)
        QCOMPARE(*bytes, QByteArray::fromHex("ffd8ffe00010"));
}

// Each row gives a JSON input and the exact compact text expected after decoding and encoding it.
// What has no value is left out of the output, while an empty text or list is written.
void TestRecords::propertiesEncoding_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QByteArray>("encoded");
    QTest::newRow("{}") << QByteArray("{}") << QByteArray("{}");
    QTest::newRow("nulls are left out")
        << QByteArray(R"({"title":null,"description":null,"tags":null,"aliases":null})")
        << QByteArray("{}");
    // The keys change places because QJsonObject keeps them sorted: tags comes before title,
    // whatever the input order. The entries within a list stay where they were.
    QTest::newRow("title and tags") << QByteArray(R"({"title":"A","tags":["x","y"]})")
                                    << QByteArray(R"({"tags":["x","y"],"title":"A"})");
    QTest::newRow("empty tags kept")
        << QByteArray(R"({"tags":[]})") << QByteArray(R"({"tags":[]})");
    QTest::newRow("empty title kept")
        << QByteArray(R"({"title":""})") << QByteArray(R"({"title":""})");
    QTest::newRow("all four, order of lists kept")
        << QByteArray(R"({"aliases":["z","a"],"description":"d","tags":["b","a"],"title":"T"})")
        << QByteArray(R"({"aliases":["z","a"],"description":"d","tags":["b","a"],"title":"T"})");
    // A round trip is not lossless. Keys that DocumentProperties does not know are gone after
    // encoding.
    QTest::newRow("unknown key dropped")
        << QByteArray(R"({"owner":"x","title":"A"})") << QByteArray(R"({"title":"A"})");
}

void TestRecords::propertiesEncoding()
{
    QFETCH(QByteArray, json);
    QFETCH(QByteArray, encoded);
    const DocumentProperties value = properties(json);
    const QJsonObject out = value.encode();
    // Keys in Qt's order; their order carries no meaning.
    QCOMPARE(QJsonDocument(out).toJson(QJsonDocument::Compact), encoded);
    // Compares values where the check above compares bytes. If this one holds and the other fails,
    // the difference lies in the way the JSON is written.
    QCOMPARE(out, object(encoded));
    // Decoding the output gives an equal value.
    QVERIFY(DocumentProperties::decode(out) == value);
}

// Pairs of properties and whether they count as equal. Absent differs from empty, lists compare
// entry by entry in order, and texts compare by canonical equivalence but with regard to case.
void TestRecords::propertiesEquality_data()
{
    QTest::addColumn<QByteArray>("a");
    QTest::addColumn<QByteArray>("b");
    QTest::addColumn<bool>("equal");
    auto row = [](const char *name, const char *a, const char *b, bool equal) {
        QTest::newRow(name) << QByteArray(a) << QByteArray(b) << equal;
    };
    row("both empty", "{}", "{}", true);
    row("absent tags vs empty tags", "{}", R"({"tags":[]})", false);
    row("absent aliases vs empty aliases", "{}", R"({"aliases":[]})", false);
    row("absent title vs empty title", "{}", R"({"title":""})", false);
    row("null is absent", R"({"title":null})", "{}", true);
    row("same tags", R"({"tags":["a","b"]})", R"({"tags":["a","b"]})", true);
    row("same tags in another order", R"({"tags":["a","b"]})", R"({"tags":["b","a"]})", false);
    row("one tag more", R"({"tags":["a"]})", R"({"tags":["a","a"]})", false);
    // The first title ends in the single character U+00E9, the second in e followed by the
    // combining accent U+0301. They differ in length and code units, yet NFC makes them the same.
    // The doubled backslashes leave the escapes for the JSON parser to resolve.
    row("NFC-equivalent titles", "{\"title\":\"Caf\\u00e9\"}", "{\"title\":\"Cafe\\u0301\"}", true);
    row("NFC-equivalent tags", "{\"tags\":[\"\\u00c5\"]}", "{\"tags\":[\"A\\u030a\"]}", true);
    // U+212B, the angstrom sign, becomes U+00C5 under NFC, so even two single characters with
    // different codes can be equal.
    row("NFC-equivalent descriptions", "{\"description\":\"\\u212b\"}",
        "{\"description\":\"\\u00c5\"}", true);
    row("different description", R"({"description":"a"})", R"({"description":"b"})", false);
    row("tags are not aliases", R"({"tags":["a"]})", R"({"aliases":["a"]})", false);
    row("case matters", R"({"title":"a"})", R"({"title":"A"})", false);
}

void TestRecords::propertiesEquality()
{
    QFETCH(QByteArray, a);
    QFETCH(QByteArray, b);
    QFETCH(bool, equal);
    // Asked in both directions, so that a comparison which looks at one side's values alone would
    // be caught, and through != as well, which must be the exact opposite.
    QCOMPARE(properties(a) == properties(b), equal);
    QCOMPARE(properties(b) == properties(a), equal);
    QCOMPARE(properties(a) != properties(b), !equal);
}

void TestRecords::inlineComment()
{
    // Open at the end like the start used in decoding_data(): each record below adds its own end
    // and otherwise has the same values.
    const QByteArray base = R"({"id":"c1","quote":"the passage","message":"Why?",)"
                            R"("actor_name":"Ann","actor_kind":"agent","revision":4,"resolved":2)";
    const InlineComment withNull = InlineComment::decode(parse(base + R"(,"current_start":null})"));
    const InlineComment absent = InlineComment::decode(parse(base + "}"));
    const InlineComment placed = InlineComment::decode(parse(base + R"(,"current_start":9})"));
    // After decoding, a null and an absent current_start cannot be told apart; both are
    // std::nullopt, and the records are equal.
    QCOMPARE(withNull.current_start, std::nullopt);
    QVERIFY(withNull == absent);
    QCOMPARE(placed.current_start, std::optional<qint64>(9));
    QVERIFY(!(placed == absent));
    QVERIFY(placed.isResolved()); // 2 counts as resolved, like 1
    QVERIFY(placed.isAgent());
    QCOMPARE(placed.quote, QStringLiteral("the passage"));
    QCOMPARE(placed.revision, 4);

    // Equality covers every field, the ones the editor never reads included.
    const QList<QByteArray> changed = {
        R"({"id":"c1","quote":"the passage","message":"Why not?","actor_name":"Ann",)"
        R"("actor_kind":"agent","revision":4,"resolved":2})",
        R"({"id":"c1","quote":"the passage","message":"Why?","actor_name":"Bo",)"
        R"("actor_kind":"agent","revision":4,"resolved":2})",
        R"({"id":"c1","quote":"the passage","message":"Why?","actor_name":"Ann",)"
        R"("actor_kind":"human","revision":4,"resolved":2})",
        R"({"id":"c1","quote":"the passage","message":"Why?","actor_name":"Ann",)"
        R"("actor_kind":"agent","revision":4,"resolved":1})",
    };
    // Each of these differs from absent in one field: message, actor_name, actor_kind, then
    // resolved. The last holds 1 against 2, so two comments that are both resolved can still be
    // unequal.
    for (const QByteArray &json : changed)
        QVERIFY2(!(InlineComment::decode(parse(json)) == absent), json.constData());
    // isAgent() matches the exact text "agent". Another case, another kind or an empty text all
    // mean that it is not an agent.
    for (const char *kind : {"human", "owner", "Agent", ""}) {
        InlineComment c = absent;
        c.actor_kind = QString::fromLatin1(kind);
        QVERIFY2(!c.isAgent(), kind);
    }
}

// Runs the tests without an application object, as nothing here needs an event loop. The moc file
// included after it holds the meta-object code of a class declared in a .cpp; without it the
// program does not link.
QTEST_APPLESS_MAIN(TestRecords)
#include "tst_records.moc"
