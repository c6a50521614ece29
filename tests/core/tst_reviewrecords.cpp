// The review records: strict decoding of proposals and their plans, the source versions written
// back to the core, the line snapshots of a proposal's sides, and the readers of its texts
// (display, reason, evidence).

#include "core/reviewrecords.h"
#include "core/snapshot.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <QTest>

#include <functional>

namespace {

// Puts the value into a list before parsing, so that bare values such as null can be fixtures too,
// and takes it out again.
QJsonValue parse(const QByteArray &json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson("[" + json + "]", &error);
    // Ends the run, so that a typing error in a fixture is not mistaken for a decoding error that
    // a row expects.
    if (error.error != QJsonParseError::NoError)
        qFatal("bad fixture: %s", json.constData());
    return document.array().at(0);
}

// The smallest proposal, with more keys spliced in.
QByteArray item(const QByteArray &more = {})
{
    // The keys to add come without a comma at either end; it is put in here, and only when there
    // is something to add. item() alone holds the six required fields and nothing else.
    return R"({"id":"p","kind":"content","state":"pending","actor_name":"A",)"
           R"("created_at":"2025-03-04T05:06:07Z","decision_note":"")" +
           (more.isEmpty() ? QByteArray() : "," + more) + "}";
}

// A proposal with a plan whose single range has more keys spliced in.
QByteArray withRange(const QByteArray &more)
{
    // The plan has one range and one undecided choice. Since the range is the first of its list,
    // errors in the added keys are reported under edits.ranges[0], as in
    // “edits.ranges[0].conflict”.
    return item(R"("edits":{"key":"k","choices":[null],"ranges":[{"oldStart":0,"oldEnd":1,)"
                R"("newStart":0,"newEnd":1)" +
                (more.isEmpty() ? QByteArray() : "," + more) + "}]}");
}

// Gives the decoders of different types one signature for the table in decodes(). The value itself
// is thrown away; the call matters for what it throws.
template <class T> std::function<void(const QJsonValue &)> as()
{
    return [](const QJsonValue &v) { Wire::decode<T>(v); };
}

// The decoded fixture together with the JSON it came from, so that a test can check the typed
// lists against the raw ones.
struct Fixture
{
    QList<HolletNode> nodes;
    QList<ReviewItem> proposals;
    QJsonObject raw;

    // Returns a reference into proposals. It is valid as long as the Fixture lives, so the tests
    // keep the Fixture in a local variable and do not call this on a temporary.
    const ReviewItem &proposal(const QString &id) const
    {
        for (const ReviewItem &p : proposals) {
            if (p.id == id)
                return p;
        }
        // qFatal does not return, so no value is needed after it. A wrong id is a mistake in the
        // test and ends the run.
        qFatal("no proposal %s in the fixture", qPrintable(id));
    }
};

Fixture fixture()
{
    // The macro must expand to a string literal, because the compiler joins it with the path that
    // follows.
    QFile file(QStringLiteral(HOLLET_SOURCE_DIR "/tests/fixtures/review/proposals.json"));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("the review fixture is missing");
    Fixture f;
    f.raw = QJsonDocument::fromJson(file.readAll()).object();
    // Decoding is strict, and one broken record throws for the whole list. The exception then
    // leaves through fixture() and fails the test that called it.
    f.nodes = Wire::decode<QList<HolletNode>>(f.raw.value(QStringLiteral("nodes")));
    f.proposals = Wire::decode<QList<ReviewItem>>(f.raw.value(QStringLiteral("proposals")));
    return f;
}

// Sets no more than the id and the title, which is what display() needs to show a name in place of
// an id.
HolletNode node(const char *id, const char *title)
{
    HolletNode n;
    n.id = QString::fromUtf8(id);
    n.title = QString::fromUtf8(title);
    return n;
}

// Builds an item directly, without decoding, for the tests of display(), reason() and evidence().
// The other required fields keep their defaults, and without a second argument the payload is
// absent.
ReviewItem ofKind(const QString &kind, std::optional<QString> payload = std::nullopt)
{
    ReviewItem r;
    r.id = QStringLiteral("p");
    r.kind = kind;
    r.payload = std::move(payload);
    return r;
}

// Stands for an absent text in the data tables. Their columns are plain QStrings, and an empty
// text cannot serve, because it is a case with rows of its own.
const QString absent = QStringLiteral("<absent>");

// Only the marker becomes std::nullopt; "" stays a present, empty text.
std::optional<QString> orAbsent(const QString &text)
{
    return text == absent ? std::nullopt : std::optional<QString>(text);
}

} // namespace

// As in any Qt Test class, a slot ending in _data supplies the rows for the slot of the same name
// without the ending.
class TestReviewRecords : public QObject
{
    Q_OBJECT
private slots:
    void decodes_data();
    void decodes();
    void planCountsAndChoices();
    void rangeFlagsCountOnlyWhenTrue();
    void placementEncodesTwoIntegers();
    void evidenceEncodesAndCompares();
    void comparisonDecodes();
    void fixtureDecodesWhole();
    void snapshot_data();
    void snapshot();
    void display_data();
    void display();
    void displayWorkedExample();
    void reason_data();
    void reason();
    void evidence_data();
    void evidence();
};

// Each row names a type in the table of decodes(), a JSON value and a part of the expected
// message. An empty message means that the value must decode.
void TestReviewRecords::decodes_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("error"); // empty: decodes
    const auto row = [](const char *name, const char *type, const QByteArray &json,
                        const char *error = "") {
        // fromUtf8 matters for the error: the messages contain curly quotation marks, which
        // fromLatin1 would garble.
        QTest::newRow(name) << QString::fromLatin1(type) << json << QString::fromUtf8(error);
    };
    row("only the required fields", "ReviewItem", item());
    // Takes each of the six required fields out of the smallest proposal in turn and expects an
    // error that names it.
    for (const char *key : {"id", "kind", "state", "actor_name", "created_at", "decision_note"}) {
        QByteArray json = item();
        const QByteArray needle = "\"" + QByteArray(key) + "\":";
        const qsizetype at = json.indexOf(needle);
        // Looks for the comma that ends the field. This works because no value in item() contains
        // a comma.
        const qsizetype end = json.indexOf(',', at);
        // For a field with another after it, the comma goes too: without kind, the text runs from
        // "id":"p", straight to "state". decision_note is last and has no comma after it, so the
        // cut stops just before the closing brace.
        json.remove(at, (end < 0 ? json.size() - 1 : end + 1) - at);
        // After the last field is cut, the comma before it is left over and would make the JSON
        // invalid.
        if (json.endsWith(",}"))
            json.remove(json.size() - 2, 1);
        const QByteArray error = "“" + QByteArray(key) + "” is missing";
        QTest::newRow(("without " + QByteArray(key)).constData())
            << QStringLiteral("ReviewItem") << json << QString::fromUtf8(error);
    }
    // A null in a required field is refused like a missing one, but with a message of its own.
    row("null decision note", "ReviewItem",
        R"({"id":"p","kind":"c","state":"s","actor_name":"A","created_at":"t","decision_note":null})",
        "“decision_note” is null");
    row("restart_choices 1", "ReviewItem", item(R"("restart_choices":1)"),
        "“restart_choices” is a number, not a boolean");
    row("restart_choices true", "ReviewItem", item(R"("restart_choices":true)"));
    // For an optional field null means absent, whatever its type would be. The unknown key at the
    // end is ignored, although it holds a list.
    row("every optional field null", "ReviewItem",
        item(R"("target_id":null,"before_json":null,"after_json":null,"payload":null,)"
             R"("display_title":null,"decision_kind":null,"edits":null,"review_status":null,)"
             R"("newer_proposal_id":null,"file_path":null,"destination_directory":null,)"
             R"("review_message":null,"original_json":null,"comparison_basis":null,)"
             R"("review_revision":null,"restart_choices":null,"unknown":[1])"));
    // The sides of a proposal travel as JSON written into a text, not as nested objects.
    // ReviewTextSnapshot::parse() and display() take them apart later.
    row("a side as an object, not a text", "ReviewItem", item(R"("before_json":{"title":"x"})"),
        "“before_json” is an object, not text");
    row("fractional review revision", "ReviewItem", item(R"("review_revision":2.5)"),
        "“review_revision” is a number, not an integer");
    // A plan needs key, ranges and choices. The lists may be empty, but they may not be left out
    // or null.
    row("plan without key", "ReviewItem", item(R"("edits":{"ranges":[],"choices":[]})"),
        "“edits.key” is missing");
    row("plan without choices", "ReviewItem", item(R"("edits":{"key":"k","ranges":[]})"),
        "“edits.choices” is missing");
    row("plan with null choices", "ReviewItem",
        item(R"("edits":{"key":"k","ranges":[],"choices":null})"), "“edits.choices” is null");
    row("plan without ranges", "ReviewItem", item(R"("edits":{"key":"k","choices":[]})"),
        "“edits.ranges” is missing");
    // A choice is true, false or null. 0 does not stand for false, and the path names the entry,
    // counted from zero.
    row("a choice that is a number", "ReviewItem",
        item(R"("edits":{"key":"k","ranges":[],"choices":[true,0]})"),
        "“edits.choices[1]” is a number, not a boolean");
    row("range with the four positions only", "ReviewItem", withRange(""));
    row("range with every optional field null", "ReviewItem",
        withRange(R"("originalStart":null,"originalEnd":null,"conflict":null,)"
                  R"("needsPlacement":null,"placement":null,"header":null,"grouped":null)"));
    // The plan has one range and no choices, and the error is still about newEnd: decoding does
    // not complain about lists of different lengths. choice() deals with that, as
    // planCountsAndChoices() shows.
    row("range without newEnd", "ReviewItem",
        item(
            R"("edits":{"key":"k","choices":[],"ranges":[{"oldStart":0,"oldEnd":1,"newStart":0}]})"),
        "“edits.ranges[0].newEnd” is missing");
    // A placement may be absent, but one that is there needs both its start and its end.
    row("placement without end", "ReviewItem", withRange(R"("placement":{"start":2})"),
        "“edits.ranges[0].placement.end” is missing");
    row("conflict as a number", "ReviewItem", withRange(R"("conflict":1)"),
        "“edits.ranges[0].conflict” is a number, not a boolean");
    row("plan alone: key, no ranges, no choices", "ReviewEditPlan",
        R"({"key":"k","ranges":[],"choices":[]})");
    // The first proposal is valid, the second has nothing but an id. The whole list fails, with
    // the index in front of the first missing field.
    row("one bad proposal fails the list", "[ReviewItem]", "[" + item() + R"(,{"id":"q"}])",
        "“[1].kind” is missing");
    row("no such proposal", "ReviewItem?", "null");
    // Null is accepted when an optional is asked for, as in the row above, and refused here. At
    // the root there is no field to name, so the message speaks of the value itself.
    row("null is no proposal for a plain read", "ReviewItem", "null", "it is null, not an object");
}

void TestReviewRecords::decodes()
{
    QFETCH(QString, type);
    QFETCH(QByteArray, json);
    QFETCH(QString, error);
    // The keys follow the notation of the rows: brackets for a list, a question mark for an
    // optional.
    static const QHash<QString, std::function<void(const QJsonValue &)>> decoders{
        {"ReviewItem", as<ReviewItem>()},
        {"ReviewItem?", as<std::optional<ReviewItem>>()},
        {"[ReviewItem]", as<QList<ReviewItem>>()},
        {"ReviewEditPlan", as<ReviewEditPlan>()},
    };
    // A name missing from the table would yield an empty function, whose call throws something
    // other than a DecodingError.
    QVERIFY(decoders.contains(type));
    // Stays empty when decoding succeeds, so the checks after the try can judge both outcomes from
    // this one text.
    QString thrown;
    try {
        decoders.value(type)(parse(json));
    } catch (const DecodingError &e) {
        thrown = e.message();
    }
    // When an error is expected but nothing was thrown, the empty text does not contain it and the
    // row fails as well. A part is enough, because the message may say more around it.
    if (error.isEmpty())
        QVERIFY2(thrown.isEmpty(), qPrintable(thrown));
    else
        QVERIFY2(thrown.contains(error), qPrintable(thrown));
}

void TestReviewRecords::planCountsAndChoices()
{
    // The smallest proposal leaves its optional members without a value; they do not turn into
    // empty texts or false.
    const ReviewItem bare = ReviewItem::decode(parse(item()));
    QVERIFY(!bare.edits && !bare.target_id && !bare.payload && !bare.restart_choices &&
            !bare.review_revision);

    // A null stateKey reads as absent while the plan itself is present. With no choices, both
    // counts are zero.
    const ReviewItem plain = ReviewItem::decode(
        parse(item(R"("edits":{"stateKey":null,"key":"k","ranges":[],"choices":[]})")));
    QVERIFY(plain.edits);
    QCOMPARE(plain.edits->stateKey, std::nullopt);
    QCOMPARE(plain.edits->key, QStringLiteral("k"));
    QVERIFY(plain.edits->ranges.isEmpty());
    QCOMPARE(plain.edits->marked(), 0);
    QCOMPARE(plain.edits->accepted(), 0);

    // Of the choices null, true, false and true, marked() counts the three that are decided and
    // accepted() the two that are true.
    const ReviewEditPlan plan = ReviewEditPlan::decode(
        parse(R"({"stateKey":"s","key":"k","ranges":[],"choices":[null,true,false,true]})"));
    QCOMPARE(plan.stateKey, QStringLiteral("s"));
    QCOMPARE(plan.marked(), 3);
    QCOMPARE(plan.accepted(), 2);
    QCOMPARE(plan.choice(0), std::nullopt);
    QCOMPARE(plan.choice(2), std::optional<bool>(false));
    QCOMPARE(plan.choice(3), std::optional<bool>(true));
    // Indexes come from the ranges, which the core may send in another number.
    QCOMPARE(plan.choice(4), std::nullopt);
    // An index outside the list gives the same answer as an undecided choice, so callers need no
    // bounds check, but they cannot tell the two apart either.
    QCOMPARE(plan.choice(-1), std::nullopt);

    // An undecided choice keeps its place in the list, so that later choices stay at their index,
    // but it is not counted as marked.
    const ReviewEditPlan undecided =
        ReviewEditPlan::decode(parse(R"({"key":"k","ranges":[],"choices":[null]})"));
    QCOMPARE(undecided.choices, (QList<std::optional<bool>>{std::nullopt}));
    QCOMPARE(undecided.marked(), 0);

    const ReviewItem restart = ReviewItem::decode(parse(item(R"("restart_choices":true)")));
    QCOMPARE(restart.restart_choices, std::optional<bool>(true));
}

void TestReviewRecords::rangeFlagsCountOnlyWhenTrue()
{
    // Returns a copy of the range, since the decoded proposal is a temporary that is gone when the
    // lambda ends. Reading edits and the first range needs no check: withRange() puts both in.
    const auto range = [](const QByteArray &more) {
        return ReviewItem::decode(parse(withRange(more))).edits->ranges.first();
    };
    const ReviewEditRange bare = range("");
    QCOMPARE(bare.oldEnd, 1);
    QCOMPARE(bare.newEnd, 1);
    QVERIFY(!bare.originalStart && !bare.originalEnd && !bare.placement && !bare.conflict &&
            !bare.needsPlacement && !bare.header && !bare.grouped);
    // The members keep null and false apart, but the is...() readers answer false to both, as they
    // do for a flag that is absent.
    for (const QByteArray value : {"null", "false"}) {
        const ReviewEditRange r = range(R"("conflict":)" + value + R"(,"needsPlacement":)" + value +
                                        R"(,"header":)" + value + R"(,"grouped":)" + value);
        QVERIFY2(!r.isConflict() && !r.isNeedsPlacement() && !r.isHeader() && !r.isGrouped(),
                 value.constData());
    }
    // Different numbers for the original range and the placement show that the two pairs are not
    // mixed up.
    const ReviewEditRange set =
        range(R"("conflict":true,"needsPlacement":true,"header":true,"grouped":true,)"
              R"("originalStart":3,"originalEnd":5,"placement":{"start":4,"end":6})");
    QVERIFY(set.isConflict() && set.isNeedsPlacement() && set.isHeader() && set.isGrouped());
    QCOMPARE(set.originalStart, 3);
    QCOMPARE(set.originalEnd, 5);
    QCOMPARE(set.placement, (ReviewPlacement{4, 6}));
    QVERIFY(!(ReviewPlacement{4, 6} == ReviewPlacement{4, 5}));
}

// Start and end are equal here: an empty placement is valid and must survive the round trip.
void TestReviewRecords::placementEncodesTwoIntegers()
{
    const QJsonObject encoded = ReviewPlacement{4, 4}.encode();
    QCOMPARE(encoded.keys(), (QStringList{"end", "start"}));
    // Qt reports every JSON number as a double, integers included. The check makes sure that the
    // positions are written as numbers and not as texts.
    QVERIFY(encoded.value("start").isDouble() && encoded.value("end").isDouble());
    QCOMPARE(encoded.value("start").toInteger(), 4);
    QCOMPARE(encoded.value("end").toInteger(), 4);
    QCOMPARE(ReviewPlacement::decode(encoded), (ReviewPlacement{4, 4}));
}

void TestReviewRecords::evidenceEncodesAndCompares()
{
    // The members are given in order: document, revision, source revision, extraction revision,
    // hash. The two in the middle are optional.
    const SourceEvidence full{"d", 7, QStringLiteral("sr"), QStringLiteral("xr"), "h"};
    QCOMPARE(full.encode(), parse(R"({"document_id":"d","revision":7,"source_revision":"sr",)"
                                  R"("extraction_revision":"xr","content_hash":"h"})")
                                .toObject());
    // An absent revision must leave its key out of the JSON, not write it as null; hence four keys
    // instead of five.
    const SourceEvidence noSource{"d", 7, std::nullopt, QStringLiteral("xr"), "h"};
    const QJsonObject four = noSource.encode();
    QCOMPARE(four.size(), 4);
    QVERIFY(!four.contains("source_revision"));
    const SourceEvidence bare{"d", 7, std::nullopt, std::nullopt, "h"};
    // QJsonObject returns its keys sorted, so the list is in alphabetical order and not in that of
    // the members.
    QCOMPARE(bare.encode().keys(), (QStringList{"content_hash", "document_id", "revision"}));
    QVERIFY(bare.encode().value("revision").isDouble());

    // Encoding and decoding must give back an equal value with both optional fields, with one, and
    // with none.
    for (const SourceEvidence &e : {full, noSource, bare})
        QVERIFY(SourceEvidence::decode(e.encode()) == e);
    // Null optional fields read as absent.
    QVERIFY(SourceEvidence::decode(parse(R"({"document_id":"d","revision":7,)"
                                         R"("source_revision":null,"extraction_revision":null,)"
                                         R"("content_hash":"h"})")) == bare);

    // Equality: every field; absent equals only absent.
    QVERIFY(!(full == SourceEvidence{"d", 7, QStringLiteral("sr"), std::nullopt, "h"}));
    // QString() here is a present value that happens to be empty. It must not be equal to an
    // absent revision.
    QVERIFY(!(bare == SourceEvidence{"d", 7, std::nullopt, QString(), "h"}));
    QVERIFY(!(bare == SourceEvidence{"d", 8, std::nullopt, std::nullopt, "h"}));
    QVERIFY(!(bare == SourceEvidence{"e", 7, std::nullopt, std::nullopt, "h"}));
    QVERIFY(!(bare == SourceEvidence{"d", 7, std::nullopt, std::nullopt, "i"}));
    QVERIFY(bare == (SourceEvidence{"d", 7, std::nullopt, std::nullopt, "h"}));

    // Three records that lack one required field each, and one whose revision is a text.
    for (const char *json :
         {R"({"revision":7,"content_hash":"h"})", R"({"document_id":"d","content_hash":"h"})",
          R"({"document_id":"d","revision":7})",
          R"({"document_id":"d","revision":"7","content_hash":"h"})"}) {
        QVERIFY_THROWS_EXCEPTION(DecodingError, SourceEvidence::decode(parse(json)));
    }
}

void TestReviewRecords::comparisonDecodes()
{
    // before is null and before_body is not there at all; both must read as absent. baseline_known
    // is false but present, which matters because it is a required field.
    const SourceComparison c = SourceComparison::decode(
        parse(R"({"document_id":"d","title":"T","kind":"source","before":null,)"
              R"("after":{"document_id":"d","revision":2,"content_hash":"h"},"after_body":"x",)"
              R"("baseline_known":false})"));
    QVERIFY(!c.before && !c.before_body && !c.baseline_known);
    QCOMPARE(c.after, (SourceEvidence{"d", 2, std::nullopt, std::nullopt, "h"}));
    QCOMPARE(c.after_body, QStringLiteral("x"));

    // Gives the message of the error, or an empty text when decoding succeeds; the contains()
    // checks below fail on the latter.
    const auto error = [](const char *json) {
        try {
            SourceComparison::decode(parse(json));
        } catch (const DecodingError &e) {
            return e.message();
        }
        return QString();
    };
    QVERIFY(error(R"({"document_id":"d","title":"T","kind":"k"})")
                .contains("“baseline_known” is missing"));
    QVERIFY(error(R"({"document_id":"d","title":"T","kind":"k","baseline_known":1})")
                .contains("“baseline_known” is a number, not a boolean"));
    // An error inside a nested record carries the name of the field that holds it, here before, in
    // front of its own.
    QVERIFY(error(R"({"document_id":"d","title":"T","kind":"k","baseline_known":true,)"
                  R"("before":{"document_id":"d","revision":1}})")
                .contains("“before.content_hash” is missing"));
}

// Checks the fixture as much as the decoder: it must be rich enough for the tests that use it, and
// the ids in it must fit together.
void TestReviewRecords::fixtureDecodesWhole()
{
    const Fixture f = fixture();
    // Compares with the raw list, so that a proposal lost in decoding would show.
    QCOMPARE(f.proposals.size(), f.raw.value("proposals").toArray().size());
    QSet<QString> nodeIDs;
    for (const HolletNode &n : f.nodes)
        nodeIDs.insert(n.id);

    // The fixture shows each road the inbox takes: every kind and state, every decision kind,
    // plans with and without a state key and an original side.
    QSet<QString> kinds, states, decisions;
    bool threeWay = false, twoWay = false;
    for (const ReviewItem &p : f.proposals) {
        kinds.insert(p.kind);
        states.insert(p.state);
        if (p.decision_kind)
            decisions.insert(*p.decision_kind);
        // A state key and an original side go together for a three-way plan, and the two-way one
        // has neither. Both flags must be set by the end of the loop.
        if (p.edits && p.edits->stateKey && p.original_json)
            threeWay = true;
        if (p.edits && !p.edits->stateKey && !p.original_json)
            twoWay = true;

        // Every id the proposal names is a node of the fixture, but for the one source that
        // stands for a missing node.
        QStringList named;
        // named collects ids from four places: the target, the evidence in the payload, the
        // location within the sides, and their sources.
        if (p.target_id)
            named << *p.target_id;
        for (const SourceEvidence &e : p.evidence())
            named << e.document_id;
        for (const std::optional<QString> &side : {p.before_json, p.after_json, p.original_json}) {
            if (!side)
                continue;
            // A side must be a full snapshot with title and body, except for create and move,
            // where it may hold less.
            QVERIFY2(ReviewTextSnapshot::parse(side) || p.kind == u"create" || p.kind == u"move",
                     qPrintable(p.id));
            const QJsonObject o = QJsonDocument::fromJson(side->toUtf8()).object();
            // A null under one of these keys would be read as an empty text and fail the check of
            // the ids below. In the fixture the root and the first place are therefore expressed
            // by leaving the key out.
            for (const char *key : {"parent_id", "after_id"}) {
                if (o.contains(key))
                    named << o.value(key).toString();
            }
            // toArray() gives an empty list when there are no sources, so the loop is skipped.
            for (const QJsonValue &s : o.value("sources").toArray())
                named << s.toString();
        }
        for (const QString &id : named) {
            QVERIFY2(nodeIDs.contains(id) || id == u"n-missing",
                     qPrintable(p.id + QStringLiteral(": ") + id));
        }
    }
    QVERIFY(kinds.contains("content") && kinds.contains("create") && kinds.contains("move") &&
            kinds.contains("document_text") && kinds.contains("source_check") &&
            kinds.contains("reorganize"));
    // States and decision kinds must match exactly, so a new one in the fixture has to be added
    // here too. For the kinds above it is enough that the six are among them.
    QCOMPARE(states, (QSet<QString>{"pending", "applied", "rejected"}));
    QCOMPARE(decisions, (QSet<QString>{"agent", "partial", "human", "owner", "policy"}));
    QVERIFY(threeWay && twoWay);

    const ReviewItem &check = f.proposal("p-source-check");
    // The spaces around the text belong to the expected value: reason() does not trim.
    QCOMPARE(check.reason(), QStringLiteral("  Paper and Report changed.  "));
    QCOMPARE(check.evidence().size(), 2);
    QCOMPARE(check.evidence().first(),
             (SourceEvidence{"n-paper", 2, QStringLiteral("sr-paper-2"),
                             QStringLiteral("x-paper-2"), "sha256:paper-2"}));
    const ReviewItem &processing = f.proposal("p-document-text");
    // The payload is JSON within a text, so it has to be parsed a second time before its keys can
    // be read.
    QCOMPARE(QJsonDocument::fromJson(processing.payload->toUtf8()).object().value("candidate_id"),
             QJsonValue("result-17"));
    const ReviewItem &plan = f.proposal("p-edit-threeway");
    QCOMPARE(plan.edits->ranges.at(1).placement, (ReviewPlacement{3, 4}));
    QCOMPARE(plan.edits->marked(), 1);
}

void TestReviewRecords::snapshot_data()
{
    QTest::addColumn<QString>("json");
    QTest::addColumn<bool>("some");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QStringList>("sources");
    // Rows for sides that give no snapshot. The other columns stay empty, as snapshot() returns
    // before it reads them.
    const auto none = [](const char *name, const QString &json) {
        QTest::newRow(name) << json << false << QString() << QStringList() << QStringList();
    };
    none("no text", absent);
    none("empty text", "");
    none("not JSON", "title: x");
    none("a list", R"([{"title":"t","body":"b"}])");
    // Title and body are both required and must be texts; an empty text will do for either, as the
    // rows further down show.
    none("no body", R"({"title":"t"})");
    none("no title", R"({"body":"b"})");
    none("a number as body", R"({"title":"t","body":5})");
    none("null body", R"({"title":"t","body":null})");
    none("sources not a list", R"({"title":"t","body":"b","sources":"s"})");
    // One entry of the wrong type spoils the whole snapshot. evidence() is more lenient with its
    // list and skips such entries.
    none("sources holding a number", R"({"title":"t","body":"b","sources":["s",1]})");
    // An empty body is one empty line, not zero lines.
    QTest::newRow("empty body") << R"({"title":"T","body":""})" << true << "T" << QStringList{""}
                                << QStringList();
    // "a\nb\n" becomes three lines: a, b and an empty one after the last line feed. Joining the
    // lines with line feeds gives back the body.
    QTest::newRow("trailing line feed") << R"({"title":"T","body":"a\nb\n"})" << true << "T"
                                        << QStringList{"a", "b", ""} << QStringList();
    // Lines are split at the line feed alone, so the carriage return stays at the end of its line
    // and a change of line endings remains visible.
    QTest::newRow("carriage return kept") << R"({"title":"T","body":"a\r\nb"})" << true << "T"
                                          << QStringList{"a\r", "b"} << QStringList();
    QTest::newRow("null sources") << R"({"title":"T","body":"b","sources":null,"x":1})" << true
                                  << "T" << QStringList{"b"} << QStringList();
    // Sources keep their order and their duplicates.
    QTest::newRow("sources") << R"({"title":"","body":"b","sources":["s2","s1","s2"]})" << true
                             << "" << QStringList{"b"} << QStringList{"s2", "s1", "s2"};
}

void TestReviewRecords::snapshot()
{
    QFETCH(QString, json);
    QFETCH(bool, some);
    const std::optional<ReviewTextSnapshot> s = ReviewTextSnapshot::parse(orAbsent(json));
    QCOMPARE(s.has_value(), some);
    // There is nothing more to compare without a snapshot, and the lines below dereference it.
    if (!s)
        return;
    QTEST(s->title, "title");
    QTEST(s->lines, "lines");
    QTEST(s->sources, "sources");
}

// The expected text is made of labelled lines, an empty line and then the body. Which labels
// appear depends on the kind of the proposal and on what its side holds.
void TestReviewRecords::display_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("side");
    QTest::addColumn<QString>("expected");
    const auto row = [](const char *name, const char *kind, const QString &side,
                        const QString &expected) {
        QTest::newRow(name) << QString::fromLatin1(kind) << side << expected;
    };
    // These first five sides are not JSON objects, and they show as an empty text instead of an
    // error.
    row("absent side", "content", absent, "");
    row("empty text", "content", "", "");
    row("null", "content", "null", "");
    row("a list", "content", "[]", "");
    row("malformed", "content", R"({"title":)", "");
    // An empty object is still an object, so the title line appears with nothing after it,
    // followed by the empty line and an empty body.
    row("empty object", "content", "{}", "Title: \n\n");
    // A move shows both the parent and the item before it, a create the parent alone. An absent
    // parent is the workspace root, and an absent predecessor the beginning.
    row("empty object, move", "move", "{}",
        "Title: \nLocation: Workspace root\nAfter: Beginning\n\n");
    row("empty object, create", "create", "{}", "Title: \nLocation: Workspace root\n\n");
    row("other kinds show no location", "source_check",
        R"({"title":"T","parent_id":"n-projects","after_id":"n-intro","body":"B"})",
        "Title: T\n\nB");
    row("null parent is the root", "create", R"({"parent_id":null})",
        "Title: \nLocation: Workspace root\n\n");
    row("known parent", "create", R"({"parent_id":"n-projects"})",
        "Title: \nLocation: Projects\n\n");
    // A parent outside the workspace is not the root.
    row("unknown parent", "move", R"({"parent_id":"n-gone","after_id":"n-gone"})",
        "Title: \nLocation: Unavailable item\nAfter: Unavailable item\n\n");
    // A parent that is present but not a text counts as unknown, not as the root; otherwise the
    // reader would be told a wrong place.
    row("parent that is not a text", "create", R"({"parent_id":7})",
        "Title: \nLocation: Unavailable item\n\n");
    // Neither the capitals nor the space at the end are forgiven.
    row("ids compare exactly", "move", R"({"parent_id":"N-PROJECTS","after_id":"n-intro "})",
        "Title: \nLocation: Unavailable item\nAfter: Unavailable item\n\n");
    // Here the two ids differ: a number as after_id reads as if it were absent, while a number as
    // parent_id is an unavailable item.
    row("after id not a text", "move", R"({"parent_id":"n-projects","after_id":1})",
        "Title: \nLocation: Projects\nAfter: Beginning\n\n");
    row("title not a text", "content", R"({"title":5,"body":"B"})", "Title: \n\nB");
    // The metadata title gets its own line only when it differs from the title.
    row("equal metadata title", "content", R"({"title":"Plan","properties":{"title":"Plan"}})",
        "Title: Plan\n\n");
    // U+00E9 and e with U+0301 are canonically equivalent, so the titles count as equal and one
    // line is enough. It shows the form used in the title.
    row("canonically equal metadata title", "content",
        "{\"title\":\"Caf\\u00e9\",\"properties\":{\"title\":\"Cafe\\u0301\"}}",
        QStringLiteral("Title: Caf\u00e9\n\n"));
    row("metadata title without a title", "content", R"({"properties":{"title":"Plan"}})",
        "Title: \nMetadata title: Plan\n\n");
    row("metadata title not a text", "content", R"({"title":"A","properties":{"title":1}})",
        "Title: A\n\n");
    row("properties not an object", "content", R"({"properties":["tags"]})", "Title: \n\n");
    // The order is description, tags, aliases, whatever the order in the JSON. A null is shown as
    // the word null, an empty list as nothing after the label, and unknown keys are left out.
    row("metadata in a fixed order", "content",
        R"({"properties":{"aliases":["a","b"],"tags":[],"description":null,"other":1}})",
        "Title: \nDescription: null\nTags: \nAliases: a, b\n\n");
    // Lists made of texts are joined with commas. A list that holds anything else is shown as
    // compact JSON, like an object.
    row("metadata values of other types", "content",
        R"({"properties":{"description":5,"tags":[1,"a"],"aliases":{"a":1}}})",
        "Title: \nDescription: 5\nTags: [1,\"a\"]\nAliases: {\"a\":1}\n\n");
    row("metadata booleans and text", "content",
        R"({"properties":{"description":"A  text","tags":true,"aliases":2.5}})",
        "Title: \nDescription: A  text\nTags: true\nAliases: 2.5\n\n");
    row("empty sources", "content", R"({"sources":[]})", "Title: \n\n");
    // One number among the sources drops the whole line; it does not show the valid ones alone.
    row("sources with a number", "content", R"({"sources":["n-paper",1]})", "Title: \n\n");
    // An id without a node still gets its place in the line, and a source named twice is shown
    // twice.
    row("sources", "content", R"({"sources":["n-paper","n-gone","n-paper"]})",
        "Title: \nSources: Paper, Unavailable source, Paper\n\n");
    // The body is passed on as it is, with its empty lines and its carriage return.
    row("body with lines", "content", R"({"title":"T","body":"a\n\nb\r\n"})",
        "Title: T\n\na\n\nb\r\n");
    row("body not a text", "content", R"({"title":"T","body":["a"]})", "Title: T\n\n");
}

void TestReviewRecords::display()
{
    QFETCH(QString, kind);
    QFETCH(QString, side);
    QFETCH(QString, expected);
    // Two nodes share the id n-paper. The rows expect "Paper", so the first node with an id is the
    // one that names it.
    const QList<HolletNode> nodes{node("n-projects", "Projects"), node("n-intro", "Intro"),
                                  node("n-paper", "Paper"), node("n-paper", "Second paper")};
    QCOMPARE(ofKind(kind).display(orAbsent(side), nodes), expected);
}

void TestReviewRecords::displayWorkedExample()
{
    const Fixture f = fixture();
    const ReviewItem &move = f.proposal("p-move");
    // Split into lines so that a failure points at the line that differs. The empty entry before
    // "Text" is the line that separates the labels from the body.
    QCOMPARE(
        move.display(move.after_json, f.nodes).split(u'\n'),
        (QStringList{"Title: Plan", "Location: Projects", "After: Intro", "Metadata title: Roadmap",
                     "Tags: x, y", "Sources: Paper, Unavailable source", "", "Text"}));
    // The side is chosen by the caller: the same proposal shows its old place when given
    // before_json.
    QCOMPARE(move.display(move.before_json, f.nodes),
             QStringLiteral("Title: Plan\nLocation: Archive\nAfter: Beginning\n\nText"));
    // Without a workspace every id is unavailable, and the parent is still not the root.
    QCOMPARE(move.display(move.after_json, {}).split(u'\n').mid(1, 2),
             (QStringList{"Location: Unavailable item", "After: Unavailable item"}));
}

// A payload that is absent, malformed or without a text as reason gives an empty reason, not an
// error.
void TestReviewRecords::reason_data()
{
    QTest::addColumn<QString>("payload");
    QTest::addColumn<QString>("reason");
    QTest::newRow("absent") << absent << "";
    QTest::newRow("not JSON") << "reason"
                              << "";
    QTest::newRow("a list") << R"(["reason"])"
                            << "";
    QTest::newRow("no reason") << R"({"references":[]})"
                               << "";
    QTest::newRow("a number") << R"({"reason":5})"
                              << "";
    QTest::newRow("null") << R"({"reason":null})"
                          << "";
    QTest::newRow("empty") << R"({"reason":""})"
                           << "";
    QTest::newRow("spaces kept") << R"({"reason":"  Why \n"})"
                                 << "  Why \n";
    // reason() and evidence() read the same payload independently, so broken references do not
    // hide the reason.
    QTest::newRow("beside bad references") << R"({"reason":"R","references":5})"
                                           << "R";
}

void TestReviewRecords::reason()
{
    QFETCH(QString, payload);
    QTEST(ofKind("source_check", orAbsent(payload)).reason(), "reason");
}

// The hashes differ per record, ha for a and hb for b, so the list of hashes shows which entries
// were read and in which order.
void TestReviewRecords::evidence_data()
{
    QTest::addColumn<QString>("payload");
    QTest::addColumn<QStringList>("hashes"); // the content_hash of each entry, in order
    const QString a = R"({"document_id":"a","revision":1,"content_hash":"ha"})";
    // The null source_revision counts as absent and does not make the entry incomplete.
    const QString b =
        R"({"document_id":"b","revision":2,"source_revision":null,"content_hash":"hb"})";
    QTest::newRow("absent") << absent << QStringList();
    QTest::newRow("not JSON") << "{" << QStringList();
    // The same record in a list instead of under references is not found.
    QTest::newRow("not an object") << "[" + a + "]" << QStringList();
    QTest::newRow("no references") << R"({"reason":"r"})" << QStringList();
    QTest::newRow("null references") << R"({"references":null})" << QStringList();
    QTest::newRow("references not a list") << R"({"references":)" + a + "}" << QStringList();
    QTest::newRow("in order, duplicates kept")
        << R"({"references":[)" + b + "," + a + "," + b + "]}" << QStringList{"hb", "ha", "hb"};
    // An incomplete entry is skipped, not the list.
    QTest::newRow("one valid, one incomplete")
        << R"({"references":[)" + a + R"(,{"document_id":"c","revision":3}]})" << QStringList{"ha"};
    // null and "x" are not objects, and the last entry has its revision as a text, so b alone
    // remains.
    QTest::newRow("entries of other types skipped")
        << R"({"references":[null,"x",)" + b +
               R"(,{"document_id":"c","revision":"3","content_hash":"hc"}]})"
        << QStringList{"hb"};
}

void TestReviewRecords::evidence()
{
    QFETCH(QString, payload);
    QFETCH(QStringList, hashes);
    QStringList found;
    // An absent or broken payload gives an empty list, and the loop then adds nothing.
    for (const SourceEvidence &e : ofKind("source_check", orAbsent(payload)).evidence())
        found << e.content_hash;
    QCOMPARE(found, hashes);
}

// A QCoreApplication without a user interface is enough here. The moc file after it is needed
// because the test class is declared in this .cpp.
QTEST_GUILESS_MAIN(TestReviewRecords)
#include "tst_reviewrecords.moc"
