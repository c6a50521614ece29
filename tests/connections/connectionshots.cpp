// Pictures of the agent connections sheet and the access editor over the stand-in core, for
// looking at by eye:   connectionshots <folder>   (run on a real display, for example under Xvfb)
// Not a test: it checks nothing, it only shows and grabs the screen.
#include "connections/connectionaccesspicker.h"
#include "connections/connectionsview.h"
#include "connections/editconnectionaccess.h"
#include "recordedcore.h"
#include "screenpicture.h"

#include <QApplication>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QTest>
#include <QToolButton>

namespace {

// Puts the widget at a fixed spot, shown, raised and active, before the picture is taken. It may
// be called again for a widget that is already on screen: main does so with the connections view
// after scrolling it.
void grab(QWidget &dialog, const QString &file)
{
    dialog.move(20, 20);
    dialog.show();
    dialog.raise();
    dialog.activateWindow();
    takePicture(file, &dialog);
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    // Without an argument the pictures land in the current folder. The argument arrives in the
    // system's own encoding, hence the local 8-bit conversion.
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    Recorded r(Recorded::standIn());
    r.start(false);
    // Page ids are looked up by title from here on, so the titles used below must match these
    // exactly.
    auto ids = r.seed({"Field notes", "Garden", "Old draft"});
    const QString ws = *r.m().holletID();
    const auto child = r.call<Created>(
        "page.create",
        {{"holletId", ws}, {"parentId", ids["Field notes"]}, {"title", "Herons at dawn"}});
    awaitTask(r.m().refresh());
    // Trashing names the revision it expects, so the current one is read first.
    const qint64 revision = r.revision(ids["Old draft"]);
    r.call<ResultOK>("page.trash",
                     {{"holletId", ws}, {"id", ids["Old draft"]}, {"expectedRevision", revision}});
    const QString second = r.bundle.dir.filePath("Second");
    QDir().mkpath(second);
    const auto other = r.call<Created>("hollet.open", {{"path", second}, {"name", "Archive"}});
    // Creates a connection and gives back its id. Only the name, the workspaces, the branch roots
    // and the write right vary; the other settings are the same for each of the three.
    const auto grant = [&](const QString &name, const QJsonArray &hollets,
                           const QJsonObject &branches, bool write) {
        return r
            .call<GrantCreated>("grant.create", {{"name", name},
                                                 {"holletIds", hollets},
                                                 {"write", write},
                                                 {"original", true},
                                                 {"rights", QJsonArray{"comments.read"}},
                                                 {"reviewContent", true},
                                                 {"reviewSources", false},
                                                 {"process", false},
                                                 {"reviewProcessing", true},
                                                 {"branchRoots", branches}})
            ->id;
    };
    const QString paused = grant("Paused agent", {ws}, {}, false);
    r.call<ResultOK>("grant.pause", {{"id", paused}, {"paused", true}});
    // The three roots cover a live page, a page in the trash and an id that belongs to no page, so
    // the access editor has each kind to show.
    const QString branch =
        grant("Branch agent", {ws},
              {{ws, QJsonArray{ids["Field notes"], ids["Old draft"], "missing-id"}}}, true);
    grant("Two workspaces", {ws, other->id}, {}, true);
    // The grants were made by direct calls to the core, while the loop at the end looks for
    // "Branch agent" in the model's snapshot, so the model is refreshed in between.
    awaitTask(r.m().refresh());
    Q_UNUSED(child);
    Q_UNUSED(branch);

    ConnectionsView view(&r.m(), AppBundle(r.bundle.root()));
    for (QPushButton *b : view.findChildren<QPushButton *>())
        if (b->accessibleName() == "Create connection")
            b->click();
    // Events are processed until the new connection is there, for ten seconds at most. After that
    // the pictures are taken anyway, with whatever the sheet shows.
    const QDeadlineTimer deadline(10000);
    while (!view.connections()->created() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    for (QToolButton *b : view.findChildren<QToolButton *>())
        if (b->accessibleName() == "Advanced HTTP settings")
            b->click();
    grab(view, folder + "/connections.png");
    // The token and the connections, further down.
    QScrollArea *scroll = view.findChild<QScrollArea *>();
    // The scroll range depends on the laid out contents, so this comes after the first picture has
    // shown the view.
    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    grab(view, folder + "/connections-list.png");

    for (const GrantInfo &g : r.m().snapshot()->grants) {
        if (g.name != "Branch agent")
            continue;
        EditConnectionAccess editor(&r.m(), g, ws);
        grab(editor, folder + "/connection-access.png");
    }
    return 0;
}
