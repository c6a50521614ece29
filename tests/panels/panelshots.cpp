// Pictures of the properties bar and the sources sheet over a seeded stand-in core, for looking
// at by eye:  panelshots <folder>  (run on a real display, for example under Xvfb).
// Not a test: it checks nothing, it only shows and grabs the screen.
#include "panels/nativepropertiesbar.h"
#include "panels/properties.h"
#include "panels/propertychips.h"
#include "panels/sourcesview.h"
#include "panelstestsupport.h"
#include "screenpicture.h"

#include <QGuiApplication>
#include <QLineEdit>
#include <QScreen>
#include <QToolButton>

using Seed::node;

namespace {

// Raises and activates the widget first, so that another window on the display does not cover it
// in the picture.
void grab(QWidget *w, const QString &file)
{
    w->raise();
    w->activateWindow();
    takePicture(file, w);
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    // The three sources differ in what the store holds for them: "survey" is a node with the
    // status "missing", "heron" is an ordinary page, and "gone" has no node at all.
    const QJsonArray sources{QJsonObject{{"document_id", "survey"}, {"title", "survey.pdf"}},
                             QJsonObject{{"document_id", "heron"}, {"title", "Herons at dawn"}},
                             QJsonObject{{"document_id", "gone"}, {"title", "Old field log"}}};
    // The extra values replace the defaults of Seed::node, so "lib" becomes a folder and "survey"
    // a source, while "birds" stays a page at position 2.
    const QJsonArray nodes{
        node("field", "Field notes",
             {{"revision", 3},
              {"properties", QJsonObject{{"title", "Field notes"},
                                         {"description", "What we saw on the marsh walks, "
                                                         "week by week."},
                                         {"tags", QJsonArray{"birds", "marsh", "2026"}},
                                         {"aliases", QJsonArray{"Marsh log"}}}},
              {"properties_error", "The front matter has a key that is not text."},
              {"other_properties",
               QJsonArray{QJsonObject{{"key", "status"}, {"value", "draft"}},
                          QJsonObject{{"key", "reviewed_by"}, {"value", "Ann Example"}}}},
              {"sources", sources}}),
        node("heron", "Herons at dawn", {{"parent_id", "field"}}),
        node("birds", "Birds", {{"position", 2}}),
        node("lib", "Library", {{"kind", "folder"}, {"position", 3}}),
        node("survey", "survey.pdf",
             {{"kind", "source"}, {"parent_id", "lib"}, {"status", "missing"}}),
        node("atlas", "Atlas of wetland birds.pdf", {{"kind", "source"}, {"parent_id", "lib"}}),
        node("reading", "Reading list", {{"position", 4}})};
    // The outer list is the workspaces, so this is one workspace holding all the nodes, and it is
    // the current one.
    SeededStandIn s({nodes});

    auto *bar = new NativePropertiesBar(&s.m(), "field");
    bar->setWindowTitle("Properties");
    bar->resize(900, bar->sizeHint().height());
    bar->move(20, 20);
    bar->show();
    // The result of until() is not looked at here or below: after ten seconds the run goes on and
    // the picture shows whatever state was reached.
    SeededStandIn::until([&] { return bar->properties()->details().has_value(); });
    named<QToolButton>(bar, "Other properties")->click();
    bar->tags()->setAdding(true);
    bar->tags()->setNewValue("wetland");
    // The height was taken from the size hint before the details had loaded and the further rows
    // were opened, so it is taken again before each picture.
    bar->resize(900, bar->sizeHint().height());
    grab(bar, folder + "/properties-bar.png");

    // A save error: the title emptied and the autosave run.
    bar->titleField()->selectAll();
    QTest::keyClick(bar->titleField(), Qt::Key_Backspace);
    // Moving the fixture's clock on by the autosave delay makes the save due at once, without
    // waiting in real time.
    s.clock.advance(PropertyDrafts::autosaveDelay);
    SeededStandIn::until([&] { return s.m().propertySaveErrors().contains("field"); });
    bar->resize(900, bar->sizeHint().height());
    grab(bar, folder + "/properties-bar-save-error.png");
    // Drops the emptied title, which could not be saved, before the sources sheet opens on the
    // same node.
    s.m().discardProperties("field");
    bar->hide();

    auto *view = new SourcesView(&s.m(), "field");
    view->move(20, 20);
    view->show();
    SeededStandIn::until([&] { return !view->sources()->busy(); });
    grab(view, folder + "/sources-sheet.png");
    view->sources()->setBrowsing(true);
    // The search for candidates is delayed too, and the clock has to be moved on for it to be
    // sent.
    s.clock.advance(Sources::queryDelay);
    // Replies are counted from the start of the run, since the log is not cleared: two by now,
    // four once the library is browsed. The count keeps the wait from ending in the idle moment
    // before the requests go out.
    SeededStandIn::until(
        [&] { return s.replies("sources.candidates").size() >= 2 && !view->sources()->busy(); });
    named<QToolButton>(view, "Browse Library")->click();
    s.clock.advance(Sources::queryDelay);
    SeededStandIn::until(
        [&] { return s.replies("sources.candidates").size() >= 4 && !view->sources()->busy(); });
    grab(view, folder + "/sources-sheet-browsing.png");
    return 0;
}
