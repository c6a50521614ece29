#include "decisionbar.h"

#include "inboxworkspace.h"

DecisionBar::DecisionBar(InboxWorkspace *inbox, ReviewItem item, QWidget *parent)
    : QWidget(parent), m_inbox(inbox), m_item(std::move(item))
{
    setAccessibleName(QStringLiteral("Decision"));
}

void DecisionBar::setItem(const ReviewItem &item)
{
    m_item = item;
}

void DecisionBar::setProcessingAcceptable(bool acceptable)
{
    m_processingAcceptable = acceptable;
}
