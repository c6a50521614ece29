#pragma once

#include "core/coreclient.h"
#include "core/records.h"
#include "core/snapshot.h"
#include "core/snapshotline.h"
#include "model/modelsteps.h"

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QThreadPool>
#include <QTimer>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

class HolletModel;
class NodeListCopy;
class NodeListRoom;
class PageDrafts;

// The commands that change the page tree from the outline: a new page, renaming, indenting and
// outdenting a row or the multiple selection, and moving nodes with their revisions. It reads the
// workspace, the selection and the tree through the model's public operations, saves the body
// and carries revisions through the page drafts, and waits for the model's steps; what only the
// model may change (the nodes it shows before a refresh, the page on screen, the error line) goes
// out through its signals. Main thread only.
class OutlineCommands : public QObject
{
    Q_OBJECT
public:
    static inline const QString sameLevelSentence =
        QStringLiteral("Select pages at the same level to indent or outdent together.");

    OutlineCommands(HolletModel *model, CoreClient *core, PageDrafts *pages, ModelSteps *steps,
                    QObject *parent = nullptr);
    ~OutlineCommands() override;

    // A new "Untitled" page under parent (none: the top level), after the node after when given;
    // then selects it and asks the outline to edit its title.
    QCoro::Task<> create(std::optional<QString> parent, std::optional<QString> after);
    // Renames a page or note to title exactly as typed, after saving its body; true when the
    // title is saved or unchanged.
    QCoro::Task<bool> rename(QString id, QString title);
    // "indent", "outdent", "sibling" or "child" from the outline, for the row id.
    QCoro::Task<> outlineAction(QString action, std::optional<QString> id);
    // "indent" or "outdent" of the multi-selection.
    QCoro::Task<> moveSelection(QString action);
    // Moves nodes (at the revisions they carry) under parent after after, in the workspace
    // hollet; drafts, editor buffers and reading positions at the old revisions follow.
    QCoro::Task<> moveNodes(QList<HolletNode> nodes, QString hollet, std::optional<QString> parent,
                            std::optional<QString> after);

    // A node is about to be shown before the refresh brings it (a new page, a title being
    // typed): a large workspace's node list is copied on threads of its own meanwhile, so that
    // laying the node over it spares the window's thread copying tens of thousands of records.
    static constexpr qsizetype copyAheadNodes = 2000;
    void prepareLocalNode();
    // The copy, when it is of shown, the list of hollet's nodes on screen; else none, and a copy
    // of another list goes. What the threads have not begun yet is copied here rather than
    // waited for.
    std::optional<QList<HolletNode>> takePreparedNodes(const QString &hollet,
                                                       const QList<HolletNode> &shown);
    // Lets go of a copy not taken.
    void dropPreparedNodes();
    bool hasPreparedNodes() const { return bool(m_prepared); }
    // Room for the next copy, its memory written ahead on the copying threads: made once a large
    // workspace has been shown for roomAfterMs, and again each time a copy takes it.
    static constexpr int roomAfterMs = 2000;
    void makeRoom();
    // Whether room that fits a list of this many nodes is made or being made.
    bool hasRoom(qsizetype nodes) const;
    // Whether the room is made and not yet taken.
    bool roomReady() const;
    // Waits until the copying threads have done what they were given (a spare let go of is then
    // freed, and the list it stood for held by no one else).
    void waitForCopies() { m_copying.waitForDone(); }

    // A copy of the list shown made ahead on the copying threads, once a change left no spare
    // that stands for it: the next change (a new page, a title, a move's delta) then finds its
    // copy made. It takes the room's place (and its memory), so that no more is kept than one
    // list beside the one shown.
    static constexpr int copyAheadAfterMs = 100;
    void copyAhead();
    // Whether a copy made ahead of this list is made (not merely begun).
    bool copiedAhead(const QList<HolletNode> &nodes) const;

    // The list a refresh lays a delta of replaced nodes into (SnapshotLine::SpareNodes): taken
    // while the refresh reads the delta, kept again once it is applied. Only a spare that stands
    // for the list the next delta goes over is to be kept. over: the snapshot the delta goes
    // over; a copy made ahead of its list serves as the spare when none is held.
    SnapshotLine::SpareNodes takeSpareNodes(const Snapshot *over = nullptr);
    void keepSpareNodes(SnapshotLine::SpareNodes spare);
    // Lets go of a spare, freed on the copying threads: freeing a large list costs about what
    // copying it does.
    void releaseNodes(SnapshotLine::SpareNodes spare);

signals:
    // A node created or renamed here, to show before a refresh brings it.
    void nodeShown(const QString &hollet, const HolletNode &node, bool created);
    // A page was renamed: when it is on screen, it shows the saved document.
    void renamed(const QString &hollet, const QString &id, const Document &saved);
    // A sentence for the error line.
    void failed(const QString &sentence);

private:
    // Sends one command; a failure goes to the error line and answers none, as does a
    // collaborator that went away meanwhile.
    template <class T> QCoro::Task<std::optional<T>> send(QString method, QJsonObject params);
    // A title whose page body can't be saved first: held as the page's property draft.
    void holdTitle(const QString &id, const QString &title);
    // The page "page.create" just made, placed where the core places it; none when that can't be
    // told before the refresh.
    std::optional<HolletNode> newPage(const QString &id, const std::optional<QString> &parent,
                                      const std::optional<QString> &after) const;

    void dropRoom();
    void dropAhead();
    // Whether a copy of hollet's list nodes is made ahead or being made.
    bool aheadOf(const QString &hollet, const QList<HolletNode> &nodes) const;
    // Whether the spare held stands for this list; its nodes, brought up to date, when nothing
    // else holds them (the spare is then taken).
    bool spareStandsFor(const QList<HolletNode> &nodes) const;
    std::optional<QList<HolletNode>> spareFor(const QList<HolletNode> &nodes);

    QString m_preparedHollet;
    std::shared_ptr<NodeListCopy> m_prepared;
    std::shared_ptr<NodeListRoom> m_room;
    QTimer m_roomTimer;
    QString m_aheadHollet;
    std::shared_ptr<NodeListCopy> m_ahead;
    QTimer m_aheadTimer;
    // Its own threads: the shared pool may be busy with a refresh when the copy is asked for.
    QThreadPool m_copying;
    SnapshotLine::SpareNodes m_spare;
    HolletModel *m_model;
    CoreClient *m_core;
    PageDrafts *m_pages;
    ModelSteps *m_steps;
};
