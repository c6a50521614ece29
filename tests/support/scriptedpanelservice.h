#pragma once

// File panels for tests: answers from a script, in order, and a record of what was asked.

#include "platform/panelservice.h"

#include <QList>

// An empty script cancels.
class ScriptedPanelService : public PanelService
{
public:
    QList<std::optional<QString>> answers;
    QList<SaveRequest> saveRequests;
    QList<FolderRequest> folderRequests;

    std::optional<QString> runSave(const SaveRequest &request) override
    {
        saveRequests.append(request);
        return next();
    }
    std::optional<QString> chooseFolder(const FolderRequest &request) override
    {
        folderRequests.append(request);
        return next();
    }

private:
    std::optional<QString> next()
    {
        if (answers.isEmpty())
            return std::nullopt;
        return answers.takeFirst();
    }
};
