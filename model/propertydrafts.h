#pragma once

#include "clock.h"
#include "coreclient.h"
#include "draft.h"
#include "records.h"
#include "taskhandle.h"

#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <optional>

// Unsaved page properties and their saving: the drafts, their save errors, the 0.7 s autosave,
// and saving after the page's body. What lies outside (tabs, the recovery files, the editor, the
// body's own save, the refresh) is reached only through the hooks it is given. Main thread only.
class PropertyDrafts : public QObject
{
    Q_OBJECT
public:
    using Drafts = QMap<QString, PropertyDraft>;
    using Errors = QMap<QString, QString>;

    static constexpr std::chrono::milliseconds autosaveDelay{700};
    static inline const QString titleSentence =
        QStringLiteral("Enter a title to finish saving your properties.");
    static inline const QString waitForBodySentence =
        QStringLiteral("Properties are kept in your draft until the document can be saved.");
    static inline const QString changedSentence =
        QStringLiteral("Properties changed elsewhere. Your draft is retained. You can copy your "
                       "edits before using the saved properties.");
    static inline const QString changeReason = QStringLiteral("Properties edited by owner");

    struct Hooks
    {
        // A node's properties were edited: its tab becomes a fixed one.
        std::function<void(const QString &id)> keepTab;
        // The drafts changed: the recovery files follow.
        std::function<void()> persist;
        // The editor hands over what it still holds; false when the model went away.
        std::function<QCoro::Task<bool>()> flushEditor;
        // Saves the page's body with finishing semantics; true when saved or nothing to save.
        std::function<QCoro::Task<bool>(QString hollet, QString id)> saveBody;
        // Whether the page still has an unsaved body.
        std::function<bool(const QString &id)> hasBodyDraft;
        // After a stored save: a fresh snapshot.
        std::function<QCoro::Task<>()> refresh;
    };

    PropertyDrafts(Drafts recovered, CoreClient *core, Clock *clock, bool automaticSaving,
                   Hooks hooks, TaskHandle<>::FailureReport report, QObject *parent = nullptr);

    const Drafts &drafts() const { return m_drafts; }
    void setDrafts(Drafts drafts);
    const Errors &saveErrors() const { return m_saveErrors; }
    void setSaveErrors(Errors errors);

    // Keeps values as id's draft in the workspace hollet; baseline is what the node has saved,
    // used when no draft exists yet. Autosaves 0.7 s later.
    void edit(const QString &id, const QString &hollet, const DocumentProperties &values,
              const DocumentProperties &baseline);
    // Gives up id's draft and its error.
    void discard(const QString &id);
    // Saves id's draft after its page body; true when nothing is left to save.
    QCoro::Task<bool> save(QString id);
    // The page's body was saved: properties that waited for it are saved soon.
    void bodySaved(const QString &id);

    // Whatever still waits for this collaborator's tasks ends without it.
    void abandonTasks();

signals:
    void draftsChanged();
    void saveErrorsChanged();

private:
    void setError(const QString &id, std::optional<QString> sentence);
    void setDraft(const QString &id, std::optional<PropertyDraft> draft);
    void scheduleAutosave(const QString &id);
    QCoro::Task<bool> performSave(QString id, PropertyDraft draft);

    CoreClient *m_core;
    Clock *m_clock;
    bool m_automaticSaving;
    Hooks m_hooks;
    TaskHandle<>::FailureReport m_report;

    Drafts m_drafts;
    Errors m_saveErrors;
    QSet<QString> m_waitingForBody;
    QMap<QString, TaskHandle<>> m_autosaveTasks;
    QMap<QString, TaskHandle<bool>> m_saveTasks;
};
