#pragma once

#include "core/records.h"
#include "core/requeststate.h"
#include "core/snapshot.h"

#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

class HolletModel;

// The comments on one document of one workspace: loads them while it exists (the editor's marks
// come from its loads), hands them to the editor host, adds a comment on the passage selected in
// the editor, and resolves or reopens comments. CommentPanel renders it.
class Comments : public QObject
{
    Q_OBJECT
public:
    Comments(HolletModel *model, QString hollet, HolletNode node, QObject *parent = nullptr);

    HolletModel *model() const { return m_model; }
    const QString &hollet() const { return m_hollet; }
    const HolletNode &node() const { return m_node; }
    // The loaded list, before resolved comments are filtered out.
    const QList<InlineComment> &comments() const { return m_comments; }
    bool hasMore() const { return m_hasMore; }
    bool busy() const { return m_request.busy; }
    int pageCount() const { return m_pageCount; }
    bool showResolved() const { return m_showResolved; }
    const std::optional<QString> &error() const { return m_request.error; }
    // "<revision>-<pageCount>-<true|false>-<comment generation>": a change restarts the load.
    QString loadIdentity() const;

    // The first load, tied to the load identity from now on.
    void startLoading();
    void setShowResolved(bool show);
    // "More comments": one more page of resolved ones.
    void loadMore();
    // The composer's text, which add() sends.
    void setDraft(const QString &draft) { m_draft = draft; }

    // One load. A load tied to the view stops when the load identity changes; every load applies
    // only while the model still shows this workspace and document.
    QCoro::Task<> load(bool tiedToView = false);
    QCoro::Task<> add();
    QCoro::Task<> resolve(InlineComment comment);
    // Shows a comment's passage in the editor.
    void reveal(const InlineComment &comment);

signals:
    // A load has ended: applied, dropped or failed.
    void loadEnded();
    // A load's result was applied (after commentsChanged).
    void applied();
    // An add or a resolve has ended, its follow-up load included.
    void idle();
    void commentsChanged();
    void busyChanged();
    void errorChanged();
    // The draft was added as it still stands: the composer empties.
    void draftAdded();

private:
    void restartLoad();
    void identityMaybeChanged();
    void setBusy(bool busy);
    void setError(std::optional<QString> error);

    HolletModel *m_model;
    const QString m_hollet;
    HolletNode m_node;

    QList<InlineComment> m_comments;
    int m_pageCount = 1;
    bool m_hasMore = false;
    bool m_showResolved = false;
    QString m_draft;
    // generation: raised whenever the load identity changes; a load tied to an older value is
    // cancelled.
    RequestState m_request;
    QString m_identity;
};
