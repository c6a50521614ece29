// Pictures of the outline for looking at by eye: nested pages with long titles, a connected and
// a detached folder, a failed source, a selection, a title being edited and the context menu.
//   outlineshots <folder>   (run on a real display, for example under Xvfb)
// Not a test: it checks nothing, it only shows and grabs the screen.
#include "holletmodeltestaccess.h"
#include "window/nativeoutlinecoordinator.h"
#include "windowtestsupport.h"

#include <QGuiApplication>
#include <QMenu>
#include <QScreen>
#include <QTest>

using namespace Fixture;

namespace {

void grab(WindowFixture &f, const QString &file)
{
    f.view->raise();
    f.view->activateWindow();
    takeWindowPicture(f.view.get(), f.m(), file);
}

QJsonObject at(const QString &id, const QString &title, double position, const QString &kind,
               QJsonObject extra = {})
{
    extra.insert("title", title);
    extra.insert("position", position);
    return node(id, 1, kind, extra);
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    const auto under = [](const QString &parent, QJsonObject extra = {}) {
        extra.insert("parent_id", parent);
        return extra;
    };
    const QJsonArray hollets{
        hollet("H1",
               {at("P1", "Field notes", 1, "page"),
                at("P2", "Birds of the estuary and the salt marshes along the northern coast", 1,
                   "page", under("P1")),
                at("P3", "Herons at dawn", 1, "page", under("P2")),
                at("P4", "Waders", 2, "page", under("P2", {{"error", "Saved with a warning."}})),
                at("P5", "Plants", 2, "page", under("P1")), at("P6", "Reading list", 2, "page"),
                at("F1", "Survey papers", 3, "attachment"),
                at("D1", "2024", 1, "folder", under("F1", {{"attachment_id", "F1"}})),
                at("S1", "Estuary survey.pdf", 1, "source", under("D1", {{"attachment_id", "F1"}})),
                at("S2", "Scanned notebook.pdf", 2, "source",
                   under("D1", {{"attachment_id", "F1"},
                                {"status", "failed"},
                                {"error", "The text could not be read."}})),
                at("S3", "Method.md", 2, "source", under("F1", {{"attachment_id", "F1"}})),
                at("F2", "Old archive", 4, "attachment", {{"status", "detached"}}),
                at("N1", "Notes on the survey", 1, "note", under("S1")),
                at("T1", "Old draft", 5, "page", {{"deleted", 1}})},
               {{"name", "My Workspace"}})};

    WindowFixture f;
    f.s.set("pages", QJsonObject{{"P3", page("P3", 1, "# Herons at dawn\n\nGrey herons.\n")}});
    f.start();
    f.s.serve(hollets);
    f.s.refresh();
    HolletModelTestAccess::setHolletID(f.m(), "H1");
    f.view->move(0, 0);
    awaitTask(f.m().select("P3"));
    NativeOutline *outline = f.view->sidebar()->outline();
    for (const QString &id : {"F1", "D1", "P1", "P2"})
        outline->view()->expand(outline->indexOf(id));
    grab(f, folder + "/outline-tree.png");

    outline->view()->setFocus();
    outline->view()->edit(outline->indexOf("P3"));
    if (TitleField *field = outline->coordinator()->editingField()) {
        field->setText("Herons at dawn, renamed");
        field->setCursorPosition(6);
    }
    grab(f, folder + "/outline-editing.png");
    QTest::keyClick(outline->coordinator()->editingField(), Qt::Key_Escape);

    drainEvents();
    const QPoint row = outline->view()->visualRect(outline->indexOf("F1")).center();
    emit outline->view()->customContextMenuRequested(row);
    // Raising the window would close the popup: the screen is taken as it is.
    takePicture(folder + "/outline-menu.png", outline->coordinator()->contextMenu(), &f.m());
    if (QMenu *menu = outline->coordinator()->contextMenu())
        menu->close();
    return 0;
}
