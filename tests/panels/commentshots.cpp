// Pictures of the comments panel under the editor, for looking at by eye:
//   commentshots <folder>   (run on a real display, for example under Xvfb)
// Not a test: it checks nothing, it only shows and grabs the screen.
#include "holletmodeltestaccess.h"
#include "windowtestsupport.h"

#include "panels/commentpanel.h"

#include <QCheckBox>
#include <QGuiApplication>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

using namespace Fixture;

// Shows a whole window over a scripted core and grabs it twice, once with the comment list at its
// top and once at its end. The replies are set before the fixture starts, then the page is
// selected, the panel opened, and each wait lets the loads finish before the next step.
int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    // Comment starts below are offsets into this text: the title "Herons" begins at 2, after "# ",
    // the first sentence at 18 and "They wait" at 68. Editing the text means recounting them.
    const QString body = "# Herons at dawn\n\nGrey herons stand in the shallows before sunrise. "
                         "They wait without moving, then strike.\n";
    // The start is a QJsonValue rather than a number so that a comment can carry null, meaning
    // that its passage is no longer found.
    auto comment = [](const QString &id, const QString &quote, const QString &message,
                      const QString &name, const QString &kind, int resolved, QJsonValue start) {
        return QJsonObject{{"id", id},
                           {"quote", quote},
                           {"message", message},
                           {"actor_name", name},
                           {"actor_kind", kind},
                           {"revision", 2},
                           {"resolved", resolved},
                           {"current_start", start}};
    };
    // One comment for each look of a row: by an agent, by a human, with a lost passage (k3) and
    // resolved (k4).
    const QJsonArray items{
        comment("k1", "Grey herons stand in the shallows", "Which lake was this?", "Research agent",
                "agent", 0, 18),
        comment("k2", "They wait without moving, then strike.",
                "A source for this would help; the survey has a section on it.", "You", "human", 0,
                68),
        comment("k3", "before dawn", "This passage was reworded since.", "You", "human", 0,
                QJsonValue()),
        comment("k4", "Herons", "Title is fine now.", "Editor agent", "agent", 1, 2),
    };

    WindowFixture f;
    f.s.set("pages", QJsonObject{{"P3", page("P3", 3, body)}});
    // The reply's revision equals the page's, 3; a list for another revision would be dropped and
    // the panel would stay empty.
    f.s.set("replies",
            QJsonObject{{"comments.list", QJsonObject{{"revision", 3}, {"items", items}}}});
    f.start();
    f.s.serve({hollet("H1",
                      {node("P1", 1, "page", {{"title", "Field notes"}}),
                       node("P3", 3, "page", {{"title", "Herons at dawn"}, {"parent_id", "P1"}})},
                      {{"name", "My Workspace"}})});
    f.s.refresh();
    HolletModelTestAccess::setHolletID(f.m(), "H1");
    f.view->resize(1280, 820);
    f.view->move(0, 0);
    awaitTask(f.m().select("P3"));
    f.m().setCommentsOpen(true);
    settle(f.m());
    CommentPanel *panel = f.pane()->commentPanel();
    if (!panel)
        return 1;
    // Found by type alone, so this relies on the first check box in the panel being the one for
    // resolved comments.
    panel->findChild<QCheckBox *>()->setChecked(true);
    settle(f.m());
    f.m().setFocusedComment(QStringLiteral("k2"));
    f.view->raise();
    f.view->activateWindow();
    takeWindowPicture(f.view.get(), f.m(), folder + "/comments-top.png");
    // Read after the second settle, when the rows exist and the maximum covers them.
    panel->list()->verticalScrollBar()->setValue(panel->list()->verticalScrollBar()->maximum());
    takeWindowPicture(f.view.get(), f.m(), folder + "/comments-bottom.png");
    return 0;
}
