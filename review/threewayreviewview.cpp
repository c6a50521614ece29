#include "threewayreviewview.h"

#include "notbuiltview.h"

#include <QVBoxLayout>

ThreeWayReviewView::ThreeWayReviewView(ReviewItem item, ReviewEditPlan plan, bool busy,
                                       ThreeWayMark mark, QWidget *parent)
    : QWidget(parent), m_item(std::move(item)), m_plan(std::move(plan)), m_busy(busy),
      m_mark(std::move(mark))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new NotBuiltView(QStringLiteral("Three-way review")));
}

void ThreeWayReviewView::setItem(const ReviewItem &item)
{
    m_item = item;
}

void ThreeWayReviewView::setPlan(const ReviewEditPlan &plan)
{
    m_plan = plan;
}

void ThreeWayReviewView::setBusy(bool busy)
{
    m_busy = busy;
}
