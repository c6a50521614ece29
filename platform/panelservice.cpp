#include "panelservice.h"

#include <QApplication>
#include <QFileDialog>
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
        if (QLayout *layout = dialog.layout())
            layout->addWidget(message);
    }
    return chosenPath(dialog);
}
