// The decoding rules every record shares, and the text rules records compare with.

#include "core/text.h"
#include "core/wire.h"

#include <QJsonDocument>
#include <QTest>

namespace {

// A one-field record, so that each rule is seen through a field, as the records use it.
template <class T> struct One
{
    // Value-initialised, so a number starts at 0 and a flag at false before anything is decoded.
    T value{};
    static One decode(const QJsonValue &v)
    {
        // The field's type follows from the member pointer, so this one table serves every T the
        // tests use.
        static constexpr std::array fields{Wire::field<&One::value>(u"value")};
        return Wire::decodeFields(v, fields);
    }
};

// The same field read with the lookup helpers, which must apply the same rules.
template <class T> struct OneByLookup
{
    T value{};
    static OneByLookup decode(const QJsonValue &v)
    {
        const QJsonObject o = Wire::object(v);
        // The branch has to be chosen at compile time: T::value_type doesn't exist for a type such
        // as qint64, and the optional helper wants the inner type, QString for
        // std::optional<QString>.
        if constexpr (Wire::isOptional<T>)
            return {Wire::optional<typename T::value_type>(o, u"value")};
        else
            return {Wire::required<T>(o, u"value")};
    }
};

// QJsonDocument takes a list or an object at the top level, so the text is wrapped in a list and
// taken out again: null is parsed as [null] and element 0 is returned. Broken JSON is a mistake in
// the test's own table, so it ends the program.
QJsonValue parse(const QByteArray &json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson("[" + json + "]", &error);
    if (error.error != QJsonParseError::NoError)
        qFatal("bad fixture: %s", json.constData());
    return document.array().at(0);
}

// The failure's path ("" for the value itself), or none when the value decodes.
template <class T> std::optional<QString> failurePath(const QByteArray &json, T *out = nullptr)
{
    try {
        const T decoded = Wire::decode<T>(parse(json));
        // Written only after decoding succeeded; on failure the caller's value stays as it was.
        if (out)
            *out = decoded;
        return std::nullopt;
    } catch (const WireDecodingError &e) {
        // An error without a description comes back as this marker, which is no real path, so a
        // test that expects "value" fails on it.
        if (e.message().isEmpty() || e.problem().isEmpty())
            return QStringLiteral("(empty description)");
        return e.path().isNull() ? QStringLiteral("") : e.path();
    }
}

} // namespace

// Qt Test runs a function once for each row its _data function adds. The same rows go through the
// field table, the lookup helpers and, for integers, bare values, so a rule changed in one way of
// reading must be changed in the others too.
class TestWire : public QObject
{
    Q_OBJECT
private slots:
    void integers_data();
    void integers();
    void otherTypes_data();
    void otherTypes();
    void listsKeepOrderAndNameTheBadElement();
    void errorSentenceNamesThePath();
    void strictBase64_data();
    void strictBase64();
    void base64AllBytes();
    void sameText_data();
    void sameText();
    void capitalized_data();
    void capitalized();
};

void TestWire::integers_data()
{
    // The expected number counts only in rows that decode; the others carry 0 as a filler.
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<bool>("decodes");
    QTest::addColumn<qint64>("expected");
    const qint64 max = std::numeric_limits<qint64>::max();
    const qint64 min = std::numeric_limits<qint64>::min();
    QTest::newRow("7") << QByteArray(R"({"value":7})") << true << qint64(7);
    // The value decides, not its spelling: 7.0 and 1e2 are whole numbers and decode, 7.5 is not
    // and fails.
    QTest::newRow("7.0") << QByteArray(R"({"value":7.0})") << true << qint64(7);
    QTest::newRow("7.5") << QByteArray(R"({"value":7.5})") << false << qint64(0);
    QTest::newRow("-0") << QByteArray(R"({"value":-0})") << true << qint64(0);
    QTest::newRow("1e2") << QByteArray(R"({"value":1e2})") << true << qint64(100);
    QTest::newRow("negative") << QByteArray(R"({"value":-42})") << true << qint64(-42);
    // The first whole number a double can't hold: it would round to 9007199254740992, so this row
    // fails if the value passes through a double on its way.
    QTest::newRow("2^53+1 exact") << QByteArray(R"({"value":9007199254740993})") << true
                                  << qint64(9007199254740993);
    QTest::newRow("int64 max") << QByteArray(R"({"value":9223372036854775807})") << true << max;
    QTest::newRow("int64 min") << QByteArray(R"({"value":-9223372036854775808})") << true << min;
    // One past the maximum. Converted to a double, the int64 maximum itself rounds up to 2^63, so
    // a range check made in doubles has to exclude that bound to refuse this row.
    QTest::newRow("2^63") << QByteArray(R"({"value":9223372036854775808})") << false << qint64(0);
    QTest::newRow("1e300") << QByteArray(R"({"value":1e300})") << false << qint64(0);
    QTest::newRow("text") << QByteArray(R"({"value":"7"})") << false << qint64(0);
    QTest::newRow("boolean") << QByteArray(R"({"value":true})") << false << qint64(0);
    QTest::newRow("null") << QByteArray(R"({"value":null})") << false << qint64(0);
    QTest::newRow("missing") << QByteArray(R"({})") << false << qint64(0);
}

void TestWire::integers()
{
    QFETCH(QByteArray, json);
    QFETCH(bool, decodes);
    QFETCH(qint64, expected);
    One<qint64> one;
    const std::optional<QString> path = failurePath(json, &one);
    if (decodes) {
        QVERIFY2(!path, qPrintable(path.value_or(QString())));
        QCOMPARE(one.value, expected);
    } else {
        // A missing field is reported under its name just like one of the wrong type.
        QCOMPARE(path, QStringLiteral("value"));
    }
    // A flag is any integer: the same rule.
    QCOMPARE(!failurePath<One<Wire::Flag>>(json), decodes);
    // Compares the paths, so the helpers must fail in the same place and not merely fail too.
    QCOMPARE(failurePath<OneByLookup<qint64>>(json), path);
    // The same rule for a bare value (a list element or a whole reply) as for a field.
    const QJsonValue bare = parse(json).toObject().value(QLatin1String("value"));
    try {
        // A row that should fail must throw here. If it decodes instead, one of these two checks
        // stops it, and the handler below catches the opposite case, a good row that throws.
        QCOMPARE(Wire::decode<qint64>(bare), expected);
        QVERIFY(decodes);
    } catch (const WireDecodingError &) {
        QVERIFY(!decodes);
    }
}

void TestWire::otherTypes_data()
{
    // Rows are made at run time but a record's type is fixed at compile time, so each row carries
    // a type name that otherTypes() turns into a template argument.
    QTest::addColumn<QString>("type");
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<bool>("decodes");
    auto row = [](const char *name, const char *type, const char *json, bool decodes) {
        QTest::newRow(name) << QString::fromLatin1(type) << QByteArray(json) << decodes;
    };
    row("boolean true", "bool", R"({"value":true})", true);
    row("boolean false", "bool", R"({"value":false})", true);
    // A boolean must be true or false in the JSON. Wire::Flag is the type that takes 0 and 1, and
    // it refuses true in turn.
    row("boolean as 1", "bool", R"({"value":1})", false);
    row("boolean as 0", "bool", R"({"value":0})", false);
    row("boolean as text", "bool", R"({"value":"true"})", false);
    row("real 1.5", "real", R"({"value":1.5})", true);
    // JSON has a single number type, so a whole number is a valid real.
    row("real whole", "real", R"({"value":1})", true);
    row("real as text", "real", R"({"value":"1"})", false);
    row("text", "text", R"({"value":"x"})", true);
    row("empty text", "text", R"({"value":""})", true);
    row("text as number", "text", R"({"value":1})", false);
    row("text null", "text", R"({"value":null})", false);
    row("optional missing", "optional", R"({})", true);
    row("optional null", "optional", R"({"value":null})", true);
    // Optional excuses only a missing or null field; a value of the wrong type still fails.
    row("optional wrong type", "optional", R"({"value":3})", false);
    row("unknown key ignored", "text", R"({"other":1,"value":"x","more":[null]})", true);
    row("list of text", "list", R"({"value":["a","b"]})", true);
    row("empty list", "list", R"({"value":[]})", true);
    row("list as object", "list", R"({"value":{}})", false);
    row("list null", "list", R"({"value":null})", false);
    // Here the value itself is wrong, before any field is looked up.
    row("not an object", "text", R"(["value"])", false);
    row("top-level null", "text", R"(null)", false);
}

void TestWire::otherTypes()
{
    QFETCH(QString, type);
    QFETCH(QByteArray, json);
    QFETCH(bool, decodes);
    std::optional<QString> path, byLookup;
    if (type == u"bool") {
        path = failurePath<One<bool>>(json);
        byLookup = failurePath<OneByLookup<bool>>(json);
    } else if (type == u"real") {
        path = failurePath<One<double>>(json);
        byLookup = failurePath<OneByLookup<double>>(json);
    } else if (type == u"text") {
        path = failurePath<One<QString>>(json);
        byLookup = failurePath<OneByLookup<QString>>(json);
    } else if (type == u"optional") {
        path = failurePath<One<std::optional<QString>>>(json);
        byLookup = failurePath<OneByLookup<std::optional<QString>>>(json);
    } else {
        // The last branch takes whatever name wasn't matched above, so a new type name needs its
        // own branch before it.
        path = failurePath<One<QList<QString>>>(json);
        byLookup = failurePath<OneByLookup<QList<QString>>>(json);
    }
    QCOMPARE(!path, decodes);
    // Equal when both decoded, or when both failed at the same path.
    QCOMPARE(byLookup, path);
}

void TestWire::listsKeepOrderAndNameTheBadElement()
{
    One<QList<QString>> one;
    // The repeated "b" out of alphabetical order shows that the list is neither sorted nor
    // stripped of duplicates.
    QVERIFY(!failurePath(R"({"value":["b","a","b"]})", &one));
    QCOMPARE(one.value,
             (QList<QString>{QStringLiteral("b"), QStringLiteral("a"), QStringLiteral("b")}));
    // Positions count from 0, so the third element is [2]. When the list is the whole value, as in
    // the next check, the path starts with the bracket.
    QCOMPARE(failurePath<One<QList<QString>>>(R"({"value":["a","b",3]})"),
             QStringLiteral("value[2]"));
    QCOMPARE(failurePath<QList<One<QString>>>(R"([{"value":"a"},{"value":null}])"),
             QStringLiteral("[1].value"));
}

// Caught as DecodingError here and as WireDecodingError in failurePath(), so what Wire::decode
// throws has to match both.
void TestWire::errorSentenceNamesThePath()
{
    try {
        // The second element's field is the first to fail, and the path is put together from all
        // three levels: the outer field, the position and the inner field.
        Wire::decode<One<QList<One<bool>>>>(parse(R"({"value":[{"value":true},{"value":1}]})"));
        QFAIL("decoded");
    } catch (const DecodingError &e) {
        QCOMPARE(e.message(),
                 QStringLiteral("The core’s reply couldn’t be read: “value[1].value” is a number, "
                                "not a boolean."));
    }
    try {
        // The value itself is at fault, so there is no path to quote and the sentence says "it"
        // instead.
        Wire::decode<One<QString>>(parse("[]"));
        QFAIL("decoded");
    } catch (const DecodingError &e) {
        QCOMPARE(e.message(), QStringLiteral("The core’s reply couldn’t be read: it is a list, "
                                             "not an object."));
    }
}

void TestWire::strictBase64_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QByteArray>("bytes");
    auto row = [](const char *name, const char *text, bool valid, QByteArray bytes = {}) {
        QTest::newRow(name) << QString::fromLatin1(text) << valid << bytes;
    };
    // Empty text is valid and gives zero bytes, which must stay distinct from a refusal, where no
    // value is returned.
    row("empty", "", true, "");
    row("three bytes", "TWFu", true, "Man");
    row("one padding", "TWE=", true, "Ma");
    // One byte has 8 bits and two characters carry 12, so "M" takes "TQ" and two padding signs to
    // fill the group of four.
    row("two padding", "TQ==", true, "M");
    row("two groups", "TWFuTWFu", true, "ManMan");
    // The characters with values 62 and 63, in turn, give the bits of fb ff bf. The URL alphabet
    // writes the same two as "-" and "_", which a later row refuses.
    row("plus and slash", "+/+/", true, QByteArray::fromHex("fbffbf"));
    // A lenient decoder skips line breaks and spaces; these rows require that they be refused,
    // even between complete groups.
    row("trailing newline", "TWFu\n", false);
    row("inner newline", "TW\nFu", false);
    row("CRLF between groups", "TWFu\r\nTWFu", false);
    row("space", "TW Fu", false);
    row("missing padding", "TQ", false);
    row("short padding", "TQ=", false);
    // A single character holds 6 bits, less than one byte, so no amount of padding makes it valid.
    row("three padding", "T===", false);
    row("only padding", "====", false);
    // Eight characters long, so a check of the length alone would let it through.
    row("padding inside", "TW=uTWFu", false);
    row("URL alphabet", "-_-_", false);
    row("not Base64", "not base64!", false);
}

void TestWire::strictBase64()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QFETCH(QByteArray, bytes);
    const std::optional<QByteArray> decoded = Wire::strictBase64(text);
    QCOMPARE(decoded.has_value(), valid);
    // A refused text has no value, and reading an empty optional is undefined behaviour.
    if (valid)
        QCOMPARE(*decoded, bytes);
}

void TestWire::base64AllBytes()
{
    QByteArray all;
    for (int i = 0; i < 256; ++i)
        all.append(char(i));
    // Lengths 0 to 6 meet each remainder of division by 3, and so each amount of padding, at least
    // twice. Taken from the end, the bytes are high ones: length 2 is fe ff, written "/v8=".
    for (int length = 0; length <= 6; ++length) {
        const QByteArray part = all.right(length);
        QCOMPARE(Wire::strictBase64(QString::fromLatin1(part.toBase64())), part);
    }
    QCOMPARE(Wire::strictBase64(QString::fromLatin1(all.toBase64())), all);
}

// Texts are the same when they are canonically equivalent in Unicode: "é" as one character equals
// "e" with a combining accent. Case and accents still count.
void TestWire::sameText_data()
{
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<bool>("same");
    QTest::newRow("equal") << QStringLiteral("ready") << QStringLiteral("ready") << true;
    QTest::newRow("different") << QStringLiteral("ready") << QStringLiteral("Ready") << false;
    QTest::newRow("composed and decomposed")
        << QStringLiteral("Caf\u00e9") << QStringLiteral("Cafe\u0301") << true;
    QTest::newRow("angstrom sign") << QStringLiteral("\u212b") << QStringLiteral("\u00c5") << true;
    QTest::newRow("kelvin sign and K") << QStringLiteral("\u212a") << QStringLiteral("K") << true;
    QTest::newRow("accent is not nothing")
        << QStringLiteral("Cafe") << QStringLiteral("Cafe\u0301") << false;
    // The "fi" ligature equals the two letters only under compatibility normalisation, so the
    // comparison must not use that form.
    QTest::newRow("compatibility is not canonical")
        << QStringLiteral("\ufb01") << QStringLiteral("fi") << false;
    QTest::newRow("empty") << QString() << QStringLiteral("") << true;
}

void TestWire::sameText()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(bool, same);
    QCOMPARE(Text::same(a, b), same);
    // The order of the arguments must not matter.
    QCOMPARE(Text::same(b, a), same);
    // Lists: element by element, in order.
    QCOMPARE(
        Text::same(QList<QString>{QStringLiteral("x"), a}, QList<QString>{QStringLiteral("x"), b}),
        same);
    QCOMPARE(Text::same(std::optional<QString>(a), std::optional<QString>(b)), same);
}

void TestWire::capitalized_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    QTest::newRow("one word") << QStringLiteral("processing") << QStringLiteral("Processing");
    QTest::newRow("two words") << QStringLiteral("in progress") << QStringLiteral("In Progress");
    // The rest of a word is lowered, not just its first letter raised.
    QTest::newRow("upper case") << QStringLiteral("FAILED") << QStringLiteral("Failed");
    QTest::newRow("mixed") << QStringLiteral("mIxEd case") << QStringLiteral("Mixed Case");
    // Tabs and line breaks start a new word as spaces do, and all white space comes through as it
    // was, double spaces included.
    QTest::newRow("spaces kept") << QStringLiteral(" two  words\tand\nlines")
                                 << QStringLiteral(" Two  Words\tAnd\nLines");
    QTest::newRow("underscore is not a space")
        << QStringLiteral("needs_review") << QStringLiteral("Needs_review");
    QTest::newRow("non-ASCII") << QStringLiteral("über ÉTAT") << QStringLiteral("Über État");
    // This letter has three forms: U+01C6 lower, U+01C4 upper and U+01C5 title. Both the lower and
    // the upper form must become the title form at the start of a word.
    QTest::newRow("title case, not upper case")
        << QStringLiteral("\u01C6emal \u01C4") << QStringLiteral("\u01C5emal \u01C5");
    // U+10428 takes two UTF-16 units in a QString, so the text has to be walked by code point; a
    // single unit has no capital form.
    QTest::newRow("outside BMP") << QStringLiteral("\U00010428x") << QStringLiteral("\U00010400x");
    QTest::newRow("empty") << QString() << QString();
}

void TestWire::capitalized()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(Text::capitalized(text), expected);
}

// No application object is created, so tests added here can't rely on an event loop.
QTEST_APPLESS_MAIN(TestWire)
#include "tst_wire.moc"
