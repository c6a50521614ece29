#pragma once

#include "core/coreclient.h"
#include "core/records.h"
#include "model/draft.h"
#include "model/modelsteps.h"
#include "model/taskhandle.h"
#include "platform/clock.h"

#include <QHash>
#include <QMap>
#include <QObject>
#include <QString>
#include <QUuid>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <optional>
#include <utility>

// Unsaved page bodies and their saving: the drafts, the autosave, one "page.update" per page at a
// time (each save has its token), and the revisions this model's own changes moved a page to.
// What lies outside (tabs, the recovery files, the editor's buffers, the document on screen) hears
// of it through its signals; the refresh after a save is a step of the model it is given. Main
// thread only.
class PageDrafts : public QObject
{
    Q_OBJECT
public:
    using Drafts = QMap<QString, Draft>;

    static constexpr std::chrono::milliseconds autosaveDelay{1000};
    static constexpr std::chrono::milliseconds autosaveMaxDelay{5000};
    static inline const QString saveFailedText = QStringLiteral("Couldn’t save");
    // The core's refusal of a save whose expected revision is no longer the page's: another
    // writer saved it after the draft began.
    static inline const QString coreStaleText =
        QStringLiteral("This page was changed elsewhere. Reload it before saving again.");
    // What the error line says instead: the ways out are on the page itself. title: none when
    // the page is not known here.
    static QString changedElsewhereText(const std::optional<QString> &title);

    // steps: the model's refresh after a stored save.
    PageDrafts(Drafts recovered, CoreClient *core, Clock *clock, QString editorSession,
               bool automaticSaving, ModelSteps *steps, QObject *parent = nullptr);

    const Drafts &all() const { return m_drafts; }
    Drafts &allForTest() { return m_drafts; }
    bool has(const QString &id) const { return m_drafts.contains(id); }
    std::optional<Draft> draft(const QString &id) const;
    // Raised whenever a page gains or loses its draft.
    qint64 state() const { return m_state; }
    // The last failed body save's text, and the page it belongs to: other pages show their own
    // state.
    const std::optional<QString> &saveError() const { return m_saveError; }
    const QString &saveErrorPage() const { return m_saveErrorPage; }
    std::optional<QString> saveErrorOf(const QString &id) const;
    void setSaveError(std::optional<QString> sentence, const QString &id = {});
    bool saving() const { return m_saving; }
    void setSaving(bool saving);

    // Takes an edited body; revision is what the editor shows. A draft keeps the revision it
    // started from.
    void edit(const QString &body, const QString &hollet, const QString &id, qint64 revision);
    // Saves a page's draft (one save per page at a time), or with finalize and no draft ends its
    // editing with a checkpoint, sent but not waited for. True when saved or when nothing was to
    // be saved.
    QCoro::Task<bool> save(QString hollet, QString id, bool finalize);
    // save() with finalize before a new title: with no draft to save and no save to wait for,
    // the checkpoint goes out without being waited for. It only ends an autosave session, which a
    // title change leaves as it is, so the core may take the two in either order.
    QCoro::Task<bool> saveBeforeTitle(QString hollet, QString id);
    // Takes up the drafts read back at start whose pages live (once), given the revision each
    // page has now: a draft based on that revision is saved as the edit it was; one based on an
    // older revision is compared with the page first (see settleRecovered).
    void resumeRecovered(
        const std::function<std::optional<qint64>(const QString &hollet, const QString &id)> &live);
    // Drops id's draft when it still holds exactly body (saved, or saved aside), with its failed
    // save's state; true when it did.
    bool dropIfStill(const QString &id, const QString &body);
    // Moves id's draft, and through revisionCarried what else is bound to the revision, from one
    // revision to another, each only while still at from; remembers the step as this model's own.
    void carryRevision(const QString &hollet, const QString &id, qint64 from, qint64 to);
    // The revision a page has after this model's own steps that started from revision.
    qint64 ownRevision(const QString &hollet, const QString &id, qint64 revision) const;

    // Whatever still waits for this collaborator's tasks ends without it.
    void abandonTasks();

signals:
    void stateChanged();
    void saveErrorChanged();
    void savingChanged();
    // A page's body was edited: its tab becomes a fixed one.
    void edited(const QString &hollet, const QString &id);
    // The drafts changed: the recovery files follow.
    void persistRequested();
    // A failure sentence for the error line.
    void failed(const QString &sentence);
    // A save of the page's draft was refused because another writer saved the page since the
    // draft began; the draft stays.
    void changedElsewhere(const QString &hollet, const QString &id);
    // Revision-bound state outside the drafts (editor buffers, reading positions) moves too.
    void revisionCarried(const QString &hollet, const QString &id, qint64 from, qint64 to);
    // A save was stored: the page on screen shows what was saved.
    void stored(const QString &hollet, const QString &id, const Document &saved);
    // A save left the page without a draft.
    void bodySaved(const QString &id);

private:
    // Where this collaborator's tasks report what they threw unexpectedly: failed.
    TaskHandle<>::FailureReport failureReport();
    void bumpState();
    void scheduleAutosave(const QString &hollet, const QString &id);
    QCoro::Task<bool> performSave(QString hollet, QString id, Draft draft, bool finalize);
    // A recovered draft behind its page: dropped when the page holds its text, re-based and saved
    // when only this application's own saves came between, otherwise left for the writer to
    // resolve (its save is refused, and the page shows the newer version).
    QCoro::Task<> settleRecovered(QString hollet, QString id);

    CoreClient *m_core;
    Clock *m_clock;
    QString m_editorSession;
    bool m_automaticSaving;
    ModelSteps *m_steps;

    Drafts m_drafts;
    qint64 m_state = 0;
    std::optional<QString> m_saveError;
    QString m_saveErrorPage;
    bool m_saving = false;
    bool m_recoveredResumed = false;
    QMap<QString, TaskHandle<>> m_autosaveTasks;
    QMap<QString, qint64> m_autosaveStarted; // on the clock, in milliseconds
    QMap<QString, std::pair<QUuid, TaskHandle<bool>>> m_saveTasks;
    // The last revision step of each page made by this model, by workspace id ":" page id.
    QHash<QString, std::pair<qint64, qint64>> m_ownRevisions;
};
