/*
 * Checks the records kept for recovery: open tabs, page drafts, property drafts and cursor
 * bookmarks, first as values and JSON, then as files of keyed entries. Inputs come from literals
 * or from a temporary directory, so the tests share no state and can run in any order. A recurring
 * pattern is to decode what toJson wrote and compare it with the original, then to feed malformed
 * objects and expect HolletError. The file tests build on those decoders: readEntries passes over
 * an entry that fails to decode, while readWhole gives up the file. Changing a key, a required
 * field or a clamping rule therefore shows up both in the record tests and in the file tests.
 */
#include "model/documenttabs.h"
#include "model/draft.h"
#include "model/editorbookmark.h"
#include "model/recoveryfile.h"

#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <limits>

namespace {

// A null pointer gives no value, while "" would give a present but empty string. The data rows
// rely on this to say "no preview" as opt(nullptr).
std::optional<QString> opt(const char *text)
{
    return text ? std::optional<QString>(QString::fromUtf8(text)) : std::nullopt;
}

// QJsonObject holds its keys sorted, so the bytes don't depend on the order in which toJson
// inserted them. Expected literals must list their keys alphabetically, such as baseRevision
// before body.
QByteArray compact(const QJsonObject &o)
{
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

// Malformed text ends up as an empty object, without an error. A literal meant to fail for one
// particular field must therefore be well-formed JSON, or it would fail for its missing keys
// instead.
QJsonObject parse(const QByteArray &text)
{
    return QJsonDocument::fromJson(text).object();
}

// QVERIFY returns from this helper alone, so after a failed open the calling test still goes on,
// although it is marked as failed. The file is closed when f goes out of scope, so the bytes are
// there for a reader opened afterwards.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

} // namespace

class TestRecoveryRecords : public QObject
{
    Q_OBJECT
private slots:
    void openTabs_data();
    void openTabs();
    void tabsJson();
    void draftJson();
    void draftSteps();
    void ownRevisions_data();
    void ownRevisions();
    void propertyDraftJson();
    void bookmarkJson();
    void positionsAreClampedWhenWritten();
    void readingEntryByEntry();
    void readingWhole();
    void asideNames();
};

// Each row gives the tabs before the call, the two arguments of open, and the tabs expected after
// it.
void TestRecoveryRecords::openTabs_data()
{
    QTest::addColumn<QStringList>("ids");
    QTest::addColumn<std::optional<QString>>("preview");
    QTest::addColumn<QString>("open");
    QTest::addColumn<bool>("keep");
    QTest::addColumn<QStringList>("expectedIds");
    QTest::addColumn<std::optional<QString>>("expectedPreview");

    QTest::newRow("first page opens as preview")
        << QStringList{} << opt(nullptr) << "A" << false << QStringList{"A"} << opt("A");
    QTest::newRow("next page replaces the preview")
        << QStringList{"A"} << opt("A") << "B" << false << QStringList{"B"} << opt("B");
    // C takes the preview's index 0 and B stays at index 1, so the order of the other tabs doesn't
    // shift.
    QTest::newRow("preview replaced in place")
        << QStringList{"A", "B"} << opt("A") << "C" << false << QStringList{"C", "B"} << opt("C");
    // The ids stay the same and only the preview mark goes, which is why the test has to compare
    // both members.
    QTest::newRow("keeping the preview fixes it")
        << QStringList{"A"} << opt("A") << "A" << true << QStringList{"A"} << opt(nullptr);
    QTest::newRow("opening the preview again changes nothing")
        << QStringList{"A"} << opt("A") << "A" << false << QStringList{"A"} << opt("A");
    QTest::newRow("no preview: appended as preview")
        << QStringList{"A"} << opt(nullptr) << "B" << false << QStringList{"A", "B"} << opt("B");
    QTest::newRow("kept page appended, preview stays")
        << QStringList{"A", "B"} << opt("B") << "C" << true << QStringList{"A", "B", "C"}
        << opt("B");
    // X names no tab in ids, so there is nothing to replace. D is appended and takes over the
    // preview mark.
    QTest::newRow("preview not among ids: appended")
        << QStringList{"A"} << opt("X") << "D" << false << QStringList{"A", "D"} << opt("D");
    QTest::newRow("kept open tab that is not the preview")
        << QStringList{"A", "B"} << opt("B") << "A" << true << QStringList{"A", "B"} << opt("B");
    QTest::newRow("open kept tab, not keeping")
        << QStringList{"A", "B"} << opt("B") << "A" << false << QStringList{"A", "B"} << opt("B");
}

void TestRecoveryRecords::openTabs()
{
    QFETCH(QStringList, ids);
    QFETCH(std::optional<QString>, preview);
    QFETCH(QString, open);
    QFETCH(bool, keep);
    QFETCH(QStringList, expectedIds);
    QFETCH(std::optional<QString>, expectedPreview);

    DocumentTabs tabs{ids, preview};
    tabs.open(open, keep);
    QCOMPARE(tabs.ids, expectedIds);
    QCOMPARE(tabs.preview, expectedPreview);
}

void TestRecoveryRecords::tabsJson()
{
    // The preview key is written only when there is a preview. On reading, a missing key and an
    // explicit null both mean none.
    const DocumentTabs withPreview{{"A", "B"}, QStringLiteral("B")};
    QCOMPARE(compact(withPreview.toJson()), QByteArray(R"({"ids":["A","B"],"preview":"B"})"));
    QCOMPARE(compact(DocumentTabs{{"A"}, std::nullopt}.toJson()), QByteArray(R"({"ids":["A"]})"));
    QCOMPARE(DocumentTabs::decode(withPreview.toJson()), withPreview);

    const DocumentTabs read = DocumentTabs::decode(parse(R"({"ids":["A"],"extra":1})"));
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    QCOMPARE(read, (DocumentTabs{{"A"}, std::nullopt}));
    QCOMPARE(DocumentTabs::decode(parse(R"({"ids":[],"preview":null})")).preview, std::nullopt);
    // ids is required even when a preview is given, and one id that isn't a string rejects the
    // whole record instead of being dropped from the list.
    QVERIFY_THROWS_EXCEPTION(HolletError, DocumentTabs::decode(parse(R"({"preview":"A"})")));
    QVERIFY_THROWS_EXCEPTION(HolletError, DocumentTabs::decode(parse(R"({"ids":["A",1]})")));
}

void TestRecoveryRecords::draftJson()
{
    const Draft draft{QStringLiteral("Body ✓"), 4, QStringLiteral("H")};
    QCOMPARE(Draft::decode(draft.toJson()), draft);
    // Without a workspace the key is left out, and reading it back gives none.
    const Draft loose{QStringLiteral("x"), 2, std::nullopt};
    QCOMPARE(compact(loose.toJson()), QByteArray(R"({"baseRevision":2,"body":"x"})"));
    // JSON doesn't tell 2 from 2.0, so a whole number written with a fraction part is accepted.
    // 2.5 is refused below.
    QCOMPARE(Draft::decode(parse(R"({"body":"x","baseRevision":2.0})")), loose);

    for (const char *bad :
         {R"({"baseRevision":2})", R"({"body":"x"})", R"({"body":"x","baseRevision":"2"})",
          R"({"body":"x","baseRevision":2.5})", R"({"body":1,"baseRevision":2})"})
        QVERIFY_THROWS_EXCEPTION(HolletError, Draft::decode(parse(bad)));
}

void TestRecoveryRecords::draftSteps()
{
    // Written with the draft and read back; a file without them (an older one) reads as none.
    Draft draft{QStringLiteral("Body"), 4, QStringLiteral("H")};
    // A step records a move from one revision to the next with the digest of the text saved. The
    // second one has no digest, and that absence must survive the round trip too.
    draft.addStep({4, 5, Draft::digest(QStringLiteral("Body"))});
    draft.addStep({5, 6, std::nullopt});
    QCOMPARE(Draft::decode(draft.toJson()).steps, draft.steps);
    QVERIFY(Draft::decode(parse(R"({"body":"x","baseRevision":2})")).steps.isEmpty());
    // A step that can't be read is passed over; the draft itself is kept.
    const Draft odd = Draft::decode(parse(
        R"({"body":"x","baseRevision":2,"steps":[{"from":2,"to":3,"sha256":"ab"},{"from":3},)"
        R"({"from":4,"to":4},{"from":"4","to":5},{"from":5,"to":6,"sha256":7},7]})"));
    QCOMPARE(odd.body, QStringLiteral("x"));
    // Of the six elements only the first is usable. The others lack "to", don't advance (4 to 4),
    // give "from" as a string, give the digest as a number, or aren't objects.
    QCOMPARE(odd.steps, (QList<Draft::Step>{{2, 3, QStringLiteral("ab")}}));
    QVERIFY(Draft::decode(parse(R"({"body":"x","baseRevision":2,"steps":"no"})")).steps.isEmpty());
    // The same step again (a save tried again) is kept once.
    draft.addStep({5, 6, std::nullopt});
    QCOMPARE(draft.steps.size(), 2);
    // Only the newest are kept, and re-basing drops those behind the base.
    for (int i = 0; i < Draft::stepLimit + 5; ++i)
        draft.addStep({100 + i, 101 + i, std::nullopt});
    // With the two steps from before, stepLimit + 7 were added, so the oldest seven are gone and
    // the first one left starts at 105.
    QCOMPARE(draft.steps.size(), Draft::stepLimit);
    QCOMPARE(draft.steps.last().from, 100 + Draft::stepLimit + 4);
    draft.baseRevision = 130;
    // Steps starting at 105 to 129 are dropped, and the one starting exactly at the base stays.
    // The check needs a step from 130 to exist, so it holds only for a stepLimit of at least 26.
    draft.pruneSteps();
    QCOMPARE(draft.steps.first().from, 130);
}

// The draft in these rows is based on revision 5. The answer is true when steps lead from 5 to the
// current revision and the page's text matches the last digest known on that way.
void TestRecoveryRecords::ownRevisions_data()
{
    QTest::addColumn<QList<Draft::Step>>("steps");
    QTest::addColumn<qint64>("current");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("own");
    const auto d = [](const char *text) { return Draft::digest(QString::fromUtf8(text)); };
    QTest::newRow("one own save") << QList<Draft::Step>{{5, 6, d("A")}} << 6LL << "A" << true;
    QTest::newRow("two own saves")
        << QList<Draft::Step>{{5, 6, d("A")}, {6, 7, d("AB")}} << 7LL << "AB" << true;
    QTest::newRow("the page holds another text than the last save")
        << QList<Draft::Step>{{5, 6, d("A")}, {6, 7, d("AB")}} << 7LL << "theirs" << false;
    // The steps end at 6 but the page is at 7, so the move from 6 to 7 is unaccounted for, even
    // though the text matches.
    QTest::newRow("a revision nobody here made")
        << QList<Draft::Step>{{5, 6, d("A")}} << 7LL << "A" << false;
    // No step leads from 5 to 6, so the chain never starts, although its last step reaches 7 with
    // the right text.
    QTest::newRow("another writer first, then an own save from there")
        << QList<Draft::Step>{{6, 7, d("B")}} << 7LL << "B" << false;
    // The step from 6 to 7 carries no digest, so the text is still compared with "A" from the step
    // before it.
    QTest::newRow("an own rename after the save")
        << QList<Draft::Step>{{5, 6, d("A")}, {6, 7, std::nullopt}} << 7LL << "A" << true;
    QTest::newRow("only a rename: the text at the base is not known")
        << QList<Draft::Step>{{5, 6, std::nullopt}} << 6LL << "A" << false;
    // Two steps leave revision 5 with different digests. That fork must not break the chain, and
    // the digest of the last step, "A2B", decides.
    QTest::newRow("a save that was sent twice from one revision")
        << QList<Draft::Step>{{5, 6, d("A")}, {5, 6, d("A2")}, {6, 7, d("A2B")}} << 7LL << "A2B"
        << true;
    // One text has a single accented letter, the other an e followed by a combining accent. Their
    // bytes differ, so a digest over the raw text would fail here.
    QTest::newRow("canonically equivalent text")
        << QList<Draft::Step>{{5, 6, d("caf\u00e9")}} << 6LL << QString::fromUtf8("cafe\u0301")
        << true;
    QTest::newRow("not behind the page") << QList<Draft::Step>{{5, 6, d("A")}} << 5LL << "A"
                                         << false;
}

void TestRecoveryRecords::ownRevisions()
{
    QFETCH(QList<Draft::Step>, steps);
    QFETCH(qint64, current);
    QFETCH(QString, text);
    QFETCH(bool, own);
    Draft draft{QStringLiteral("unsaved"), 5, QStringLiteral("H")};
    draft.steps = steps;
    QCOMPARE(draft.ownUpTo(current, text), own);
}

void TestRecoveryRecords::propertyDraftJson()
{
    // tags is an empty list and aliases is null. The first is a value, namely no tags, while the
    // second reads as absent, and mixing them up would change what the draft means.
    const QJsonObject read = parse(
        R"({"values":{"title":"New","tags":[],"aliases":null},"baseline":{},"holletID":"H","x":1})");
    const PropertyDraft draft = PropertyDraft::decode(read);
    QCOMPARE(draft.values.title, std::optional<QString>("New"));
    QCOMPARE(draft.values.tags, std::optional<QList<QString>>(QList<QString>{}));
    QVERIFY(!draft.values.aliases && !draft.baseline.title);
    // Absent properties are left out, an empty list is kept.
    QCOMPARE(compact(draft.toJson()),
             QByteArray(R"({"baseline":{},"holletID":"H","values":{"tags":[],"title":"New"}})"));
    QCOMPARE(PropertyDraft::decode(draft.toJson()), draft);

    // values, baseline and holletID are all required, values must be an object, and a single tag
    // that isn't a string rejects the draft.
    for (const char *bad : {R"({"values":{},"baseline":{}})", R"({"values":{},"holletID":"H"})",
                            R"({"values":{"tags":["a",1]},"baseline":{},"holletID":"H"})",
                            R"({"values":[],"baseline":{},"holletID":"H"})"})
        QVERIFY_THROWS_EXCEPTION(HolletError, PropertyDraft::decode(parse(bad)));
}

void TestRecoveryRecords::bookmarkJson()
{
    // 2001-01-01T00:00:00Z is second 0; dates keep their fraction.
    const QDateTime visited = QDateTime(QDate(2024, 5, 6), QTime(7, 8, 9, 250), Qt::UTC);
    const EditorBookmark bookmark{7, {3, 5, 120.5}, visited};
    const QJsonObject json = bookmark.toJson();
    // toSecsSinceEpoch drops the 250 ms, so 0.25 is added back. The 978307200 s are the 11323 days
    // from 1970 to 2001: 31 years of 365 days plus 8 leap days.
    QCOMPARE(json.value("visitedAt").toDouble(),
             double(visited.toSecsSinceEpoch()) + 0.25 - 978307200.0);
    QCOMPARE(ReferenceDate::fromSecondsSinceReference(0),
             QDateTime(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC));
    QCOMPARE(EditorBookmark::decode(json), bookmark);

    const QJsonObject read =
        parse(R"({"revision":1,"position":{"anchor":0,"head":2,"scrollTop":3},"visitedAt":1.5})");
    const EditorBookmark decoded = EditorBookmark::decode(read);
    QCOMPARE(decoded.position, (EditorPosition{0, 2, 3.0}));
    QCOMPARE(decoded.visitedAt, QDateTime(QDate(2001, 1, 1), QTime(0, 0, 1, 500), Qt::UTC));

    for (const char *bad :
         {R"({"position":{"anchor":0,"head":2,"scrollTop":3},"visitedAt":1})",
          R"({"revision":1,"visitedAt":1,"position":{"anchor":0,"head":2}})",
          R"({"revision":1,"position":{"anchor":0,"head":2,"scrollTop":3}})",
          R"({"revision":1,"position":{"anchor":0,"head":2,"scrollTop":3},"visitedAt":"x"})"})
        QVERIFY_THROWS_EXCEPTION(HolletError, EditorBookmark::decode(parse(bad)));
}

// JSON can't hold NaN or infinity, and Qt writes them as null, which wouldn't read back as a
// number. Negative values, NaN and minus infinity become 0, and plus infinity becomes the largest
// double.
void TestRecoveryRecords::positionsAreClampedWhenWritten()
{
    const double inf = std::numeric_limits<double>::infinity();
    const struct
    {
        EditorPosition in;
        EditorPosition out;
    } cases[] = {
        {{-3, -1, -4.5}, {0, 0, 0}},    {{1, 2, std::nan("")}, {1, 2, 0}},
        {{1, 2, -inf}, {1, 2, 0}},      {{1, 2, inf}, {1, 2, std::numeric_limits<double>::max()}},
        {{1, 2, 33.25}, {1, 2, 33.25}},
    };
    for (const auto &c : cases) {
        QCOMPARE(c.in.clamped(), c.out);
        // toJson is called on the unclamped position, so this checks that writing clamps by
        // itself, without the caller doing it first.
        const QByteArray text = compact(c.in.toJson());
        QVERIFY2(!text.contains("null"), text);
        QCOMPARE(EditorPosition::decode(parse(text)), c.out);
    }
}

void TestRecoveryRecords::readingEntryByEntry()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("editor-drafts.json");

    auto missing = RecoveryFile::readEntries<Draft>(path);
    QCOMPARE(missing.state, RecoveryFile::State::Missing);
    QVERIFY(missing.entries.isEmpty());

    writeFile(path, R"({"a":{"body":"A","baseRevision":1,"holletID":"H"},
                        "b":{"body":"B"},
                        "c":{"body":"C","baseRevision":3,"extra":[1]},
                        "d":7})");
    auto some = RecoveryFile::readEntries<Draft>(path);
    QCOMPARE(some.state, RecoveryFile::State::Read);
    // "b" has no baseRevision and "d" isn't an object, so both are counted as skipped. The file
    // still counts as Read, and the unknown key in "c" does no harm.
    QCOMPARE(some.skipped, 2);
    QCOMPARE(some.entries.keys(), (QStringList{"a", "c"}));
    QCOMPARE(some.entries.value("c"), (Draft{"C", 3, std::nullopt}));

    // Cut-off JSON, an array, an empty file and a bare string all lack a top-level object. That is
    // Unreadable, unlike Missing above and the empty object below, which is Read with no entries.
    for (const QByteArray &bad :
         {QByteArray("{\"a\":"), QByteArray("[]"), QByteArray(""), QByteArray("\"text\"")}) {
        writeFile(path, bad);
        const auto unreadable = RecoveryFile::readEntries<Draft>(path);
        QCOMPARE(unreadable.state, RecoveryFile::State::Unreadable);
        QVERIFY(unreadable.entries.isEmpty());
    }

    writeFile(path, " \n{ }\n");
    QCOMPARE(RecoveryFile::readEntries<Draft>(path).state, RecoveryFile::State::Read);
}

void TestRecoveryRecords::readingWhole()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("editor-drafts.json.tabs");
    // H1 would decode on its own, but H2 has no ids. Reading whole therefore returns no entries at
    // all, not even H1.
    writeFile(path, R"({"H1":{"ids":["A"]},"H2":{"preview":"B"}})");
    const auto bad = RecoveryFile::readWhole<DocumentTabs>(path);
    QCOMPARE(bad.state, RecoveryFile::State::Unreadable);
    QVERIFY(bad.entries.isEmpty());

    writeFile(path, R"({"H1":{"ids":["A"]},"H2":{"ids":["B","C"],"preview":"C"}})");
    const auto good = RecoveryFile::readWhole<DocumentTabs>(path);
    QCOMPARE(good.state, RecoveryFile::State::Read);
    QCOMPARE(good.entries.value("H2"), (DocumentTabs{{"B", "C"}, QStringLiteral("C")}));
}

void TestRecoveryRecords::asideNames()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("editor-drafts.json");
    QCOMPARE(RecoveryFile::asideName(path), path + ".unreadable");
    writeFile(path + ".unreadable", "old");
    writeFile(path + ".unreadable-2", "older");
    // The plain name and "-2" are taken, so the next free number is 3. The result depends on which
    // files exist at the time of the call.
    QCOMPARE(RecoveryFile::asideName(path), path + ".unreadable-3");
}

// Runs the tests under a QCoreApplication, so no display is needed. The moc include after it is
// required because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestRecoveryRecords)
#include "tst_recoveryrecords.moc"
