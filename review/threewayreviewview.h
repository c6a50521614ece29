#pragma once

#include "reviewrecords.h"

#include <QWidget>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

// Records the choice for one range (true accepts), with the location the reviewer chose, and
// yields the stored plan, or none when nothing was stored.
using ThreeWayMark = std::function<QCoro::Task<std::optional<ReviewEditPlan>>(
    int, bool, std::optional<ReviewPlacement>)>;

// An edit proposal whose page changed after the agent read it, reviewed range by range against
// the original passage, the current one and the proposed one.
class ThreeWayReviewView : public QWidget
{
    Q_OBJECT

public:
    ThreeWayReviewView(ReviewItem item, ReviewEditPlan plan, bool busy, ThreeWayMark mark,
                       QWidget *parent = nullptr);

    // The embedder passes what the inbox now holds; the view keeps its focus, snapshots and
    // picker (it is re-created only for another proposal or plan key).
    void setItem(const ReviewItem &item);
    void setPlan(const ReviewEditPlan &plan);
    void setBusy(bool busy);

    const ReviewItem &item() const { return m_item; }
    const ReviewEditPlan &plan() const { return m_plan; }
    bool busy() const { return m_busy; }

private:
    ReviewItem m_item;
    ReviewEditPlan m_plan;
    bool m_busy;
    ThreeWayMark m_mark;
};
