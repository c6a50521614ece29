#pragma once

#include "core/reviewrecords.h"
#include "core/snapshot.h"
#include "review/editreview.h"

#include <QWidget>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

class QButtonGroup;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QToolButton;
class QVBoxLayout;

// Records the choice for one range (true accepts) and yields the stored plan, or none when
// nothing was stored.
using MarkAction = std::function<QCoro::Task<std::optional<ReviewEditPlan>>(int, bool)>;

// An edit proposal walked range by range: where the change lies, its decision, the lines around
// it, and the buttons that accept or reject that one edit; or either whole side.
class EditReviewView : public QWidget
{
    Q_OBJECT

public:
    EditReviewView(ReviewItem item, ReviewEditPlan plan, QList<HolletNode> nodes, bool busy,
                   MarkAction mark, QWidget *parent = nullptr);

    // The embedder passes what the inbox now holds; the view keeps its snapshots, focus, context
    // and mode (it is re-created only for another proposal or plan key).
    void setItem(const ReviewItem &item);
    void setPlan(const ReviewEditPlan &plan);
    void setBusy(bool busy);

    const ReviewItem &item() const { return m_item; }
    const ReviewEditPlan &plan() const { return m_plan; }
    bool busy() const { return m_busy; }

    int focus() const { return m_focus; }
    int above() const { return m_above; }
    int below() const { return m_below; }
    // "diff", "before" or "after", as the "Show" picker sets it.
    const QString &mode() const { return m_mode; }
    void setMode(const QString &mode);

protected:
    void showEvent(QShowEvent *event) override;

private:
    void move(int index);
    void choose(bool choice);
    void refresh();
    void refreshSources();
    bool focused() const;

    ReviewItem m_item;
    ReviewEditPlan m_plan;
    QList<HolletNode> m_nodes;
    bool m_busy;
    MarkAction m_mark;

    std::optional<ReviewTextSnapshot> m_old;
    std::optional<ReviewTextSnapshot> m_proposed;
    int m_focus = 0;
    int m_above = 3;
    int m_below = 3;
    QString m_mode = QStringLiteral("diff");
    bool m_shown = false;
    QList<EditReview::Row> m_rows; // the passage's rows as shown
    QStringList m_sourcesShown;    // the source section as shown

    QButtonGroup *m_picker;
    QWidget *m_body;
    QWidget *m_sources;
    QVBoxLayout *m_sourceRows;
    QWidget *m_changes;
    QLabel *m_position;
    QToolButton *m_previous;
    QToolButton *m_next;
    QLabel *m_location;
    QLabel *m_decisionIcon;
    QLabel *m_decision;
    QLabel *m_grouped;
    QWidget *m_choices;
    QPushButton *m_reject;
    QPushButton *m_accept;
    QPushButton *m_moreAbove;
    QPushButton *m_moreBelow;
    QPlainTextEdit *m_passage;
    QPlainTextEdit *m_whole;
};
