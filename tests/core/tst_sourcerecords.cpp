// The records of a page's further properties and of its sources: strict decoding.

#include "core/sourcerecords.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

#include <functional>

namespace {

// Wraps the text in brackets before parsing, so a bare value such as null becomes the single
// element of an array, which is then handed back. Empty text gives an empty array and so an
// undefined value.
QJsonValue parse(const QByteArray &json)
{
    const QJsonDocument document = QJsonDocument::fromJson("[" + json + "]");
    // Aborts the whole run, so a typing mistake in a fixture can't pass for the decoding error
    // that a row expects.
    if (!document.isArray())
        qFatal("bad fixture: %s", json.constData());
    return document.array().at(0);
}

// Hides T behind one common signature so that decoders of different types fit in one table. The
// decoded value is dropped: callers learn only whether decoding threw.
template <class T> std::function<void(const QJsonValue &)> as()
{
    return [](const QJsonValue &v) { Wire::decode<T>(v); };
}

} // namespace

class SourceRecordsTest : public QObject
{
    Q_OBJECT
private slots:
    // Feeds decodes(), which runs once per row. The type text must match a key of the decoder
    // table there.
    void decodes_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("error"); // empty: decodes
        const auto row = [](const char *name, const char *type, const char *json,
                            const char *error = "") {
            // The expected messages contain curly quotes, which are not Latin-1, so they are read
            // as UTF-8.
            QTest::newRow(name) << QString::fromLatin1(type) << QByteArray(json)
                                << QString::fromUtf8(error);
        };
        row("details", "PropertyDetails", R"({"error":null,"other":[{"key":"a","value":"b"}]})");
        row("details without other", "PropertyDetails", R"({"error":"Bad."})",
            "“other” is missing");
        row("details entry without value", "PropertyDetails", R"({"other":[{"key":"a"}]})",
            "“other[0].value” is missing");
        row("candidates", "SourceCandidates",
            R"({"items":[{"id":"a","title":"A","kind":"page","status":"ready","hasChildren":false}],"next_offset":null})");
        row("hasChildren as a number", "SourceCandidates",
            R"({"items":[{"id":"a","title":"A","kind":"page","status":"ready","hasChildren":1}]})",
            "“items[0].hasChildren” is a number, not a boolean");
        row("candidate without status", "SourceCandidates",
            R"({"items":[{"id":"a","title":"A","kind":"page","hasChildren":true}]})",
            "“items[0].status” is missing");
        row("status", "SourceStatus",
            R"({"document_id":"p","title":"P","status":"checked","sources":[{"document_id":"s","title":"S","status":"changed","current":{"document_id":"s","revision":2,"content_hash":"x"},"checked_by":"owner"}]})");
        // The expected path shows how errors name nested values: list positions count from zero
        // and object members follow a dot, down to the first source's current evidence.
        row("incomplete evidence", "SourceStatus",
            R"({"document_id":"p","title":"P","status":"c","sources":[{"document_id":"s","title":"S","status":"c","current":{"content_hash":"x"}}]})",
            "“sources[0].current.document_id” is missing");
        // Only the quoted name is expected, so the wording after it is left open.
        row("status with a fractional revision", "SourceStatus",
            R"({"document_id":"p","revision":2.5,"title":"P","status":"c","sources":[]})",
            "“revision”");
        row("source without title", "SourceStatus",
            R"({"document_id":"p","title":"P","status":"c","sources":[{"document_id":"s","status":"c"}]})",
            "“sources[0].title” is missing");
        row("evidence not an object", "SourceStatus",
            R"({"document_id":"p","title":"P","status":"c","sources":[{"document_id":"s","title":"S","status":"c","baseline":[]}]})",
            "“sources[0].baseline” is a list, not an object");
        row("null status", "SourceStatus?", "null");
    }
    void decodes()
    {
        QFETCH(QString, type);
        QFETCH(QByteArray, json);
        QFETCH(QString, error);
        // Built once and shared by all rows. A type absent from this table yields an empty
        // function, and calling that throws std::bad_function_call, which the handler below
        // doesn't catch.
        static const QHash<QString, std::function<void(const QJsonValue &)>> decoders{
            {"PropertyDetails", as<PropertyDetails>()},
            {"SourceCandidates", as<SourceCandidates>()},
            {"SourceStatus", as<SourceStatus>()},
            {"SourceStatus?", as<std::optional<SourceStatus>>()},
        };
        QString thrown;
        try {
            decoders.value(type)(parse(json));
        } catch (const DecodingError &e) {
            thrown = e.message();
        }
        // The expected text need only be part of the message. If nothing was thrown, thrown is
        // still empty and can't contain it, so a row that wrongly decodes fails too.
        if (error.isEmpty())
            QVERIFY2(thrown.isEmpty(), qPrintable(thrown));
        else
            QVERIFY2(thrown.contains(error), qPrintable(thrown));
    }

    // Checks the decoded values themselves, which decodes() throws away.
    void keepsWhatTheViewsRead()
    {
        const PropertyDetails details = PropertyDetails::decode(
            parse(R"({"other":[{"key":"b","value":"2"},{"key":"a","value":"1"}]})"));
        QCOMPARE(details.error, std::nullopt);
        // List comparison depends on order, so "b" before "a" proves that entries keep their order
        // from the JSON and aren't sorted by key.
        QCOMPARE(details.other, (QList<PropertyDetails::Entry>{{"b", "2"}, {"a", "1"}}));

        const SourceCandidates page = SourceCandidates::decode(parse(
            R"({"items":[{"id":"a","title":"A","kind":"folder","status":"missing","hasChildren":true}],"next_offset":50})"));
        QCOMPARE(page.items, (QList<SourceCandidate>{{"a", "A", "folder", "missing", true}}));
        QCOMPARE(page.next_offset, 50);

        const SourceStatus status = SourceStatus::decode(parse(
            R"({"document_id":"p","revision":4,"title":"P","status":"c","sources":[{"document_id":"s","title":"S","status":"c","current":{"document_id":"s","revision":3,"content_hash":"h","source_revision":null}}]})"));
        QCOMPARE(status.revision, 4);
        QCOMPARE(status.sources.size(), 1);
        // The initializer follows the member order of SourceEvidence. The null source_revision in
        // the JSON must decode without an error, leaving no value.
        QVERIFY(status.sources[0].current ==
                (SourceEvidence{"s", 3, std::nullopt, std::nullopt, "h"}));
        // The JSON has no baseline key, which must leave it unset; a baseline of the wrong kind is
        // an error, as a row above checks.
        QVERIFY(!status.sources[0].baseline);
    }
};

// Runs the tests with a core application only, so no display is needed.
QTEST_GUILESS_MAIN(SourceRecordsTest)
#include "tst_sourcerecords.moc"
