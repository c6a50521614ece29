// Pictures of the history, recovery and original sheets over the stand-in core, for looking at
// by eye:   sheetshots <folder>   (run on a real display, for example under Xvfb)
// Not a test: it checks nothing, it only shows and grabs the screen.
#include "screenpicture.h"
#include "sheettestsupport.h"
#include "window/historyview.h"
#include "window/originalview.h"
#include "window/recoveryview.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <QToolButton>

using namespace sheets;

namespace {

void grab(QDialog &dialog, const QString &file)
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
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    StandIn core;
    const auto ids = core.seed({"Field notes", "Herons at dawn"});
    const QString hollet = *core.model->holletID();
    const QString page = ids.value("Herons at dawn");
    // A few saved revisions of one page.
    const QStringList texts{"# Herons at dawn\n\nGrey herons stand in the shallows.",
                            "# Herons at dawn\n\nGrey herons stand in the shallows before "
                            "sunrise.\n\n- three on the north bank\n- one fishing"};
    for (const QString &text : texts) {
        const auto current = core.call<Document>("page.read", {{"holletId", hollet}, {"id", page}});
        core.call<Document>("page.update", {{"holletId", hollet},
                                            {"id", page},
                                            {"expectedRevision", current->revision},
                                            {"body", text}});
    }
    awaitTask(core.model->refresh());
    core.select(page);
    core.loaded(page);
    {
        HistoryView view(core.model.get());
        waitUntil([&] { return view.history()->retention().has_value(); });
        grab(view, folder + "/history.png");
        for (QToolButton *button : view.findChildren<QToolButton *>())
            button->setChecked(true);
        grab(view, folder + "/history-retention.png");
    }

    // A disk edit of "Field notes".
    core.writeFile(core.bundle.dir.filePath("Notes") + "/Field notes.md",
                   "Field notes, as edited in another program.\n\nKingfisher seen at 7:40.");
    awaitTask(core.model->refresh());
    {
        RecoveryView view(core.model.get());
        waitUntil([&] { return !view.text().isEmpty(); });
        grab(view, folder + "/recovery.png");
    }

    // An attached PDF.
    const QString papers = core.bundle.dir.filePath("Papers");
    QDir().mkpath(papers);
    core.writeFile(papers + "/Survey.pdf", pdfBytes(3));
    core.call<Created>(
        "source.attach",
        {{"holletId", hollet}, {"parentId", QJsonValue()}, {"path", papers}, {"title", "Papers"}});
    QString pdf;
    waitUntil([&] {
        // Polled straight from the core; the model refreshes once the PDF is listed.
        const auto snapshot = core.call<Snapshot>("snapshot", {});
        for (const HolletNode &node : snapshot->hollets.first().nodes) {
            if (node.title == "Survey.pdf" && node.source_revision)
                pdf = node.id;
        }
        return !pdf.isEmpty();
    });
    awaitTask(core.model->refresh());
    core.select(pdf);
    {
        OriginalView view(core.model.get());
        waitUntil([&] { return !view.loading(); }, 60000);
        grab(view, folder + "/original.png");
        view.setPage(9);
        waitUntil([&] { return !view.loading(); }, 60000);
        grab(view, folder + "/original-past-end.png");
    }
    return 0;
}
