#pragma once

#include "core/coreclient.h"
#include "core/records.h"
#include "model/draft.h"
#include "model/modelsteps.h"
#include "model/taskhandle.h"
#include "platform/clock.h"

#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>

#include <QCoro/QCoroTask>

#include <chrono>
#include <optional>

class PageDrafts;

// Unsaved page properties and their saving: the drafts, their save errors, the 0.7 s autosave,
// and saving after the page's body. The body is saved through the page drafts it is given; tabs
// and the recovery files hear of it through its signals; the editor's flush and the refresh are
// steps of the model it is given. Main thread only.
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

    // pages: the page bodies, saved first; steps: the editor's flush and the refresh.
    PropertyDrafts(Drafts recovered, CoreClient *core, Clock *clock, bool automaticSaving,
                   PageDrafts *pages, ModelSteps *steps, QObject *parent = nullptr);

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
    // A node's properties were edited: its tab becomes a fixed one.
    void edited(const QString &id);
    // The drafts changed: the recovery files follow.
    void persistRequested();
    // What a task threw unexpectedly, as a sentence for the error line.
    void failed(const QString &sentence);

private:
    TaskHandle<>::FailureReport failureReport();
    void setError(const QString &id, std::optional<QString> sentence);
    void setDraft(const QString &id, std::optional<PropertyDraft> draft);
    void scheduleAutosave(const QString &id);
    QCoro::Task<bool> performSave(QString id, PropertyDraft draft);

    CoreClient *m_core;
    Clock *m_clock;
    bool m_automaticSaving;
    PageDrafts *m_pages;
    ModelSteps *m_steps;

    Drafts m_drafts;
    Errors m_saveErrors;
    QSet<QString> m_waitingForBody;
    QMap<QString, TaskHandle<>> m_autosaveTasks;
    QMap<QString, TaskHandle<bool>> m_saveTasks;
};
