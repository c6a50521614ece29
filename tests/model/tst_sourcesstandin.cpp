// Attached folders end to end: the model against the stand-in core of the application folder,
// which reads the folder through the built HolletSources and HolletExtract.

#include "actiontestsupport.h"

#include <QJsonDocument>

using namespace std::chrono_literals;
using namespace ActionFixture;

namespace {

// Runs the model against a real core process on a real folder in a temporary bundle. The
// constructor prepares the bundle, the core wrapper and the folder, and only then creates the
// model, which gets the clock, badge, reveal and panel doubles by address. A test drives the model
// through the arrow operator and checks the outcome on three sides: the model's snapshot, the
// requests logged by the wrapper, and the lock file in the attached folder.
struct StandIn
{
    TestBundle bundle{QStringLiteral(HOLLET_RESOURCES_DIR)};
    ManualClock clock;
    BadgeService badge;
    ScriptedRevealService reveal;
    ScriptedFolderPanel panel;
    // Declared after the bundle and the services, so it is destroyed before them; the model holds
    // their raw addresses.
    std::unique_ptr<HolletModel> model;
    QString folder;

    StandIn()
    {
        const QString helpers = bundle.root() + "/Contents/Helpers";
        for (const QFileInfo &entry :
             QDir(HOLLET_HELPERS_DIR).entryInfoList(QDir::Files | QDir::NoDotAndDotDot)) {
            if (entry.fileName() != "node")
                QFile::link(entry.absoluteFilePath(), helpers + u'/' + entry.fileName());
        }
        // Every request line is kept, so that the test can count what was sent.
        const QString resources = bundle.root() + "/Contents/Resources";
        // Removed first, because opening a symbolic link for writing would overwrite the file it
        // points to.
        QFile::remove(resources + "/core.cjs");
        QFile wrapper(resources + "/core.cjs");
        if (!wrapper.open(QIODevice::WriteOnly))
            qFatal("cannot write the core wrapper");
        // The array serves to quote the path: ["/a/core.cjs"] loses its first and last character
        // and leaves "/a/core.cjs", escaped as a JavaScript string. The logging listener is added
        // before the core is loaded in the same turn, so both receive the same chunks of input.
        wrapper.write("'use strict';\n"
                      "const fs = require('node:fs');\n"
                      "const log = require('node:path').join(process.env.HOLLET_DATA_DIR, "
                      "'requests.log');\n"
                      "process.stdin.on('data', (chunk) => fs.appendFileSync(log, chunk));\n"
                      "require(" +
                      QJsonDocument(QJsonArray{QString(HOLLET_RESOURCES_DIR "/core.cjs")})
                          .toJson(QJsonDocument::Compact)
                          .mid(1)
                          .chopped(1) +
                      ");\n");
        wrapper.close();
        QDir().mkpath(bundle.dataFile("core"));
        // Has to be in place before the model is created below.
        bundle.writeData("core/standin-test.json", R"({"watchIntervalMs": 60000})");

        folder = bundle.dir.filePath("Garden papers");
        QDir().mkpath(folder + "/Sub");
        // The names tell natural order from byte order. Compared by bytes, "Doc 10.md" would come
        // before "Doc 2.md", and "doc 9.md" after "Sub".
        write(folder + "/Doc 2.md", "# Two\nRoses.");
        write(folder + "/doc 9.md", "Nine");
        write(folder + "/Doc 10.md", "Ten");
        write(folder + "/Sub/deep.md", "Deep");
        QVERIFY(QFile::copy(EXTRACT_FIXTURES "/text.pdf", folder + "/Report.pdf"));

        model = std::make_unique<HolletModel>(
            false, std::nullopt, bundle.client(), std::nullopt,
            HolletModel::Services{&clock, &badge, bundle.environment(), &reveal, &panel});
    }
    static void write(const QString &path, const QByteArray &bytes)
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    HolletModel *operator->() { return model.get(); }

    // Counts the logged request lines with this method. A line that does not parse yields an empty
    // object and so matches no named method.
    int sent(const QString &method) const
    {
        int count = 0;
        for (const QString &line : bundle.lines("requests.log")) {
            if (QJsonDocument::fromJson(line.toUtf8()).object()["method"].toString() == method)
                ++count;
        }
        return count;
    }
    // Returns a copy of the first node with this title, or nothing without a snapshot or a match.
    // The fixture's titles must therefore stay unique.
    std::optional<HolletNode> byTitle(const QString &title) const
    {
        if (const auto current = model->hollet()) {
            for (const HolletNode &n : current->nodes) {
                if (n.title == title)
                    return n;
            }
        }
        return std::nullopt;
    }
    // Looks the node up again in the current snapshot. Actions are given a fresh copy from here,
    // since the core refuses one with an outdated revision.
    std::optional<HolletNode> node(const QString &id) const
    {
        if (const auto current = model->hollet()) {
            for (const HolletNode &n : current->nodes) {
                if (n.id == id)
                    return n;
            }
        }
        return std::nullopt;
    }
    bool refresh() { return awaitTask(model->refresh()).ok(); }
    bool locked() const { return QFileInfo::exists(folder + "/.hollet/owner.lock"); }
};

QStringList titles(const QList<HolletNode> &nodes)
{
    QStringList out;
    for (const HolletNode &n : nodes)
        out.append(n.title);
    return out;
}

} // namespace

class TestSourcesStandIn : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void attachReadSortPauseDetachReconnect();
};

void TestSourcesStandIn::initTestCase()
{
    // Keeps whatever uses the default locale independent of the machine's settings.
    QLocale::setDefault(QLocale::c());
}

// One continuous scenario: each step starts from the state the previous one left, so the steps
// cannot be reordered.
void TestSourcesStandIn::attachReadSortPauseDetachReconnect()
{
    StandIn s;
    const QString workspace = s.bundle.dir.filePath("Workspace");
    QDir().mkpath(workspace);
    const QJsonObject open{{"path", workspace}};
    // This call goes to the core directly, so the refresh after it has to bring the workspace into
    // the model.
    QVERIFY(awaitTask(s->core()->call<Created>("hollet.open", open)).ok());
    QVERIFY(s.refresh());
    QVERIFY(s->holletID());

    // Attached at the top level, and selected once the snapshot shows it.
    s.panel.answers = {s.folder};
    QVERIFY(awaitTask(s->attach()).ok());
    QVERIFY(!s->error());
    // A copy from this moment. Later steps use only its id and read everything else anew.
    const std::optional<HolletNode> att = s.byTitle("Garden papers");
    QVERIFY(att);
    QCOMPARE(att->kind, QStringLiteral("attachment"));
    QVERIFY(!att->parent_id);
    QCOMPARE(s->selection(), std::optional<QString>(att->id));
    QVERIFY(s.locked());

    // Its documents and folder, ordered by name as the file manager would.
    QCOMPARE(titles(s->orderedChildren(att->id)),
             (QStringList{"Doc 2.md", "doc 9.md", "Doc 10.md", "Report.pdf", "Sub"}));
    const HolletNode sub = *s.byTitle("Sub");
    QCOMPARE(sub.kind, QStringLiteral("folder"));
    QCOMPARE(titles(s->orderedChildren(sub.id)), QStringList{"deep.md"});
    // The page lies inside "Sub", so the lookup has to climb past that folder to the attached one.
    QCOMPARE(s->attachment(*s.byTitle("deep.md"))->id, att->id);

    // The PDF's text arrives once it is extracted.
    QTRY_VERIFY_WITH_TIMEOUT(s.refresh() && s.byTitle("Report.pdf")->status == "ready", 30000);
    // Taken only after the status is ready, as the source revision is needed below.
    const HolletNode pdf = *s.byTitle("Report.pdf");
    QVERIFY(pdf.source_revision);
    // Loading and revealing take no node; both act on this selection.
    s->setSelection(pdf.id);
    QVERIFY(awaitTask(s->loadDocument()).ok());
    QVERIFY2(s->document()->body.contains("Corvel reads this letter page."),
             qPrintable(s->document()->body));
    QCOMPARE(s->original(pdf), std::optional(SourceOriginal::pdf(*pdf.source_revision)));
    QCOMPARE(s->original(*s.byTitle("Doc 2.md")), std::optional(SourceOriginal::finder()));

    // Revealing hands the original's path to the file manager.
    QVERIFY(awaitTask(s->reveal()).ok());
    // The canonical path is expected, since a temporary directory may itself be reached through a
    // symbolic link.
    QCOMPARE(s.reveal.revealed,
             QStringList{QFileInfo(s.folder + "/Report.pdf").canonicalFilePath()});

    // Paused, the PDF's original is not shown; resumed, it is again.
    QVERIFY(awaitTask(s->action("source.pause", *s.node(att->id), {{"paused", true}})).ok());
    QVERIFY(!s->error());
    QVERIFY(s->hollet()->isPaused(att->id));
    QVERIFY(!s->original(*s.byTitle("Report.pdf")));
    QVERIFY(awaitTask(s->action("source.pause", *s.node(att->id), {{"paused", false}})).ok());
    QVERIFY(s->original(*s.byTitle("Report.pdf")));

    // Sorted from Z to A, the outline follows.
    QVERIFY(awaitTask(s->sortSources(*s.node(att->id), "name_desc")).ok());
    QVERIFY(!s->error());
    QCOMPARE(s.node(att->id)->source_sort, std::optional<QString>("name_desc"));
    QCOMPARE(titles(s->orderedChildren(att->id)),
             (QStringList{"Sub", "Report.pdf", "Doc 10.md", "doc 9.md", "Doc 2.md"}));

    // Detached: a second detach while the first runs sends nothing; the lock is released and
    // the texts stay readable.
    StartedTask<void> detach(s->action("source.detach", *s.node(att->id)));
    QVERIFY(awaitTask(s->action("source.detach", *s.node(att->id))).ok());
    QVERIFY(detach.wait().ok());
    QVERIFY(!s->error());
    QCOMPARE(s.sent("source.detach"), 1);
    QVERIFY(s->verifyingFolders().isEmpty());
    QCOMPARE(s.node(att->id)->status, QStringLiteral("detached"));
    QVERIFY(!s.locked());
    QVERIFY(!s->original(*s.byTitle("Report.pdf")));
    QCOMPARE(s->original(*s.byTitle("Doc 2.md")), std::nullopt);

    // Reconnected to the same originals: connected and claimed again.
    s.panel.answers = {s.folder};
    // The folder panel is asked again, which is why its answer is set anew.
    QVERIFY(awaitTask(s->reconnect(*s.node(att->id))).ok());
    QVERIFY2(!s->error(), qPrintable(s->error().value_or("")));
    QCOMPARE(s.sent("source.reconnect"), 1);
    QVERIFY(s->verifyingFolders().isEmpty());
    QVERIFY(s.node(att->id)->status != "detached");
    QVERIFY(s.locked());
    QVERIFY(s->original(*s.byTitle("Report.pdf")));

    // A stale revision is the core's to refuse; the sentence reaches the error line.
    HolletNode stale = *s.node(att->id);
    // One below the current revision, for example 4 when the node is at 5. The task still ends
    // well; the refusal shows only in the model's error.
    stale.revision -= 1;
    QVERIFY(awaitTask(s->sortSources(stale, "name_asc")).ok());
    QVERIFY(s->error());
    QCOMPARE(*s->error(),
             QStringLiteral("This folder was changed elsewhere. Refresh and try again."));
}

// Runs on QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestSourcesStandIn)
#include "tst_sourcesstandin.moc"
