#pragma once

#include "reviewrecords.h"
#include "snapshot.h"

#include <QWidget>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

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

private:
    ReviewItem m_item;
    ReviewEditPlan m_plan;
    QList<HolletNode> m_nodes;
    bool m_busy;
    MarkAction m_mark;
};
