#pragma once

#include <QList>
#include <QString>

#include <optional>

// The modal file panels: a save panel that names a new item, and an open panel that picks one
// folder. The application shows file dialogs; tests script the answers.
class PanelService
{
public:
    // A save panel: where to create something new.
    struct SaveRequest
    {
        QString title;
        QString prompt;       // the confirm button
        QString proposedName; // the name field's initial text
        bool canCreateFolders = false;
    };
    // An open panel that chooses exactly one folder, never a file.
    struct FolderRequest
    {
        QString title;   // empty: the panel's own
        QString message; // empty: none
        QString prompt;  // the confirm button
    };

    virtual ~PanelService() = default;

    // The chosen file-system path, or none when the panel was cancelled.
    virtual std::optional<QString> runSave(const SaveRequest &request) = 0;
    virtual std::optional<QString> chooseFolder(const FolderRequest &request) = 0;

    // The application's file dialogs.
    static PanelService *shared();
};

// File dialogs over the active window. Needs a QApplication.
class FileDialogPanelService : public PanelService
{
public:
    std::optional<QString> runSave(const SaveRequest &request) override;
    std::optional<QString> chooseFolder(const FolderRequest &request) override;
};
