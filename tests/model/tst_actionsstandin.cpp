// The outline, notes and folder actions end to end: the model against the stand-in core of the
// application folder, which reads attached folders through the built HolletSources and
// HolletExtract.

#include "actiontestsupport.h"
#include "holletmodeltestaccess.h"

#include <QDirIterator>
#include <QJsonDocument>

using namespace std::chrono_literals;
using namespace ActionFixture;

namespace {

struct StandIn
{
    TestBundle bundle{QStringLiteral(HOLLET_RESOURCES_DIR)};
    ManualClock clock;
    BadgeService badge;
    ScriptedRevealService reveal;
    ScriptedPanelService panel;
    std::unique_ptr<HolletModel> model;
    QString folder;

    StandIn()
    {
        bundle.linkHelpers(HOLLET_HELPERS_DIR);
        // Every request line is kept, so that the test can count what was sent.
        bundle.recordRequests(HOLLET_RESOURCES_DIR "/core.cjs");
        QDir().mkpath(bundle.dataFile("core"));
        bundle.writeData("core/standin-test.json", R"({"watchIntervalMs": 60000})");

        folder = bundle.dir.filePath("Garden papers");
        QDir().mkpath(folder + "/Sub");
        write(folder + "/Doc 2.md", "# Two\nRoses.");
        write(folder + "/doc 9.md", "Nine");
        write(folder + "/Doc 10.md", "Ten");
        write(folder + "/Sub/deep.md", "Deep");
        QVERIFY(QFile::copy(EXTRACT_FIXTURES "/text.pdf", folder + "/Report.pdf"));

        model = std::make_unique<HolletModel>(
            false, std::nullopt, bundle.client(), std::nullopt,
            HolletModel::Services{&clock, &badge, bundle.environment(), &panel, &reveal});
    }
    static void write(const QString &path, const QByteArray &bytes)
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    HolletModel *operator->() { return model.get(); }

    int sent(const QString &method) const
    {
        int count = 0;
        for (const QString &line : bundle.lines("requests.log")) {
            if (QJsonDocument::fromJson(line.toUtf8()).object()["method"].toString() == method)
                ++count;
        }
        return count;
    }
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
    std::optional<HolletNode> node(const QString &id) const { return nodeOf(*model, id); }
    bool refresh() { return awaitTask(model->refresh()).ok(); }
    // Runs an operation, then reads the snapshot once more: a refresh that the operation joined
    // may have asked before the core's change (a background extraction starts them too).
    bool done(QCoro::Task<> task) { return awaitTask(std::move(task)).ok() && refresh(); }
    bool openWorkspace()
    {
        const QString workspace = bundle.dir.filePath("Workspace");
        QDir().mkpath(workspace);
        const QJsonObject open{{"path", workspace}};
        return awaitTask(model->core()->call<Created>("hollet.open", open)).ok() && refresh() &&
               model->holletID();
    }
    bool locked() const { return QFileInfo::exists(folder + "/.hollet/owner.lock"); }
};

QStringList titles(const QList<HolletNode> &nodes)
{
    QStringList out;
    for (const HolletNode &n : nodes)
        out.append(n.title);
    return out;
}

// What `find` lists below root, relative and sorted, folders ending in "/" (hidden names left out).
QStringList filesBelow(const QString &root)
{
    QStringList out;
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QString rel = QDir(root).relativeFilePath(it.filePath());
        out.append(it.fileInfo().isDir() ? rel + QLatin1Char('/') : rel);
    }
    out.sort();
    return out;
}

} // namespace

class TestActionsStandIn : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void attachReadSortPauseDetachReconnect();
    void outlineNotesAndRecoveredDrafts();
    void workspaceFolderFollowsOutline();
};

void TestActionsStandIn::initTestCase()
{
    QLocale::setDefault(QLocale::c());
}

void TestActionsStandIn::attachReadSortPauseDetachReconnect()
{
    StandIn s;
    QVERIFY(s.openWorkspace());

    // Attached at the top level, and selected once the snapshot shows it.
    s.panel.answers = {s.folder};
    QVERIFY(s.done(s->attach()));
    QVERIFY(!s->error());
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
    QCOMPARE(s->attachment(*s.byTitle("deep.md"))->id, att->id);

    // The PDF's text arrives once it is extracted.
    QTRY_VERIFY_WITH_TIMEOUT(s.refresh() && s.byTitle("Report.pdf")->status == "ready", 30000);
    const HolletNode pdf = *s.byTitle("Report.pdf");
    QVERIFY(pdf.source_revision);
    HolletModelTestAccess::setSelection(*s.model, pdf.id);
    QVERIFY(awaitTask(s->loadDocument()).ok());
    QVERIFY2(s->document()->body.contains("Corvel reads this letter page."),
             qPrintable(s->document()->body));
    QCOMPARE(s->original(pdf), std::optional(SourceOriginal::pdf(*pdf.source_revision)));
    QCOMPARE(s->original(*s.byTitle("Doc 2.md")), std::optional(SourceOriginal::finder()));

    // Revealing hands the original's path to the file manager.
    QVERIFY(awaitTask(s->reveal()).ok());
    QCOMPARE(s.reveal.revealed,
             QStringList{QFileInfo(s.folder + "/Report.pdf").canonicalFilePath()});

    // Paused, the PDF's original is not shown; resumed, it is again.
    QVERIFY(s.done(s->action("source.pause", *s.node(att->id), {{"paused", true}})));
    QVERIFY(!s->error());
    QVERIFY(s->hollet()->isPaused(att->id));
    QVERIFY(!s->original(*s.byTitle("Report.pdf")));
    QVERIFY(s.done(s->action("source.pause", *s.node(att->id), {{"paused", false}})));
    QVERIFY(s->original(*s.byTitle("Report.pdf")));

    // Sorted from Z to A, the outline follows.
    QVERIFY(s.done(s->sortSources(*s.node(att->id), "name_desc")));
    QVERIFY(!s->error());
    QCOMPARE(s.node(att->id)->source_sort, std::optional<QString>("name_desc"));
    QCOMPARE(titles(s->orderedChildren(att->id)),
             (QStringList{"Sub", "Report.pdf", "Doc 10.md", "doc 9.md", "Doc 2.md"}));

    // Detached: a second detach while the first runs sends nothing; the lock is released and
    // the texts stay readable.
    StartedTask<void> detach(s->action("source.detach", *s.node(att->id)));
    QVERIFY(s.done(s->action("source.detach", *s.node(att->id))));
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
    QVERIFY(s.done(s->reconnect(*s.node(att->id))));
    QVERIFY2(!s->error(), qPrintable(s->error().value_or("")));
    QCOMPARE(s.sent("source.reconnect"), 1);
    QVERIFY(s->verifyingFolders().isEmpty());
    QVERIFY(s.node(att->id)->status != "detached");
    QVERIFY(s.locked());
    QVERIFY(s->original(*s.byTitle("Report.pdf")));

    // A stale revision is the core's to refuse; the sentence reaches the error line.
    HolletNode stale = *s.node(att->id);
    stale.revision -= 1;
    QVERIFY(s.done(s->sortSources(stale, "name_asc")));
    QVERIFY(s->error());
    QCOMPARE(*s->error(),
             QStringLiteral("This folder was changed elsewhere. Refresh and try again."));
}

void TestActionsStandIn::outlineNotesAndRecoveredDrafts()
{
    StandIn s;
    QVERIFY(s.openWorkspace());

    // Two new pages, each selected with its title opened for typing, then named.
    QVERIFY(s.done(s->create(std::nullopt, std::nullopt)));
    const QString alpha = s->selection().value_or(QString());
    QCOMPARE(s->titleToFocus(), std::optional<QString>(alpha));
    QVERIFY(s.done(s->outlineAction("sibling", alpha)));
    const QString beta = s->selection().value_or(QString());
    QVERIFY(!beta.isEmpty() && beta != alpha);
    QCOMPARE(s.node(beta)->title, QStringLiteral("Untitled"));
    QCOMPARE(awaitTask(s->rename(alpha, "Alpha")).value, std::optional<bool>(true));
    QCOMPARE(awaitTask(s->rename(beta, " Beta ")).value, std::optional<bool>(true));
    QVERIFY(s.refresh());
    QCOMPARE(s.node(alpha)->title, QStringLiteral("Alpha"));
    QCOMPARE(s.node(beta)->title, QStringLiteral("Beta")); // the core trims what it was sent
    QVERIFY(!s->error());
    QCOMPARE(s->orderedChildren(std::nullopt).size(), 2);

    // Indented under the page before it, then outdented back after it, with its draft.
    QVERIFY(s.done(s->outlineAction("indent", beta)));
    QCOMPARE(s.node(beta)->parent_id, std::optional<QString>(alpha));
    const qint64 before = s.node(beta)->revision;
    HolletModelTestAccess::drafts(*s.model).insert(beta,
                                                   Draft{"Kept text", before, *s->holletID()});
    QVERIFY(s.done(s->outlineAction("outdent", beta)));
    QVERIFY(!s->error());
    QVERIFY(!s.node(beta)->parent_id);
    QVERIFY(s.node(beta)->revision > before);
    QCOMPARE(s->drafts().value(beta).baseRevision, s.node(beta)->revision);
    QCOMPARE(titles(s->orderedChildren(std::nullopt)), (QStringList{"Alpha", "Beta"}));

    // The draft saved as a separate page: once, beside its page, and then opened.
    HolletModelTestAccess::setSelection(*s.model, beta);
    StartedTask<void> rescue(s->saveDraftAsPage());
    QVERIFY(awaitTask(s->saveDraftAsPage()).ok());
    QVERIFY(rescue.wait().ok() && s.refresh());
    QVERIFY(!s->error());
    QCOMPARE(s.sent("page.create"), 3);
    const std::optional<HolletNode> recovered =
        s.byTitle("Beta" + HolletModel::recoveredDraftSuffix);
    QVERIFY(recovered);
    QVERIFY(!recovered->parent_id);
    QCOMPARE(s->selection(), std::optional<QString>(recovered->id));
    // The selection loads the page in a task of its own.
    QTRY_VERIFY(s.refresh() && s->document());
    QCOMPARE(s->document()->body, QStringLiteral("Kept text"));
    QVERIFY(!s->drafts().contains(beta));

    // A Markdown source gets its notes page, which then takes the source's place.
    s.panel.answers = {s.folder};
    QVERIFY(s.done(s->attach()));
    const HolletNode source = *s.byTitle("doc 9.md");
    QVERIFY(awaitTask(s->select(source.id)).ok());
    QTRY_VERIFY(s.refresh() && s->document());
    QCOMPARE(s->document()->body, QStringLiteral("Nine"));
    QVERIFY(s.done(s->addNotes()));
    QVERIFY(!s->error());
    QCOMPARE(s->sourceMode(), QStringLiteral("notes"));
    QCOMPARE(s->contentNode()->kind, QStringLiteral("note"));
    QCOMPARE(s->contentNode()->source_id, std::optional<QString>(source.id));
    QCOMPARE(s->document()->id, s->contentNode()->id);
    QVERIFY(!s->creatingNotes());
    // Notes pages stay out of the outline.
    for (const HolletNode &child : s->orderedChildren(s.byTitle("Garden papers")->id))
        QVERIFY(child.kind != "note");
}

// The outline's commands as the window runs them, and the workspace folder after each: every
// page's file in the folder named after its parent's file.
void TestActionsStandIn::workspaceFolderFollowsOutline()
{
    StandIn s;
    QVERIFY(s.openWorkspace());
    const QString workspace = s.bundle.dir.filePath("Workspace");
    QVERIFY(s.done(s->create(std::nullopt, std::nullopt)));
    const QString alpha = s->selection().value_or(QString());
    QVERIFY(s.done(s->outlineAction("sibling", alpha)));
    const QString beta = s->selection().value_or(QString());
    QVERIFY(s.done(s->outlineAction("sibling", beta)));
    const QString gamma = s->selection().value_or(QString());
    QVERIFY(!alpha.isEmpty() && !beta.isEmpty() && !gamma.isEmpty());
    for (const auto &[id, title] : {std::pair{alpha, "Alpha"}, {beta, "Beta"}, {gamma, "Gamma"}})
        QCOMPARE(awaitTask(s->rename(id, title)).value, std::optional<bool>(true));
    QVERIFY(s.refresh());
    QCOMPARE(filesBelow(workspace), (QStringList{"Alpha.md", "Beta.md", "Gamma.md"}));

    // Tab puts Beta under Alpha; Gamma is dragged onto Beta.
    QVERIFY(s.done(s->outlineAction("indent", beta)));
    QVERIFY(s.done(s->moveNodes({*s.node(gamma)}, *s->holletID(), beta, std::nullopt)));
    QVERIFY(!s->error());
    QCOMPARE(filesBelow(workspace), (QStringList{"Alpha.md", "Alpha/", "Alpha/Beta.md",
                                                  "Alpha/Beta/", "Alpha/Beta/Gamma.md"}));

    // A rename takes the folder along.
    QCOMPARE(awaitTask(s->rename(beta, "Roses")).value, std::optional<bool>(true));
    QVERIFY(s.refresh());
    QCOMPARE(filesBelow(workspace), (QStringList{"Alpha.md", "Alpha/", "Alpha/Roses.md",
                                                  "Alpha/Roses/", "Alpha/Roses/Gamma.md"}));

    // Delete moves the subtree's files out of the workspace folder; restoring brings them back.
    QVERIFY(s.done(s->action("page.trash", *s.node(alpha))));
    QVERIFY(s.node(gamma)->isDeleted());
    QCOMPARE(filesBelow(workspace), QStringList{});
    QVERIFY(s.done(s->action("page.restore", *s.node(alpha))));
    QVERIFY(!s->error());
    QCOMPARE(filesBelow(workspace), (QStringList{"Alpha.md", "Alpha/", "Alpha/Roses.md",
                                                  "Alpha/Roses/", "Alpha/Roses/Gamma.md"}));

    // Shift+Tab takes Roses and its child out of Alpha, whose emptied folder goes.
    QVERIFY(s.done(s->outlineAction("outdent", beta)));
    QVERIFY(!s->error());
    QCOMPARE(filesBelow(workspace),
             (QStringList{"Alpha.md", "Roses.md", "Roses/", "Roses/Gamma.md"}));
}

QTEST_GUILESS_MAIN(TestActionsStandIn)
#include "tst_actionsstandin.moc"
