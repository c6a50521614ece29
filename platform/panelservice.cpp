#include "platform/panelservice.h"

#include <QApplication>
#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>
#include <QLayout>

PanelService *PanelService::shared()
{
    static FileDialogPanelService service;
    return &service;
}

namespace {

// Shows the dialog and answers the one path chosen, or none when it was cancelled.
std::optional<QString> chosenPath(QFileDialog &dialog)
{
    dialog.setWindowModality(Qt::ApplicationModal);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty() || chosen.first().isEmpty())
        return std::nullopt;
    return chosen.first();
}

// Puts widget in a row of its own above everything the grid holds, across all its columns, as a
// panel's message stands above its file list. A widget in the first column would widen the
// labels' column and push the fields aside.
void addAboveGrid(QGridLayout *grid, QWidget *widget)
{
    struct Placed
    {
        QLayoutItem *item;
        int row, column, rowSpan, columnSpan;
    };
    QList<Placed> placed;
    for (int i = 0; i < grid->count(); ++i) {
        Placed p{nullptr, 0, 0, 1, 1};
        grid->getItemPosition(i, &p.row, &p.column, &p.rowSpan, &p.columnSpan);
        placed.append(p);
    }
    for (int i = grid->count() - 1; i >= 0; --i)
        placed[i].item = grid->takeAt(i);
    for (int row = grid->rowCount() - 1; row >= 0; --row)
        grid->setRowStretch(row + 1, grid->rowStretch(row));
    grid->setRowStretch(0, 0);
    for (const Placed &p : std::as_const(placed))
        grid->addItem(p.item, p.row + 1, p.column, p.rowSpan, p.columnSpan);
    grid->addWidget(widget, 0, 0, 1, std::max(1, grid->columnCount()));
}

} // namespace

std::optional<QString> FileDialogPanelService::runSave(const SaveRequest &request)
{
    QFileDialog dialog(QApplication::activeWindow(), request.title);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    // The chosen name becomes a new folder: no overwrite question about a file.
    // Qt's own dialog, so that the title and the confirm button are the ones given.
    QFileDialog::Options options =
        QFileDialog::DontConfirmOverwrite | QFileDialog::DontUseNativeDialog;
    if (!request.canCreateFolders)
        options |= QFileDialog::ReadOnly;
    dialog.setOptions(options);
    dialog.setLabelText(QFileDialog::Accept, request.prompt);
    dialog.selectFile(request.proposedName);
    return chosenPath(dialog);
}

std::optional<QString> FileDialogPanelService::chooseFolder(const FolderRequest &request)
{
    QFileDialog dialog(QApplication::activeWindow(), request.title);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::Directory);
    // The message needs a label of our own, which only Qt's own dialog can take.
    dialog.setOptions(QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
    dialog.setLabelText(QFileDialog::Accept, request.prompt);
    if (!request.message.isEmpty()) {
        auto *message = new QLabel(request.message, &dialog);
        message->setTextFormat(Qt::PlainText);
        message->setWordWrap(true);
        if (auto *grid = qobject_cast<QGridLayout *>(dialog.layout()))
            addAboveGrid(grid, message);
        else if (QLayout *layout = dialog.layout())
            layout->addWidget(message);
    }
    return chosenPath(dialog);
}
