/*
 * Exercises how a HolletModel reads and writes its four recovery files: drafts, property drafts,
 * tabs and editor positions. A test puts files on disk where it needs them, starts the model,
 * which reads them, then changes drafts or positions and moves a manual clock to make delayed
 * writes due. Moving the clock alone is not enough: the queued write must also be settled or
 * flushed before the file is looked at. The expected values therefore pin down file names, JSON
 * shapes, delays in milliseconds, pruning limits and the wording of errors.
 */
#include "modeltestsupport.h"

#include <QSignalSpy>

#include <cmath>
#include <unistd.h>

using namespace std::chrono_literals;
using namespace Fixture;

namespace {

// P2 has no holletID on purpose: it must load as an absent value and be written back without the
// key.
const QByteArray draftsFile =
    R"({"P1":{"body":"One","baseRevision":3,"holletID":"H1"},"P2":{"body":"Two","baseRevision":1}})";
// An empty tags list and a missing aliases key are different things here: the first loads as a
// list with nothing in it, the second as no value.
const QByteArray propertiesFile =
    R"({"P1":{"values":{"title":"New","tags":[]},"baseline":{"title":"Old"},"holletID":"H1"}})";
// H2 is the smallest valid entry, an empty ids list without a preview, and loads equal to a
// default DocumentTabs.
const QByteArray tabsFile = R"({"H1":{"ids":["P1","P2"],"preview":"P2"},"H2":{"ids":[]}})";
// The key joins the holletID and the draft's id with a colon. visitedAt counts seconds with a
// fraction; .25 is exact in binary, so reading and writing it back loses nothing.
const QByteArray positionsFile =
    R"({"H1:P1":{"revision":3,"position":{"anchor":4,"head":6,"scrollTop":12.5},"visitedAt":762500000.25}})";

// A model that never refreshes by itself, over a manual clock.
struct Local
{
    // The model is handed pointers to clock and badge, so it is declared after them: members are
    // destroyed in reverse order, and the model goes first.
    TestBundle bundle{QStringLiteral(HOLLET_SCRIPT_PEER)};
    ManualClock clock{QDateTime(QDate(2025, 3, 1), QTime(12, 0), Qt::UTC)};
    BadgeService badge;
    std::unique_ptr<HolletModel> model;

    // Kept apart from construction so that a test can put files on disk first; the model reads
    // them while it is being built. Without arguments, the location comes from the bundle's
    // environment.
    void start(std::optional<QString> draftLocation = std::nullopt,
               std::optional<QProcessEnvironment> environment = std::nullopt)
    {
        model = std::make_unique<HolletModel>(
            false, draftLocation, bundle.client(), std::nullopt,
            HolletModel::Services{&clock, &badge, environment.value_or(bundle.environment())});
    }
    // Waits until every write queued so far is on disk; answers the failure recorded for path.
    std::optional<QString> settle(const QString &path)
    {
        // A sleep that ended resumes its task through the event loop: let it queue its write.
        QCoreApplication::processEvents();
        // Does not move the clock, so a write whose delay has not run out stays unwritten. An
        // empty optional as the answer means that no failure was recorded.
        const auto outcome = awaitTask(HolletModelTestAccess::writer(*model).flush(path));
        // QVERIFY expands to a bare return, which a function with a result can't use, hence the
        // abort.
        if (!outcome.ok())
            qFatal("flush did not finish");
        return *outcome.value;
    }
    // Text that does not parse gives an empty object, so a check that a key is absent does not by
    // itself prove that the file is well formed.
    QJsonObject fileObject(const QString &name) const
    {
        return QJsonDocument::fromJson(bundle.readData(name)).object();
    }
    // Puts the draft straight into the model's map, replacing one with the same id, and then asks
    // for a write. The second step only schedules it: the file changes after the delay or on a
    // flush.
    void edit(const QString &id, const QString &body)
    {
        HolletModelTestAccess::drafts(*model).insert(id, Draft{body, 1, QStringLiteral("H1")});
        model->persistDrafts();
    }
};

} // namespace

// Qt Test runs each private slot as a test, except that a slot ending in _data supplies the rows
// for the test of the same name. Every test builds its own Local, so no model, clock or folder
// carries over from one to the next.
class TestHolletModelRecovery : public QObject
{
    Q_OBJECT
private slots:
    void eachFileIsReadAtStart();
    void locationsFollowTheDraftLocation();
    void malformedFileLeavesTheOthers_data();
    void malformedFileLeavesTheOthers();
    void badEntryLosesOnlyItself();
    void unreadableDraftFileIsKeptAside();
    void draftWritesAreDebounced();
    void flushWritesAtOnce();
    void flushFailsInAnUnwritableFolder();
    void positionsAreDebouncedAndPruned();
    void positionsAgeLimit_data();
    void positionsAgeLimit();
    void positionsAreFinite();
    void tabsAreWrittenAtOnce();
};

void TestHolletModelRecovery::eachFileIsReadAtStart()
{
    Local l;
    l.bundle.writeData("editor-drafts.json", draftsFile);
    l.bundle.writeData("editor-drafts.json.properties", propertiesFile);
    l.bundle.writeData("editor-drafts.json.tabs", tabsFile);
    l.bundle.writeData("editor-drafts.json.positions", positionsFile);
    l.start();
    HolletModel &m = *l.model;

    QCOMPARE(m.drafts().value("P1"), (Draft{"One", 3, QStringLiteral("H1")}));
    QCOMPARE(m.drafts().value("P2"), (Draft{"Two", 1, std::nullopt}));
    QCOMPARE(m.tabSets().value("H1"), (DocumentTabs{{"P1", "P2"}, QStringLiteral("P2")}));
    QCOMPARE(m.tabSets().value("H2"), DocumentTabs{});
    const PropertyDraft property = m.propertyDrafts().value("P1");
    QCOMPARE(property.values.title, std::optional<QString>("New"));
    QCOMPARE(property.values.tags, std::optional<QList<QString>>(QList<QString>{}));
    QVERIFY(!property.values.aliases);
    QCOMPARE(property.baseline.title, std::optional<QString>("Old"));
    const EditorBookmark bookmark = m.bookmarks().value("H1:P1");
    QCOMPARE(bookmark.position, (EditorPosition{4, 6, 12.5}));
    // 978307200 is 2001-01-01 in Unix seconds. Added to 762500000 it gives 1740807200 s, and the
    // .25 becomes the last 250 ms.
    QCOMPARE(bookmark.visitedAt,
             QDateTime::fromMSecsSinceEpoch((978307200LL + 762500000LL) * 1000 + 250, Qt::UTC));
    QVERIFY(!m.error());

    // Written back: the same records, the draft without a workspace still without the key.
    QVERIFY(awaitTask(m.flushRecovery()).value.value_or(false));
    const QJsonObject drafts = l.fileObject("editor-drafts.json");
    // QJsonObject returns its keys sorted, so baseRevision comes before body whatever the order in
    // the file.
    QCOMPARE(drafts.value("P2").toObject().keys(), (QStringList{"baseRevision", "body"}));
    QCOMPARE(drafts.value("P1").toObject().value("holletID").toString(), QStringLiteral("H1"));
    // Parsed documents are compared, not bytes, so key order and the way numbers are spelled don't
    // matter.
    QCOMPARE(QJsonDocument::fromJson(l.bundle.readData("editor-drafts.json.properties")),
             QJsonDocument::fromJson(propertiesFile));
    QCOMPARE(QJsonDocument::fromJson(l.bundle.readData("editor-drafts.json.positions")),
             QJsonDocument::fromJson(positionsFile));
    // Compact: no white space outside strings.
    QVERIFY(!l.bundle.readData("editor-drafts.json").contains(' '));
}

void TestHolletModelRecovery::locationsFollowTheDraftLocation()
{
    Local l;
    // None of these parent folders exists yet; the first write has to create them all.
    const QString elsewhere = l.bundle.dir.filePath("not/yet/made/recovery.json");
    l.start(elsewhere);
    QCOMPARE(l.model->draftURL(), elsewhere);
    QCOMPARE(l.model->bookmarkURL(), elsewhere + ".positions");
    QVERIFY(!QFileInfo::exists(l.bundle.dir.filePath("not"))); // reading creates nothing
    // One draft is enough to get all three files below: the flush writes properties and positions
    // even when there are none to store.
    l.edit("P1", "x");
    QVERIFY(awaitTask(l.model->flushRecovery()).value.value_or(false));
    QVERIFY(QFileInfo::exists(elsewhere));
    QVERIFY(QFileInfo::exists(elsewhere + ".properties"));
    QVERIFY(QFileInfo::exists(elsewhere + ".positions"));

    // Without HOLLET_DATA_DIR the files are looked for under the home folder.
    Local home;
    // Starts empty rather than from the bundle's environment, which would bring its own data
    // folder along.
    QProcessEnvironment env;
    env.insert("HOME", home.bundle.home());
    const QString folder = home.bundle.home() + "/.local/share/Ondrel Hollet";
    QDir().mkpath(folder);
    QFile drafts(folder + "/editor-drafts.json");
    QVERIFY(drafts.open(QIODevice::WriteOnly));
    drafts.write(draftsFile);
    // Closing pushes the buffered bytes to disk; the model reads the file in the next step.
    drafts.close();
    home.start(std::nullopt, env);
    QCOMPARE(home.model->draftURL(), folder + "/editor-drafts.json");
    QCOMPARE(home.model->drafts().size(), 2);
}

void TestHolletModelRecovery::malformedFileLeavesTheOthers_data()
{
    QTest::addColumn<QString>("broken");
    QTest::newRow("drafts") << "editor-drafts.json";
    QTest::newRow("properties") << "editor-drafts.json.properties";
    QTest::newRow("tabs") << "editor-drafts.json.tabs";
    QTest::newRow("positions") << "editor-drafts.json.positions";
}

void TestHolletModelRecovery::malformedFileLeavesTheOthers()
{
    QFETCH(QString, broken);
    Local l;
    const QMap<QString, QByteArray> files{{"editor-drafts.json", draftsFile},
                                          {"editor-drafts.json.properties", propertiesFile},
                                          {"editor-drafts.json.tabs", tabsFile},
                                          {"editor-drafts.json.positions", positionsFile}};
    // The broken file gets JSON cut off inside its first entry, while the other three stay valid.
    for (auto it = files.begin(); it != files.end(); ++it)
        l.bundle.writeData(it.key(), it.key() == broken ? QByteArray("{\"P1\": {") : it.value());
    l.start();
    HolletModel &m = *l.model;
    // Each comparison works both ways: the collection must be empty if its file is the broken one,
    // and filled if it is not.
    QCOMPARE(m.drafts().isEmpty(), broken == "editor-drafts.json");
    QCOMPARE(m.propertyDrafts().isEmpty(), broken == "editor-drafts.json.properties");
    QCOMPARE(m.tabSets().isEmpty(), broken == "editor-drafts.json.tabs");
    QCOMPARE(m.bookmarks().isEmpty(), broken == "editor-drafts.json.positions");
    QVERIFY(!m.error());                                           // reading reports nothing
    QCOMPARE(l.bundle.readData(broken), QByteArray("{\"P1\": {")); // and touches nothing
}

void TestHolletModelRecovery::badEntryLosesOnlyItself()
{
    Local l;
    // P2 fails because its baseRevision is a string, P3 because 1.5 is not a whole number. P4
    // passes: a null holletID counts as none.
    l.bundle.writeData("editor-drafts.json",
                       R"({"P1":{"body":"One","baseRevision":3,"holletID":"H1"},
                           "P2":{"body":"Two","baseRevision":"one"},
                           "P3":{"body":"Three","baseRevision":1.5},
                           "P4":{"body":"Four","baseRevision":4,"holletID":null}})");
    // Property drafts are stricter than drafts: P2 is dropped for lacking a holletID. P3 is
    // dropped whole because one of its tags is a number.
    l.bundle.writeData("editor-drafts.json.properties",
                       R"({"P1":{"values":{},"baseline":{},"holletID":"H1"},
                           "P2":{"values":{},"baseline":{}},
                           "P3":{"values":{"tags":["a",1]},"baseline":{},"holletID":"H1"}})");
    // Tabs and positions are read as a whole: one bad entry empties them.
    l.bundle.writeData("editor-drafts.json.tabs", R"({"H1":{"ids":["P1"]},"H2":{"preview":"P1"}})");
    l.start();
    HolletModel &m = *l.model;
    QCOMPARE(m.drafts().keys(), (QStringList{"P1", "P4"}));
    QCOMPARE(m.drafts().value("P4").holletID, std::nullopt);
    QCOMPARE(m.propertyDrafts().keys(), QStringList{"P1"});
    QVERIFY(m.tabSets().isEmpty());

    // The good entries survive the next write; the file was readable, so nothing is kept aside.
    l.edit("P5", "Five");
    QVERIFY(awaitTask(m.flushRecovery()).value.value_or(false));
    // The file is rewritten from memory, so the entries that were rejected on reading, P2 and P3,
    // are no longer in it.
    QCOMPARE(l.fileObject("editor-drafts.json").keys(), (QStringList{"P1", "P4", "P5"}));
    QVERIFY(!QFileInfo::exists(l.bundle.dataFile("editor-drafts.json.unreadable")));
    QVERIFY(!m.error());
}

void TestHolletModelRecovery::unreadableDraftFileIsKeptAside()
{
    Local l;
    // Both closing braces are missing, so the document as a whole does not parse, unlike a file
    // with one bad entry.
    const QByteArray broken = R"({"P1":{"body":"Only copy","baseRevision":3)";
    l.bundle.writeData("editor-drafts.json", broken);
    l.bundle.writeData("editor-drafts.json.properties", propertiesFile);
    l.start();
    HolletModel &m = *l.model;
    // Attached after the start, so it counts only what later writes report; that the start itself
    // reported nothing is checked through error() below.
    QSignalSpy errors(&m, &HolletModel::errorChanged);
    QVERIFY(m.drafts().isEmpty());
    QVERIFY(!m.error());

    l.edit("P2", "New draft");
    // 300 ms is the quiet time after the last edit, so the write is due exactly now. Only this
    // first write sets the unreadable file aside; reading left it where it was.
    l.clock.advance(300ms);
    // The write itself succeeded. The message about the kept copy is a notice on the model, not a
    // failure recorded for the path.
    QCOMPARE(l.settle(m.draftURL()), std::nullopt);
    QTRY_COMPARE(errors.count(), 1);
    QCOMPARE(m.error(),
             std::optional<QString>("The recovery file “editor-drafts.json” couldn’t be read, so "
                                    "Corvel kept it as “editor-drafts.json.unreadable” in the same "
                                    "folder."));
    QCOMPARE(l.bundle.readData("editor-drafts.json.unreadable"), broken);
    QCOMPARE(l.fileObject("editor-drafts.json").keys(), QStringList{"P2"});
    // The readable properties file was written over in place.
    QVERIFY(!QFileInfo::exists(l.bundle.dataFile("editor-drafts.json.properties.unreadable")));

    // Said once: later writes keep quiet and leave the kept copy alone.
    l.edit("P3", "Another");
    QVERIFY(awaitTask(m.flushRecovery()).value.value_or(false));
    // Lets a late signal arrive first; otherwise the count could still be 1 just because a second
    // report had not been delivered.
    drainEvents();
    QCOMPARE(errors.count(), 1);
    QCOMPARE(l.bundle.readData("editor-drafts.json.unreadable"), broken);
}

void TestHolletModelRecovery::draftWritesAreDebounced()
{
    Local l;
    l.start();
    const QString path = l.model->draftURL();
    // Edits every 0.1 s for 5 s; after each step, note which edit the file holds.
    QList<QPair<qint64, QString>> writes;
    QString last;
    // Settles before reading, so a write that fell due in this step is credited to this step and
    // not to the next. Only a changed body is noted, which leaves one entry per write that brought
    // new text.
    auto observe = [&](qint64 at) {
        l.settle(path);
        const QString body =
            l.fileObject("editor-drafts.json").value("P1").toObject().value("body").toString();
        if (body != last) {
            writes.append({at, body});
            last = body;
        }
    };
    qint64 now = 0;
    // Edit i is made at i * 100 ms. The gap of 100 ms is shorter than the 300 ms quiet time, so as
    // long as edits keep coming only the 2 s limit can cause a write.
    for (int i = 0; i < 50; ++i) {
        l.edit("P1", QString("edit %1").arg(i));
        l.clock.advance(100ms);
        now += 100;
        observe(now);
    }
    for (int i = 0; i < 20; ++i) {
        l.clock.advance(100ms);
        now += 100;
        observe(now);
    }
    // At most 2.0 s after the first unwritten edit, and 0.3 s after the last one.
    QCOMPARE(writes, (QList<QPair<qint64, QString>>{
                         {2000, "edit 19"}, {4000, "edit 39"}, {5200, "edit 49"}}));
    // The property drafts travel with them.
    QVERIFY(QFileInfo::exists(l.model->propertiesURL()));
}

void TestHolletModelRecovery::flushWritesAtOnce()
{
    Local l;
    l.start();
    l.edit("P1", "pending");
    l.model->remember("H1", "P1", 2, {1, 1, 0});
    // The clock has not moved since the edit, so neither delay can have run out and only the flush
    // can have written.
    QVERIFY(awaitTask(l.model->flushRecovery()).value.value_or(false));
    QCOMPARE(l.fileObject("editor-drafts.json").value("P1").toObject().value("body").toString(),
             QStringLiteral("pending"));
    l.settle(l.model->bookmarkURL());
    QVERIFY(l.fileObject("editor-drafts.json.positions").contains("H1:P1"));

    // The debounced write that was pending is cancelled: it does not write again.
    HolletModelTestAccess::drafts(*l.model).insert("P1", Draft{"changed, unscheduled", 1, "H1"});
    l.clock.advance(5s);
    l.settle(l.model->draftURL());
    QCOMPARE(l.fileObject("editor-drafts.json").value("P1").toObject().value("body").toString(),
             QStringLiteral("pending"));
}

void TestHolletModelRecovery::flushFailsInAnUnwritableFolder()
{
    const bool privileged = ::geteuid() == 0;
    for (const bool readOnly : {true, false}) {
        // Permissions do not stop root; a file standing where the folder should be does.
        if (readOnly && privileged)
            continue;
        Local l;
        QString folder = l.bundle.dataDir();
        if (readOnly) {
            // Readable and enterable but not writable: the model can still look for its files
            // here, but can't create any.
            QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        } else {
            QFile blocker(l.bundle.dir.filePath("blocked"));
            // The file stays behind when blocker goes out of scope. With a plain file in the path,
            // blocked/data can't be created, whoever runs the test.
            QVERIFY(blocker.open(QIODevice::WriteOnly));
            folder = l.bundle.dir.filePath("blocked/data");
        }
        QProcessEnvironment env = l.bundle.environment();
        env.insert("HOLLET_DATA_DIR", folder);
        l.start(std::nullopt, env);
        QSignalSpy errors(l.model.get(), &HolletModel::errorChanged);
        l.edit("P1", "unsaved");
        const auto flushed = awaitTask(l.model->flushRecovery());
        // A failed save is an answer, not a failed task: the task must finish normally and hand
        // back false.
        QVERIFY(flushed.ok());
        QCOMPARE(*flushed.value, false);
        const QString error = l.model->error().value_or(QString());
        QVERIFY2(error.startsWith("Could not save the recovery draft: "), qPrintable(error));
        QVERIFY2(error.endsWith("). Keep Corvel open and copy any unsaved text."),
                 qPrintable(error));
        // The write's own shorter report came first.
        QCOMPARE(errors.count(), 3); // drafts, properties (short), then the flush's sentence
        // Gives write access back before the bundle goes away, since entries can't be removed from
        // a read-only folder. In the blocked case the folder was never restricted.
        QFile::setPermissions(l.bundle.dataDir(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                      QFileDevice::ExeOwner);
    }
}

void TestHolletModelRecovery::positionsAreDebouncedAndPruned()
{
    Local l;
    l.start();
    HolletModel &m = *l.model;
    const QString path = m.bookmarkURL();
    auto written = [&] { return l.fileObject("editor-drafts.json.positions"); };

    // Written 0.5 s after the last report.
    m.remember("H1", "old", 1, {0, 0, 0});
    // 499 ms and then 1 ms more: the two checks place the write at 500 ms and not earlier.
    l.clock.advance(499ms);
    l.settle(path);
    QVERIFY(!QFileInfo::exists(path));
    l.clock.advance(1ms);
    l.settle(path);
    QVERIFY(written().contains("H1:old"));
    m.remember("H1", "x", 1, {0, 0, 0});
    l.clock.advance(400ms);
    // The second report restarts the wait. After 800 ms x is older than 500 ms but y is only 400
    // ms old, so nothing is written until 900 ms, and then both are.
    m.remember("H1", "y", 1, {0, 0, 0});
    l.clock.advance(400ms);
    l.settle(path);
    QVERIFY(!written().contains("H1:x"));
    l.clock.advance(100ms);
    l.settle(path);
    QVERIFY(written().contains("H1:x") && written().contains("H1:y"));

    // A month later, 150 more.
    l.clock.advance(std::chrono::hours(24 * 31));
    for (int i = 0; i < 150; ++i) {
        // Padded to three digits, so the ids run from P000 to P149. They are visited one second
        // apart, which gives them a strict order by age.
        m.remember("H1", QString("P%1").arg(i, 3, 10, QChar('0')), i, {i, i, double(i)});
        l.clock.advance(1s);
    }
    // Visiting a page again replaces its entry and does not add one, so there are still 150 new
    // ones. Keeping 100 drops P000 to P049 and makes P050 the oldest left.
    m.remember("H1", "P149", 149, {7, 8, 9});
    l.clock.advance(500ms);
    l.settle(path);
    QCOMPARE(written().size(), 100);
    QCOMPARE(m.bookmarks().size(), 100);
    // Pruning for the file also prunes the map in memory, so both must hold the same keys.
    QCOMPARE(m.bookmarks().keys(), written().keys());
    // The 100 newest remain, in memory too; the month-old ones are gone.
    for (const char *gone : {"H1:old", "H1:x", "H1:y", "H1:P049"})
        QVERIFY2(!m.bookmarks().contains(gone), gone);
    QVERIFY(m.bookmarks().contains("H1:P050"));
    QCOMPARE(m.bookmarks().value("H1:P149").position, (EditorPosition{7, 8, 9}));
    // visitedAt as seconds since 2001-01-01.
    QCOMPARE(written().value("H1:P149").toObject().value("visitedAt").toDouble(),
             double(l.clock.wallNow().toMSecsSinceEpoch() - 500) / 1000.0 - 978307200.0);
}

void TestHolletModelRecovery::positionsAgeLimit_data()
{
    QTest::addColumn<qint64>("ageMs"); // negative: dated in the future
    QTest::addColumn<bool>("kept");
    QTest::newRow("31 days") << qint64(31) * 86400000 << false;
    // The limit itself is already too old: an entry must be younger than 30 days to stay, if only
    // by the one millisecond of the next row.
    QTest::newRow("exactly 30 days") << qint64(30) * 86400000 << false;
    QTest::newRow("just under 30 days") << qint64(30) * 86400000 - 1 << true;
    QTest::newRow("in the future") << qint64(-86400000) << true;
}

void TestHolletModelRecovery::positionsAgeLimit()
{
    QFETCH(qint64, ageMs);
    QFETCH(bool, kept);
    Local l;
    // Subtracting a negative age puts the visit a day ahead of the clock.
    const QDateTime visited = l.clock.wallNow().addMSecs(-ageMs);
    l.bundle.writeData("editor-drafts.json.positions",
                       json({{"H1:P1", EditorBookmark{1, {0, 0, 0}, visited}.toJson()}}));
    l.start();
    QCOMPARE(l.model->bookmarks().size(), 1); // not pruned when read
    // Writes directly instead of waiting out the 500 ms delay, which would age the entry and push
    // the "just under 30 days" row over the limit.
    HolletModelTestAccess::writeBookmarks(*l.model);
    l.settle(l.model->bookmarkURL());
    QCOMPARE(l.model->bookmarks().contains("H1:P1"), kept);
    QCOMPARE(l.fileObject("editor-drafts.json.positions").contains("H1:P1"), kept);
}

void TestHolletModelRecovery::positionsAreFinite()
{
    Local l;
    l.start();
    const double inf = std::numeric_limits<double>::infinity();
    // Each field is corrected on its own as it is remembered: anchor -5 becomes 0, head 3 stays,
    // and the NaN scroll position becomes 0.
    l.model->remember("H1", "A", 1, {-5, 3, std::nan("")});
    l.model->remember("H1", "B", 1, {1, 2, inf});
    QCOMPARE(l.model->bookmarks().value("H1:A").position, (EditorPosition{0, 3, 0}));
    HolletModelTestAccess::writeBookmarks(*l.model);
    l.settle(l.model->bookmarkURL());
    const QByteArray text = l.bundle.readData("editor-drafts.json.positions");
    // JSON has no infinity or NaN and Qt writes such numbers as null, so a null here would mean
    // that one got through to the file.
    QVERIFY2(!text.contains("null"), text);
    const QJsonObject written = QJsonDocument::fromJson(text).object();
    QCOMPARE(written.value("H1:A").toObject().value("position").toObject().value("scrollTop"),
             QJsonValue(0.0));
    QVERIFY(std::isfinite(written.value("H1:B")
                              .toObject()
                              .value("position")
                              .toObject()
                              .value("scrollTop")
                              .toDouble()));
}

void TestHolletModelRecovery::tabsAreWrittenAtOnce()
{
    Local l;
    l.start();
    DocumentTabs tabs;
    // With false, P1 becomes the preview as well as an entry in ids, as the expected bytes show.
    tabs.open("P1", false);
    HolletModelTestAccess::setTabSets(*l.model, {{"H1", tabs}});
    HolletModelTestAccess::saveTabs(*l.model);
    // The clock is not moved, so a delayed write could not show up here: tabs have to be queued as
    // soon as they are saved.
    l.settle(l.model->tabsURL());
    QCOMPARE(l.bundle.readData("editor-drafts.json.tabs"),
             QByteArray(R"({"H1":{"ids":["P1"],"preview":"P1"}})"));
}

// Runs with a QCoreApplication, which provides the event loop without needing a display. The moc
// include after it is required because the Q_OBJECT class is declared in a source file.
QTEST_GUILESS_MAIN(TestHolletModelRecovery)
#include "tst_holletmodelrecovery.moc"
