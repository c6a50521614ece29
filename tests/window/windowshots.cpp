// Pictures of the window in the states a person meets first, for looking at by eye:
//   windowshots <folder>   (run on a real display, for example under Xvfb)
// Not a test: it checks nothing, it only shows and grabs the screen.
#include "holletmodeltestaccess.h"
#include "window/knowledgesearchfield.h"
#include "window/opensourcelicensesview.h"
#include "window/workspacesheets.h"
#include "window/workspacetoolbar.h"
#include "windowtestsupport.h"

#include <QDialog>
#include <QGuiApplication>
#include <QScreen>
#include <QTest>

using namespace Fixture;

namespace {

// The picture is taken from the screen, so a window lying behind another would come out covered.
void grab(WindowFixture &f, const QString &file)
{
    f.view->raise();
    f.view->activateWindow();
    takeWindowPicture(f.view.get(), f.m(), file);
}

} // namespace

// Takes the folder from the first argument, or the current one if there is none. Each fixture
// lives in its own block, so its window is gone before the next one opens.
int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    const QJsonArray conflicts{QJsonObject{{"id", "c1"}, {"node_id", "P2"}, {"path", "/x.md"}},
                               QJsonObject{{"id", "c2"}, {"node_id", "P3"}, {"path", "/y.md"}}};
    // The pages nest three deep, Field notes over Birds over Herons at dawn, with a page and a
    // source beside them and one deleted page. The conflicts name P2 and P3, so their ids must
    // exist here.
    const QJsonArray hollets{
        hollet("H1",
               {node("P1", 1, "page", {{"title", "Field notes"}}),
                node("P2", 1, "page", {{"title", "Birds"}, {"parent_id", "P1"}}),
                node("P3", 3, "page", {{"title", "Herons at dawn"}, {"parent_id", "P2"}}),
                node("P4", 1, "page", {{"title", "Reading list"}, {"position", 2}}),
                node("S1", 1, "source", {{"title", "survey.pdf"}, {"position", 3}}),
                node("T1", 1, "page", {{"title", "Old draft"}, {"deleted", 1}})},
               {{"name", "My Workspace"}, {"pendingReviews", 3}, {"conflicts", conflicts}})};

    {
        WindowFixture f;
        f.start();
        // An empty list counts as a snapshot without a workspace, which brings the invitation;
        // with no snapshot the sidebar would stay bare.
        f.setSnapshot({});
        f.view->move(0, 0);
        grab(f, folder + "/welcome-no-workspace.png");
    }
    {
        WindowFixture f;
        // Only P3 is opened in this block, so only P3 needs a body. P4 appears merely as a tab.
        f.s.set("pages", QJsonObject{{"P3", page("P3", 3,
                                                 "# Herons at dawn\n\nGrey herons stand "
                                                 "in the shallows before sunrise.\n")}});
        f.start();
        f.s.serve(hollets);
        f.s.refresh();
        // Both tabs are kept ones, as the preview is empty. They are in place before H1 becomes
        // the current workspace.
        HolletModelTestAccess::setTabSets(f.m(),
                                          {{"H1", DocumentTabs{{"P4", "P3"}, std::nullopt}}});
        HolletModelTestAccess::setHolletID(f.m(), "H1");
        f.view->move(0, 0);
        awaitTask(f.m().select("P3"));
        grab(f, folder + "/nested-page.png");
        awaitTask(f.m().showTrash());
        grab(f, folder + "/trash-empty.png");
        f.s.set("snapshot", QJsonValue());
        // The qualifier is needed because the variable being declared already hides the function
        // of the same name.
        QJsonObject snapshot = Fixture::snapshot(hollets);
        snapshot["errors"] = QJsonArray{"The workspace folder “Archive” could not be read."};
        f.s.set("snapshot", snapshot);
        f.s.refresh();
        awaitTask(f.m().showDestination("inbox"));
        // Set after the switch to the inbox has finished, so the switch cannot affect it. The
        // picture then has this error, the unreadable folder from the snapshot and the two
        // conflicts to report.
        f.m().setError(QStringLiteral("Could not save the page. Check the disk and try again."));
        grab(f, folder + "/inbox-banners.png");
        // The toolbar wide and compact, with a search typed.
        f.m().setError(std::nullopt);
        awaitTask(f.m().select("P3"));
        f.m().setSearch(QStringLiteral("herons"));
        // Both widths, 1300 and 1000, lie above the window's minimum of 940, so the window can
        // really take them.
        f.view->resize(1300, 760);
        grab(f, folder + "/toolbar-wide.png");
        f.view->resize(1000, 760);
        grab(f, folder + "/toolbar-compact.png");
        f.view->setConnections(true);
        // Not grab(): raising the window would cover its sheet on a display without a window
        // manager.
        takePicture(folder + "/sheet-placeholder.png",
                    f.view->sheets()->sheet(WorkspaceSheets::Sheet::connections), &f.m());
        // Closes the sheet before the fixture destroys the window it belongs to.
        f.view->setConnections(false);
    }
    {
        // Search hits in the sidebar, an attached folder with many files, and three tabs, the
        // last a preview; all reached as a person would.
        WindowFixture f;
        // A is the attached folder. The subfolder F and the 60 files added below name it both as
        // parent and as attachment.
        QJsonArray nodes{
            node("P1", 1, "page", {{"title", "Field notes"}}),
            node("P2", 1, "page", {{"title", "Birds of the estuary"}, {"position", 2}}),
            node("P3", 1, "page", {{"title", "Herons at dawn"}, {"position", 3}}),
            node("A", 4, "attachment",
                 {{"title", "Garden papers"}, {"position", 4}, {"source_sort", "name_asc"}}),
            node("F", 1, "folder",
                 {{"title", "Sketches"}, {"parent_id", "A"}, {"attachment_id", "A"}})};
        // The files take these in turn by i % 5: D1 is "processing", D2 has an empty status, D4 is
        // "failed" and D5 is "ready". Sixty files make twelve of each.
        const QStringList statuses{"ready", "processing", "", "missing", "failed"};
        for (int i = 1; i <= 60; ++i)
            nodes.append(node(QStringLiteral("D%1").arg(i), 1, "source",
                              {{"title", QStringLiteral("Survey %1.pdf").arg(i)},
                               {"parent_id", "A"},
                               {"attachment_id", "A"},
                               {"status", statuses[i % statuses.size()]}}));
        // A body is needed for every node selected below, or the core would have no page to return
        // for it.
        QJsonObject pages;
        for (const QString id : {"P1", "P2", "P3"})
            pages.insert(id, page(id, 1, "# Notes\n\nText of " + id + ".\n"));
        // The model reads a selected folder like any node; the scripted core answers it too.
        for (const QString id : {"A", "F"})
            pages.insert(id, page(id, 1, QString()));
        f.s.set("pages", pages);
        // The key must equal the text typed into the search field further down. Both ids belong to
        // nodes of the workspace, so the hits can be opened.
        f.s.setIn("searches", "heron",
                  QJsonObject{{"result",
                               QJsonObject{{"items",
                                            QJsonArray{QJsonObject{{"id", "P3"},
                                                                   {"title", "Herons at dawn"},
                                                                   {"snippet",
                                                                    "Grey herons stand in the "
                                                                    "shallows before sunrise."}},
                                                       QJsonObject{{"id", "P2"},
                                                                   {"title",
                                                                    "Birds of the estuary"},
                                                                   {"snippet",
                                                                    "A heron, two egrets and a "
                                                                    "kingfisher."}}}}}}});
        f.start();
        f.s.serve({hollet("H1", nodes, {{"name", "My Workspace"}})});
        f.s.refresh();
        f.view->resize(1300, 800);
        f.view->move(0, 0);
        // The last argument keeps the tab. P3 and A are selected without it and use the one
        // preview place in turn, which leaves P1, P2 and A.
        awaitTask(f.m().select("P1", std::nullopt, true));
        awaitTask(f.m().select("P2", std::nullopt, true));
        awaitTask(f.m().select("P3"));
        awaitTask(f.m().select("A"));
        KnowledgeSearchField *field = f.view->toolbar()->searchField();
        QTest::keyClicks(field, "heron");
        QTest::keyClick(field, Qt::Key_Return);
        // The hits arrive some time after Return. The outcome is not looked at, so after five
        // seconds the picture is taken with or without them.
        waitUntil([&] { return !f.m().results().isEmpty(); }, 5000);
        grab(f, folder + "/search-folder-tabs.png");
        awaitTask(f.m().select("F"));
        grab(f, folder + "/subfolder.png");
        // P2 already has a kept tab, so this goes back to it and leaves the folder.
        awaitTask(f.m().select("P2"));
        grab(f, folder + "/tabs-current.png");
    }
    {
        // This window stands on its own, without a fixture or a model, so takePicture() gets none
        // to go with it.
        OpenSourceLicensesView *licenses = OpenSourceLicensesView::present(
            QStringLiteral(HOLLET_BUNDLE_DIR "/Contents/Resources/Licenses"));
        licenses->move(0, 0);
        takePicture(folder + "/licenses.png", licenses);
        licenses->close();
    }
    return 0;
}
