#pragma once

#include "records.h"
#include "snapshot.h"

#include <QHash>
#include <QPointer>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <optional>

class HolletModel;
class QCheckBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

// The comments on the open document: lists them, hands them to the editor host as marks, adds a
// comment on the passage selected in the editor, and resolves or reopens comments. The window
// makes one per workspace and document; it loads while it exists, shown or not, because the
// editor's marks come from its loads.
class CommentPanel : public QWidget
{
    Q_OBJECT
public:
    CommentPanel(HolletModel *model, QString hollet, HolletNode node, QWidget *parent = nullptr);
    ~CommentPanel() override;

    const QString &hollet() const { return m_hollet; }
    const HolletNode &node() const { return m_node; }
    // The displayed list, before resolved comments are filtered out.
    const QList<InlineComment> &comments() const { return m_comments; }
    bool hasMore() const { return m_hasMore; }
    bool busy() const { return m_busy; }
    int pageCount() const { return m_pageCount; }
    bool showResolved() const { return m_showResolved; }
    const std::optional<QString> &error() const { return m_error; }
    // "<revision>-<pageCount>-<true|false>-<comment generation>": a change restarts the load.
    QString loadIdentity() const;
    // The row of a comment, while it is shown.
    QWidget *row(const QString &commentID) const { return m_rows.value(commentID); }
    QScrollArea *list() const { return m_scroll; }

    // One load. A load tied to the view stops when the load identity changes; every load applies
    // only while the model still shows this panel's workspace and document.
    QCoro::Task<> load(bool tiedToView = false);
    QCoro::Task<> add();
    QCoro::Task<> resolve(InlineComment comment);
    void reveal(const InlineComment &comment);

signals:
    // A load has ended: applied, dropped or failed.
    void loadEnded();
    // A load's result was applied.
    void applied();
    // An add or a resolve has ended, its follow-up load included.
    void idle();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void restartLoad();
    void identityMaybeChanged();
    void setBusy(bool busy);
    void setError(std::optional<QString> error);
    void rebuildRows();
    void updateHighlight();
    void updateControls();
    void scrollToFocused();
    QWidget *makeRow(const InlineComment &comment);

    HolletModel *m_model;
    const QString m_hollet;
    HolletNode m_node;

    QList<InlineComment> m_comments;
    int m_pageCount = 1;
    bool m_hasMore = false;
    bool m_showResolved = false;
    bool m_busy = false;
    std::optional<QString> m_error;
    // Raised whenever the load identity changes: a load tied to an older value is cancelled.
    quint64 m_viewLoad = 0;
    QString m_identity;
    // Set by the destructor, so that running tasks stop at their next step.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);

    QCheckBox *m_showResolvedBox;
    QPushButton *m_close;
    QScrollArea *m_scroll;
    QWidget *m_rowsHolder;
    QVBoxLayout *m_rowsLayout;
    QPushButton *m_more;
    QLineEdit *m_composer;
    QPushButton *m_add;
    QLabel *m_errorLine;
    QHash<QString, QWidget *> m_rows;
    QList<QPushButton *> m_resolveButtons;
};
