// Finishing editing: the recovery files around the saves, which drafts are saved under which
// workspace, and the result that decides whether the application may quit.

#include "holletmodeltestaccess.h"
#include "scriptedmodel.h"

#include <sys/inotify.h>
#include <unistd.h>

using namespace Fixture;

namespace {

const QString W1 = "11111111-1111-4111-8111-111111111111";
const QString W2 = "22222222-2222-4222-8222-222222222222";
using Opt = std::optional<QString>;

// Counts the files renamed into a folder: every recovery write ends with one such rename.
class RenameCounter
{
public:
    explicit RenameCounter(const QString &folder)
        : m_fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)),
          m_watch(inotify_add_watch(m_fd, QFile::encodeName(folder).constData(), IN_MOVED_TO))
    {}
    ~RenameCounter() { ::close(m_fd); }
    bool valid() const { return m_fd >= 0 && m_watch >= 0; }
    int count(const QString &name)
    {
        alignas(inotify_event) char buffer[8192];
        for (;;) {
            const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
            if (n <= 0)
                break;
            for (char *p = buffer; p < buffer + n;) {
                const auto *event = reinterpret_cast<const inotify_event *>(p);
                if (event->len > 0)
                    m_names.append(QFile::decodeName(event->name));
                p += sizeof(inotify_event) + event->len;
            }
        }
        return int(m_names.count(name));
    }

private:
    int m_fd;
    int m_watch;
    QStringList m_names;
};

struct Finishing
{
    ScriptedModel s;

    // W1 with P1 open; W2 with P2.
    explicit Finishing(std::optional<QString> draftLocation = std::nullopt)
    {
        s.serve({hollet(W1, {node("P1", 3)}), hollet(W2, {node("P2", 5)})});
        s.set("byId",
              QJsonObject{{"page.read", QJsonObject{{"P1", QJsonObject{{"id", "P1"},
                                                                       {"body", "saved"},
                                                                       {"revision", 3}}}}}});
        s.start(false, draftLocation);
        if (!s.refresh())
            qFatal("no first snapshot");
        HolletModelTestAccess::setSelection(m(), QStringLiteral("P1"));
        HolletModelTestAccess::setDocument(m(), Document{"P1", "saved", 3});
        s.clearLog();
    }
    HolletModel &m() { return *s.model; }
    QMap<QString, Draft> &drafts() { return HolletModelTestAccess::drafts(m()); }
    bool finish()
    {
        const auto outcome = awaitTask(m().finishEditing());
        if (!outcome.ok())
            qFatal("finishEditing did not finish");
        return *outcome.value;
    }
    QJsonObject draftsFile() const
    {
        return QJsonDocument::fromJson(s.bundle.readData("editor-drafts.json")).object();
    }
};

} // namespace

class TestFinishing : public QObject
{
    Q_OBJECT
private slots:
    void nothingUnsaved();
    void draftsAreSavedUnderTheirOwnWorkspace();
    void propertyDraftsFollowThePages();
    void coreStopped_data();
    void coreStopped();
    void everythingSavedButTheLastWriteFailed();
    void waitsForAnAutosaveInFlight();
    void destroyedModelEndsWhatWaitsForIt();
    void unexpectedFailureInASaveReachesTheErrorLine();
};

void TestFinishing::nothingUnsaved()
{
    Finishing f;
    RenameCounter renames(f.s.bundle.dataDir());
    QVERIFY(renames.valid());
    QVERIFY(f.finish());
    // The recovery files written before, and not one request; the flush after finds them
    // holding what it would write.
    QCOMPARE(renames.count("editor-drafts.json"), 1);
    QCOMPARE(renames.count("editor-drafts.json.properties"), 1);
    QCOMPARE(f.draftsFile(), QJsonObject());
    QCOMPARE(f.s.bundle.readData("editor-drafts.json.properties"), QByteArray("{}"));
    QVERIFY(f.s.methods().isEmpty());
}

void TestFinishing::draftsAreSavedUnderTheirOwnWorkspace()
{
    Finishing f;
    f.drafts().insert("P2", Draft{"other workspace", 5, W2});
    f.drafts().insert("P1", Draft{"open page, older file", 3, std::nullopt});
    f.drafts().insert("P9", Draft{"elsewhere, older file", 1, std::nullopt});
    QVERIFY(f.finish());

    QMap<QString, QString> savedUnder;
    for (const QJsonObject &params : f.s.requests("page.update")) {
        QVERIFY(!params.contains("autosaveSession")); // finishing saves
        savedUnder.insert(params.value("id").toString(), params.value("holletId").toString());
    }
    QCOMPARE(savedUnder, (QMap<QString, QString>{{"P1", W1}, {"P2", W2}}));
    // The draft nobody can place stays, in memory and in the recovery file.
    QCOMPARE(f.m().drafts().keys(), QStringList{"P9"});
    QCOMPARE(f.draftsFile().keys(), QStringList{"P9"});
    QVERIFY(!f.draftsFile().value("P9").toObject().contains("holletID"));
}

void TestFinishing::propertyDraftsFollowThePages()
{
    Finishing f;
    f.s.set("replies", QJsonObject{{"workflow.apply",
                                    QJsonObject{{"properties", QJsonObject{{"title", "New"}}}}}});
    QJsonObject byId = f.s.peer.value("byId").toObject();
    byId.insert("properties.read", QJsonObject{{"P1", QJsonObject{{"title", "Title P1"}}}});
    QJsonObject p1 = node("P1", 3);
    p1.insert("body", "saved");
    byId.insert("page.read", QJsonObject{{"P1", p1}});
    f.s.set("byId", byId);
    f.m().editProperties("P1", DocumentProperties{QString("New"), {}, {}, {}});
    f.drafts().insert("P2", Draft{"other workspace", 5, W2});
    QVERIFY(f.finish());
    const QStringList methods = f.s.methods();
    QVERIFY2(methods.indexOf("page.update") < methods.indexOf("workflow.apply"),
             qPrintable(methods.join(", ")));
    QVERIFY(f.m().propertyDrafts().isEmpty());
    QVERIFY(f.m().drafts().isEmpty());
}

void TestFinishing::coreStopped_data()
{
    QTest::addColumn<bool>("writable");
    QTest::newRow("writable data folder") << true;
    QTest::newRow("data folder that cannot be written") << false;
}

void TestFinishing::coreStopped()
{
    QFETCH(bool, writable);
    // A file standing where the folder should be stops root too.
    TestBundle place(QStringLiteral(HOLLET_SCRIPT_PEER));
    std::optional<QString> location;
    if (!writable) {
        QFile blocker(place.dir.filePath("blocked"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        location = place.dir.filePath("blocked/data/editor-drafts.json");
    }
    Finishing f(location);
    f.drafts().insert("P1", Draft{"unsaved", 3, W1});
    f.m().core()->stop();
    QTRY_VERIFY(f.m().error()); // the core's end is announced
    QCOMPARE(f.finish(), writable);
    QVERIFY(f.m().drafts().contains("P1"));
    if (writable)
        QCOMPARE(f.draftsFile().value("P1").toObject().value("body").toString(),
                 QStringLiteral("unsaved"));
    else {
        // The flush's own sentence comes after the writer's shorter reports.
        QTRY_VERIFY(f.m().error().value_or(QString()).endsWith(
            ". Keep Corvel open and copy any unsaved text."));
        const QString error = f.m().error().value_or(QString());
        QVERIFY2(error.startsWith("Could not save the recovery draft: "), qPrintable(error));
        QVERIFY2(error.endsWith(". Keep Corvel open and copy any unsaved text."), qPrintable(error));
    }
}

void TestFinishing::everythingSavedButTheLastWriteFailed()
{
    TestBundle place(QStringLiteral(HOLLET_SCRIPT_PEER));
    QFile blocker(place.dir.filePath("blocked"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    Finishing f(place.dir.filePath("blocked/data/editor-drafts.json"));
    f.drafts().insert("P1", Draft{"unsaved", 3, W1});
    // Nothing unsaved is left, so the failed recovery write does not hold the quit back.
    QVERIFY(f.finish());
    QVERIFY(f.m().drafts().isEmpty());
    QCOMPARE(f.s.requests("page.update").size(), 1);
}

void TestFinishing::waitsForAnAutosaveInFlight()
{
    Finishing f;
    f.s.setIn("delays", "page.update", 300);
    f.drafts().insert("P1", Draft{"typed", 3, W1});
    const auto autosave = f.m().saveDocument(W1, "P1", false);
    QTRY_COMPARE(f.s.requests("page.update").size(), 1);
    QVERIFY(f.finish());
    // One update (the autosave), then the finishing save ends the page's editing.
    QCOMPARE(f.s.requests("page.update").size(), 1);
    QCOMPARE(f.s.requests("page.update").first().value("autosaveSession").toString(),
             f.m().editorSession());
    // (The checkpoint is not waited for.) Given longer than the 5 s default: under a full
    // parallel test run it came after it once.
    QTRY_COMPARE_WITH_TIMEOUT(f.s.requests("page.checkpoint"),
                              (QList<QJsonObject>{{{"holletId", W1}, {"id", "P1"}}}), 30000);
    QVERIFY(f.m().drafts().isEmpty());
}

void TestFinishing::destroyedModelEndsWhatWaitsForIt()
{
    Finishing f;
    f.drafts().insert("P1", Draft{"typed", 3, W1});
    // A refresh the core holds: the save's own refresh waits behind it, and a second save
    // waits for the first.
    f.s.bundle.writeData("hold-snapshot", "");
    StartedTask<void> refresh(f.m().refresh());
    StartedTask<bool> first(f.m().saveDocument(W1, "P1", false));
    QTRY_COMPARE(f.s.requests("page.update").size(), 1);
    StartedTask<bool> second(f.m().saveDocument(W1, "P1", true));
    QVERIFY(settle(f.m()));
    QVERIFY(!refresh.finished() && !first.finished() && !second.finished());

    f.s.model.reset();
    QVERIFY(refresh.wait(5000).finished);
    QVERIFY(first.wait(5000).finished);
    QVERIFY(second.wait(5000).finished);
    QCOMPARE(second.outcome().value, std::optional<bool>(false));
    // Debounces that were still sleeping end at their time and find the model gone; nothing is
    // left suspended (a leak checker sees no coroutine frame behind).
    f.s.clock.advance(std::chrono::minutes(1));
    drainEvents();
}

void TestFinishing::unexpectedFailureInASaveReachesTheErrorLine()
{
    // An editor host that fails where no failure is expected.
    class BrokenEditor : public FakeEditor
    {
    public:
        QList<EditorBuffer *> buffers() const override
        {
            throw std::runtime_error("buffer list unavailable");
        }
    };
    Finishing f;
    auto *editor = new BrokenEditor;
    f.m().adoptEditor(editor);
    f.drafts().insert("P1", Draft{"typed", 3, W1});
    const TaskOutcome<bool> saved = awaitTask(f.m().saveDocument(W1, "P1", false));
    QCOMPARE(saved.value, std::optional<bool>(false));
    QCOMPARE(f.m().error(), Opt("Corvel ran into an unexpected error (buffer list unavailable)."));
}

QTEST_GUILESS_MAIN(TestFinishing)
#include "tst_finishing.moc"
