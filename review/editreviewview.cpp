#include "editreviewview.h"

EditReviewView::EditReviewView(ReviewItem item, ReviewEditPlan plan, QList<HolletNode> nodes,
                               bool busy, MarkAction mark, QWidget *parent)
    : QWidget(parent), m_item(std::move(item)), m_plan(std::move(plan)), m_nodes(std::move(nodes)),
      m_busy(busy), m_mark(std::move(mark))
{
    setAccessibleName(QStringLiteral("Edit review"));
}

void EditReviewView::setItem(const ReviewItem &item)
{
    m_item = item;
}

void EditReviewView::setPlan(const ReviewEditPlan &plan)
{
    m_plan = plan;
}

void EditReviewView::setBusy(bool busy)
{
    m_busy = busy;
}
