#pragma once

#include <QList>
#include <QString>

#include <optional>

// What a folder panel shows: its title, the explanation under it and its confirm button.
struct FolderPanelOptions
{
    QString title;
    QString message;
    QString confirm;

    bool operator==(const FolderPanelOptions &) const = default;
};

// A modal panel in which the user chooses one existing folder (folders only, no files).
class FolderPanel
{
public:
    virtual ~FolderPanel() = default;

    // The chosen folder's file-system path; none when the user did not confirm a choice.
    virtual std::optional<QString> chooseFolder(const FolderPanelOptions &options) = 0;
};

// Answers from a list given in advance, and keeps what it was asked to show; for tests. With no
// answer left it declines.
class ScriptedFolderPanel : public FolderPanel
{
public:
    std::optional<QString> chooseFolder(const FolderPanelOptions &options) override
    {
        shown.append(options);
        return answers.isEmpty() ? std::nullopt : answers.takeFirst();
    }

    QList<std::optional<QString>> answers;
    QList<FolderPanelOptions> shown;
};
