// The folder view of attached folders and their subfolders: its header, texts and buttons in every
// state over the scripted core, its place in the document area, and its commands against the
// stand-in core, which reads a real folder through the built helpers.
#include "model/nodesymbol.h"
#include "platform/notbuiltview.h"
#include "window/folderview.h"
#include "windowtestsupport.h"

#include <QComboBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

using namespace Fixture;

namespace {

QJsonObject under(const QString &id, const QString &parent, const QString &title,
                  const QString &kind, const QJsonObject &extra = {})
{
    QJsonObject o = node(id, 1, kind, extra);
    o.insert("parent_id", parent);
    o.insert("title", title);
    if (!extra.contains("attachment_id"))
        o.insert("attachment_id", "A");
    return o;
}

// An attached folder A with a subfolder F, two documents and, beside it, two folders that belong
// to no attached folder.
QJsonArray folderTree(const QString &status, const QJsonObject &attachmentExtra = {})
{
    QJsonObject a = node("A", 3, "attachment",
                         {{"title", "Garden papers"}, {"status", status}, {"position", 1}});
    for (auto it = attachmentExtra.begin(); it != attachmentExtra.end(); ++it)
        a.insert(it.key(), it.value());
    return {
        a,
        under("D10", "A", "Doc 10.md", "source", {{"status", ""}}),
        under("D2", "A", "Doc 2.md", "source", {{"status", "Needs review"}}),
        under("F", "A", "Sub", "folder"),
        under("DEEP", "F", "deep.md", "source", {{"status", "missing"}}),
        node("L1", 1, "folder", {{"title", "Loose"}, {"position", 2}}),
        node("L2", 1, "folder", {{"title", "Stray"}, {"attachment_id", "GONE"}, {"position", 3}})};
}

QStringList shownButtons(QWidget *root)
{
    QStringList out;
    for (QPushButton *b : root->findChildren<QPushButton *>()) {
        if (b->isVisibleTo(root))
            out.append(b->accessibleName());
    }
    return out;
}

bool showsText(QWidget *root, const QString &text)
{
    for (QLabel *label : root->findChildren<QLabel *>()) {
        if (label->text() == text && label->isVisibleTo(root))
            return true;
    }
    return false;
}

QStringList rowTitles(const FolderView &view)
{
    QStringList out;
    for (FolderRow *row : view.rows())
        out.append(row->accessibleName());
    return out;
}

QStringList sentTitles(const QList<HolletNode> &nodes)
{
    QStringList out;
    for (const HolletNode &n : nodes)
        out.append(n.title);
    return out;
}

// The stand-in core of the application folder over a real attached folder, with every request
// line kept, a scripted folder panel and a scripted file manager.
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
        bundle.recordRequests(HOLLET_RESOURCES_DIR "/core.cjs");
        QDir().mkpath(bundle.dataFile("core"));
        bundle.writeData("core/standin-test.json", R"({"watchIntervalMs": 60000})");

        folder = bundle.dir.filePath("Garden papers");
        QDir().mkpath(folder + "/Sub");
        write(folder + "/Doc 10.md", "Ten");
        write(folder + "/Doc 2.md", "Two");
        write(folder + "/Sub/deep.md", "Deep");

        model = std::make_unique<HolletModel>(
            false, std::nullopt, bundle.client(), std::nullopt,
            HolletModel::Services{&clock, &badge, bundle.environment(), &panel, &reveal});
    }
    static void write(const QString &path, const QByteArray &bytes)
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            qFatal("cannot write a fixture file");
        file.write(bytes);
    }
    // The parameters of every request of this method, in the order sent.
    QList<QJsonObject> sent(const QString &method) const
    {
        QList<QJsonObject> out;
        for (const QString &line : bundle.lines("requests.log")) {
            const QJsonObject request = QJsonDocument::fromJson(line.toUtf8()).object();
            if (request["method"].toString() == method)
                out.append(request["params"].toObject());
        }
        return out;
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
    bool refresh() { return awaitTask(model->refresh()).ok(); }
    // A workspace with the folder attached at its top level, selected.
    bool attached()
    {
        const QString workspace = bundle.dir.filePath("Workspace");
        QDir().mkpath(workspace);
        const QJsonObject open{{"path", workspace}};
        if (!awaitTask(model->core()->call<Created>("hollet.open", open)).ok() || !refresh())
            return false;
        panel.answers = {folder};
        return awaitTask(model->attach()).ok() && refresh() && byTitle("Garden papers") &&
               !model->error();
    }
};

// Waits until a request of this method has been answered and its refresh is seen.
bool settled(StandIn &s, const std::function<bool()> &done)
{
    return waitUntil([&] { return done(); }, 10000);
}

} // namespace

class TestFolderView : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void headers_data();
    void headers();
    void sortOrderAndCaption();
    void childRowsAndErrors();
    void rowsAreKeptAcrossRefreshes();
    void documentAreaShowsItScrolling();
    void failedSortShowsTheStoredOrder();
    void commandsAgainstTheStandIn();
    void manyFilesRefreshWithoutChurn();
};

void TestFolderView::initTestCase()
{
    QLocale::setDefault(QLocale::c());
}

void TestFolderView::headers_data()
{
    QTest::addColumn<QString>("nodeID");
    QTest::addColumn<QString>("status"); // of the attached folder
    QTest::addColumn<bool>("verifying");
    QTest::addColumn<FolderView::Header>("header");
    QTest::addColumn<QStringList>("buttons");
    QTest::addColumn<QString>("symbol"); // of the detached headline
    QTest::addColumn<bool>("sort");

    using H = FolderView::Header;
    const QStringList connectedAll{"Reveal in File Manager", "Refresh", "Detach folder"};
    const QStringList revealOnly{"Reveal in File Manager"};
    const QStringList none;
    // attachment × connected / detached / archived / verifying
    QTest::newRow("attachment connected")
        << "A"
        << "ready" << false << H::connected << connectedAll << "" << true;
    QTest::newRow("attachment other status")
        << "A"
        << "scanning" << false << H::connected << connectedAll << "" << true;
    QTest::newRow("attachment detached")
        << "A"
        << "detached" << false << H::detached
        << QStringList{"Reconnect folder…", "Hide detached reminder"} << "folder.badge.minus"
        << true;
    QTest::newRow("attachment archived") << "A"
                                         << "archived" << false << H::detached
                                         << QStringList{"Reconnect folder…"} << "folder" << true;
    QTest::newRow("attachment verifying") << "A"
                                          << "ready" << true << H::verifying << none << "" << true;
    QTest::newRow("attachment detached, verifying")
        << "A"
        << "detached" << true << H::verifying << none << "" << true;
    // subfolder × the same
    QTest::newRow("subfolder connected")
        << "F"
        << "ready" << false << H::connected << revealOnly << "" << true;
    QTest::newRow("subfolder detached")
        << "F"
        << "detached" << false << H::detached << QStringList{"Reconnect folder…"}
        << "folder.badge.minus" << true;
    QTest::newRow("subfolder archived") << "F"
                                        << "archived" << false << H::detached
                                        << QStringList{"Reconnect folder…"} << "folder" << true;
    QTest::newRow("subfolder verifying")
        << "F"
        << "detached" << true << H::verifying << none << "" << true;
    // folders without an attached folder: connected whatever happens to A
    QTest::newRow("folder without attachment_id")
        << "L1"
        << "detached" << false << H::connected << revealOnly << "" << false;
    QTest::newRow("folder whose attachment_id names no node")
        << "L2"
        << "archived" << true << H::connected << revealOnly << "" << false;
}

void TestFolderView::headers()
{
    QFETCH(QString, nodeID);
    QFETCH(QString, status);
    QFETCH(bool, verifying);
    QFETCH(FolderView::Header, header);
    QFETCH(QStringList, buttons);
    QFETCH(QString, symbol);
    QFETCH(bool, sort);

    ScriptedModel s;
    s.serve({hollet("W1", folderTree(status))});
    s.start(false);
    QVERIFY(s.refresh());
    QVERIFY(awaitTask(s.model->select(nodeID)).ok());
    // A detach of A whose answer is held back keeps A verifying.
    QFile::remove(s.bundle.dataFile("hold-source.detach"));
    s.bundle.writeData("hold-source.detach", "");
    std::optional<StartedTask<void>> detach;
    if (verifying)
        detach.emplace(s.model->action("source.detach", nodeOf(*s.model, "A")));

    FolderView view(s.model.get(), nodeID);
    view.resize(700, 600);
    view.show();
    QCOMPARE(view.header(), header);
    QCOMPARE(shownButtons(&view), buttons);
    QCOMPARE(view.sortPicker()->isVisibleTo(&view), sort);
    QCOMPARE(showsText(&view, FolderView::verifyingText), header == FolderView::Header::verifying);
    QCOMPARE(bool(view.findChild<QProgressBar *>()->isVisibleTo(&view)),
             header == FolderView::Header::verifying);
    QCOMPARE(showsText(&view, FolderView::detachedTitle), header == FolderView::Header::detached);
    QCOMPARE(showsText(&view, FolderView::detachedText), header == FolderView::Header::detached);
    QCOMPARE(showsText(&view, FolderView::connectedTitle), header == FolderView::Header::connected);
    QCOMPARE(showsText(&view, FolderView::connectedText), header == FolderView::Header::connected);
    QCOMPARE(showsText(&view, FolderView::sortCaption), sort);
    if (!symbol.isEmpty())
        QCOMPARE(symbol, ::symbol(*nodeOf(*s.model, "A")));
    if (buttons.contains("Hide detached reminder"))
        QCOMPARE(shown<QPushButton>(&view, "Hide detached reminder")->toolTip(),
                 FolderView::hideHelp);

    if (detach) {
        // Once the detach has its answer, verifying ends and the view follows.
        QFile::remove(s.bundle.dataFile("hold-source.detach"));
        QVERIFY(detach->wait().ok());
        QVERIFY(view.header() != FolderView::Header::verifying);
    }
}

void TestFolderView::sortOrderAndCaption()
{
    // The attached folder's order, "Name A–Z" when it has none; a subfolder shows the same.
    for (const auto &[extra, text] :
         {std::pair{QJsonObject{}, QStringLiteral("Name A–Z")},
          std::pair{QJsonObject{{"source_sort", "name_desc"}}, QStringLiteral("Name Z–A")},
          std::pair{QJsonObject{{"source_sort", "name_asc"}}, QStringLiteral("Name A–Z")}}) {
        ScriptedModel s;
        s.serve({hollet("W1", folderTree("ready", extra))});
        s.start(false);
        QVERIFY(s.refresh());
        for (const QString id : {"A", "F"}) {
            FolderView view(s.model.get(), id);
            QCOMPARE(view.sortPicker()->currentText(), text);
            QCOMPARE(view.sortPicker()->count(), 2);
            QCOMPARE(view.sortPicker()->itemData(0).toString(), QStringLiteral("name_asc"));
            QCOMPARE(view.sortPicker()->itemText(1), QStringLiteral("Name Z–A"));
            QCOMPARE(view.sortPicker()->itemData(1).toString(), QStringLiteral("name_desc"));
            QVERIFY(view.sortPicker()->maximumWidth() <= 240);
        }
    }
}

void TestFolderView::childRowsAndErrors()
{
    ScriptedModel s;
    s.serve({hollet(
        "W1", folderTree("ready", {{"error", "Couldn’t read <b>Sub</b>: permission denied"}}))});
    s.start(false);
    QVERIFY(s.refresh());
    QVERIFY(awaitTask(s.model->select("A")).ok());
    FolderView view(s.model.get(), "A");
    view.show();
    // Children in the model's order, their status verbatim, nothing for an empty one.
    QCOMPARE(rowTitles(view), (QStringList{"Doc 2.md", "Doc 10.md", "Sub"}));
    QCOMPARE(view.rows()[0]->status(), QStringLiteral("Needs review"));
    QCOMPARE(view.rows()[1]->status(), QString());
    QCOMPARE(view.rows()[2]->status(), QStringLiteral("ready"));
    // The node's error, as plain text.
    QLabel *error = shown<QLabel>(&view, FolderView::errorName);
    QVERIFY(error);
    QCOMPARE(error->text(), QStringLiteral("Couldn’t read <b>Sub</b>: permission denied"));
    QCOMPARE(error->textFormat(), Qt::PlainText);
    // A subfolder without error shows no orange line.
    FolderView sub(s.model.get(), "F");
    QVERIFY(!shown<QLabel>(&sub, FolderView::errorName));
    QCOMPARE(rowTitles(sub), QStringList{"deep.md"});
    // A folder without children: header, sort, divider, no rows.
    FolderView empty(s.model.get(), "L2");
    QVERIFY(empty.rows().isEmpty());

    // A click on a row opens the child.
    s.set("byId", QJsonObject{{"page.read", QJsonObject{{"D10", page("D10", 1, "Ten")}}}});
    view.rows()[1]->click();
    QVERIFY(waitUntil([&] { return s.model->selection() == std::optional<QString>("D10"); }));
}

void TestFolderView::rowsAreKeptAcrossRefreshes()
{
    ScriptedModel s;
    s.serve({hollet("W1", folderTree("ready"))});
    s.start(false);
    QVERIFY(s.refresh());
    FolderView view(s.model.get(), "A");
    const QList<QPointer<FolderRow>> before{view.rows().begin(), view.rows().end()};

    // A refresh that changes nothing, and one that only changes a status: the same rows.
    QVERIFY(s.refresh());
    QJsonArray tree = folderTree("ready");
    QJsonObject d2 = tree[2].toObject();
    d2["status"] = "processing";
    tree[2] = d2;
    s.serve({hollet("W1", tree)});
    QVERIFY(s.refresh());
    QCOMPARE(view.rows().size(), before.size());
    for (qsizetype i = 0; i < before.size(); ++i)
        QCOMPARE(view.rows()[i], before[i].data());
    QCOMPARE(view.rows()[0]->status(), QStringLiteral("processing"));

    // A new child makes the rows anew.
    tree.append(under("D3", "A", "Doc 3.md", "source"));
    s.serve({hollet("W1", tree)});
    QVERIFY(s.refresh());
    QCOMPARE(rowTitles(view), (QStringList{"Doc 2.md", "Doc 3.md", "Doc 10.md", "Sub"}));
}

void TestFolderView::documentAreaShowsItScrolling()
{
    WindowFixture f;
    f.s.serve({hollet("W1", QJsonArray(folderTree("ready")) << node("P1", 1, "page"))});
    f.s.set("byId", QJsonObject{{"page.read", QJsonObject{{"P1", page("P1", 1, "One")}}}});
    f.start();
    QVERIFY(f.s.refresh());
    for (const QString id : {"A", "F", "L1"}) {
        QVERIFY(awaitTask(f.m().select(id)).ok());
        FolderView *view = f.area()->folderView();
        QVERIFY(view);
        QCOMPARE(view->nodeID(), id);
        auto *scroll = qobject_cast<QScrollArea *>(view->parentWidget()->parentWidget());
        QVERIFY(scroll && scroll->isVisibleTo(f.area()));
        QCOMPARE(scroll->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
        QCOMPARE(scroll->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        QVERIFY(!f.area()->findChild<NotBuiltView *>());
        // The same view while the node stays selected.
        QVERIFY(f.s.refresh());
        QCOMPARE(f.area()->folderView(), view);
    }
    // A page shows no folder view.
    QVERIFY(awaitTask(f.m().select("P1")).ok());
    QVERIFY(!f.area()->folderView());
}

void TestFolderView::failedSortShowsTheStoredOrder()
{
    ScriptedModel s;
    s.serve({hollet("W1", folderTree("ready", {{"source_sort", "name_desc"}}))});
    s.start(false);
    QVERIFY(s.refresh());
    QVERIFY(awaitTask(s.model->select("F")).ok());
    s.setIn("errors", "source.sort", "This folder was changed elsewhere. Refresh and try again.");
    FolderView view(s.model.get(), "F");
    view.show();
    view.sortPicker()->setCurrentIndex(0);
    emit view.sortPicker()->activated(0);
    // Sent from the subfolder for the attached folder, at the revision the view saw.
    QVERIFY(waitUntil(
        [&] {
            return s.model->error() ==
                   std::optional<QString>("This folder was changed elsewhere. Refresh and try "
                                          "again.");
        },
        5000));
    QCOMPARE(
        s.requests("source.sort"),
        (QList<QJsonObject>{
            {{"holletId", "W1"}, {"id", "A"}, {"expectedRevision", 3}, {"order", "name_asc"}}}));
    QVERIFY(waitUntil([&] { return view.sortPicker()->currentText() == "Name Z–A"; }, 5000));
    // Choosing the order already stored sends nothing.
    emit view.sortPicker()->activated(1);
    QVERIFY(settle(*s.model));
    QCOMPARE(s.requests("source.sort").size(), 1);
}

void TestFolderView::commandsAgainstTheStandIn()
{
    StandIn s;
    QVERIFY(s.attached());
    const HolletNode att = *s.byTitle("Garden papers");
    QVERIFY(awaitTask(s.model->select(att.id)).ok());
    FolderView view(s.model.get(), att.id);
    view.show();
    // Children in the order a person expects of numbers.
    QCOMPARE(rowTitles(view), (QStringList{"Doc 2.md", "Doc 10.md", "Sub"}));

    // Reveal: "source.location" for the folder, and its path handed to the file manager.
    shown<QPushButton>(&view, FolderView::revealLabel)->click();
    QVERIFY(settled(s, [&] { return !s.reveal.revealed.isEmpty(); }));
    QCOMPARE(s.sent("source.location"),
             (QList<QJsonObject>{{{"holletId", *s.model->holletID()}, {"id", att.id}}}));
    QCOMPARE(QFileInfo(s.reveal.revealed.first()).canonicalFilePath(),
             QFileInfo(s.folder).canonicalFilePath());

    // Refresh.
    const qint64 revision = nodeOf(*s.model, att.id)->revision;
    shown<QPushButton>(&view, FolderView::refreshLabel)->click();
    QVERIFY(settled(s, [&] { return s.sent("source.refresh").size() == 1; }));
    QCOMPARE(s.sent("source.refresh").first()["id"].toString(), att.id);
    QCOMPARE(s.sent("source.refresh").first()["expectedRevision"].toInteger(), revision);
    QVERIFY(waitUntil([&] { return !s.model->isRefreshing(); }));

    // Sorting from the subfolder stores the order on the attached folder, at its revision.
    const HolletNode sub = *s.byTitle("Sub");
    QVERIFY(awaitTask(s.model->select(sub.id)).ok());
    FolderView subView(s.model.get(), sub.id);
    subView.show();
    const HolletNode before = *nodeOf(*s.model, att.id);
    subView.sortPicker()->setCurrentIndex(1);
    emit subView.sortPicker()->activated(1);
    QVERIFY(settled(s, [&] {
        return nodeOf(*s.model, att.id)->source_sort == std::optional<QString>("name_desc");
    }));
    const QJsonObject sort = s.sent("source.sort").first();
    QCOMPARE(sort["id"].toString(), att.id);
    QCOMPARE(sort["expectedRevision"].toInteger(), before.revision);
    QCOMPARE(sort["order"].toString(), QStringLiteral("name_desc"));
    QCOMPARE(subView.sortPicker()->currentText(), QStringLiteral("Name Z–A"));
    QCOMPARE(view.sortPicker()->currentText(), QStringLiteral("Name Z–A"));
    QCOMPARE(rowTitles(view), (QStringList{"Sub", "Doc 10.md", "Doc 2.md"}));

    // A sort the core refuses: the folder's order was changed elsewhere (its revision raised) and
    // the view chooses before the model's refresh shows that. The sentence reaches the error
    // line and the picker shows the order the core stored. (The scripted tests show the old
    // choice coming back after a failure.)
    const qsizetype sorts = s.sent("source.sort").size();
    const QJsonObject elsewhere{{"holletId", *s.model->holletID()},
                                {"id", att.id},
                                {"expectedRevision", nodeOf(*s.model, att.id)->revision},
                                {"order", "name_asc"}};
    StartedTask<ResultOK> changed(s.model->core()->call<ResultOK>("source.sort", elsewhere));
    // The moment the core has the request, well before its change event is read back.
    while (s.sent("source.sort").size() == sorts)
        QCoreApplication::processEvents();
    QCOMPARE(subView.sortPicker()->currentText(), QStringLiteral("Name Z–A"));
    subView.sortPicker()->setCurrentIndex(0);
    emit subView.sortPicker()->activated(0);
    QVERIFY(changed.wait().ok());
    QVERIFY(settled(s, [&] { return s.sent("source.sort").size() == sorts + 2; }));
    QCOMPARE(s.sent("source.sort").last()["expectedRevision"], elsewhere["expectedRevision"]);
    QVERIFY(settled(s, [&] { return bool(s.model->error()); }));
    QCOMPARE(*s.model->error(),
             QStringLiteral("This folder was changed elsewhere. Refresh and try again."));
    QVERIFY(settled(s, [&] { return subView.sortPicker()->currentText() == "Name A–Z"; }));
    QCOMPARE(view.sortPicker()->currentText(), QStringLiteral("Name A–Z"));

    // Detach twice while the first runs: one request; then the detached header.
    QVERIFY(awaitTask(s.model->select(att.id)).ok());
    QVERIFY(s.refresh());
    QPushButton *detach = shown<QPushButton>(&view, FolderView::detachLabel);
    detach->click();
    QCOMPARE(view.header(), FolderView::Header::verifying);
    QCOMPARE(subView.header(), FolderView::Header::verifying);
    detach->click();
    QVERIFY(settled(s, [&] { return s.model->verifyingFolders().isEmpty(); }));
    QCOMPARE(s.sent("source.detach").size(), 1);
    QCOMPARE(view.header(), FolderView::Header::detached);
    QCOMPARE(subView.header(), FolderView::Header::detached);

    // Hiding the reminder archives the folder: the notice stays, the hide button goes.
    shown<QPushButton>(&view, FolderView::hideLabel)->click();
    QVERIFY(settled(s, [&] { return nodeOf(*s.model, att.id)->status == "archived"; }));
    QCOMPARE(s.sent("source.archive").size(), 1);
    QCOMPARE(s.sent("source.archive").first()["id"].toString(), att.id);
    QCOMPARE(view.header(), FolderView::Header::detached);
    QCOMPARE(shownButtons(&view), QStringList{"Reconnect folder…"});

    // Reconnecting from the subfolder acts on the attached folder.
    s.panel.answers = {s.folder};
    shown<QPushButton>(&subView, FolderView::reconnectLabel)->click();
    QVERIFY(settled(s, [&] { return s.sent("source.reconnect").size() == 1; }));
    QCOMPARE(s.sent("source.reconnect").first()["id"].toString(), att.id);
    QVERIFY(settled(s, [&] { return view.header() == FolderView::Header::connected; }));
}

void TestFolderView::manyFilesRefreshWithoutChurn()
{
    ScriptedModel s;
    QJsonArray tree{node("A", 1, "attachment", {{"title", "Scans"}})};
    for (int i = 1; i <= 2000; ++i)
        tree.append(under(QStringLiteral("D%1").arg(i), "A", QStringLiteral("Scan %1.pdf").arg(i),
                          "source"));
    s.serve({hollet("W1", tree)});
    s.start(false);
    QVERIFY(s.refresh());
    FolderView view(s.model.get(), "A");
    QCOMPARE(view.rows().size(), 2000);
    QCOMPARE(view.rows()[9]->accessibleName(), QStringLiteral("Scan 10.pdf"));
    const QPointer<FolderRow> first = view.rows().first();
    const QPointer<FolderRow> last = view.rows().last();
    QVERIFY(s.refresh());
    QCOMPARE(view.rows().first(), first.data());
    QCOMPARE(view.rows().last(), last.data());
}

QTEST_MAIN(TestFolderView)
#include "tst_folderview.moc"
