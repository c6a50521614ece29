#pragma once

#include "core/coreclient.h"
#include "core/records.h"
#include "core/snapshot.h"
#include "model/modelsteps.h"
#include "platform/panelservice.h"
#include "platform/revealservice.h"

#include <QJsonObject>
#include <QObject>
#include <QSet>
#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

// Attached source folders and single-node commands: attaching, reconnecting, trash and restore,
// the folder commands, the sort order of a folder, revealing an original; and which folders are
// being verified meanwhile. The facade says which workspace and node; failures go out through
// failed, and the refresh is a step of the model it is given. Main thread only.
class SourceActions : public QObject
{
    Q_OBJECT
public:
    // panels none: PanelService::shared() when first needed. steps: the refresh after a command
    // that changed something, and after an attachment the selection of the new folder.
    SourceActions(CoreClient *core, PanelService *panels, RevealService *reveal, ModelSteps *steps,
                  QObject *parent = nullptr);

    // The folders whose detaching or reconnecting runs.
    const QSet<QString> &verifyingFolders() const { return m_verifyingFolders; }
    void setVerifyingFolders(QSet<QString> folders);

    // Asks for a folder and attaches it in hollet under parent (none: the top level).
    QCoro::Task<> attach(QString hollet, std::optional<QString> parent);
    // Asks for the originals of a detached or archived folder and reconnects it.
    QCoro::Task<> reconnect(QString hollet, HolletNode folder);
    // One node command, with extra parameters that win over the standard ones.
    QCoro::Task<> action(QString hollet, QString method, HolletNode node, QJsonObject extra);
    // The order of a folder's documents: "name_asc" or "name_desc".
    QCoro::Task<> sort(QString hollet, HolletNode folder, QString order);
    // Shows the original of node in the file manager; says so on the error line when nothing
    // could show it.
    QCoro::Task<> reveal(QString hollet, HolletNode node);

    // The error line when the file manager could not show path.
    static QString revealFailedSentence(const QString &path);

signals:
    void verifyingFoldersChanged();
    // A failure sentence for the error line.
    void failed(const QString &sentence);

private:
    void setVerifying(const QString &id, bool verifying);
    PanelService *panels() const;
    // Sends one command; a failure goes to the error line and answers none, as does a
    // collaborator that went away meanwhile.
    template <class T> QCoro::Task<std::optional<T>> send(QString method, QJsonObject params);

    CoreClient *m_core;
    PanelService *m_panels;
    RevealService *m_reveal;
    ModelSteps *m_steps;
    QSet<QString> m_verifyingFolders;
};
