#pragma once

#include "reviewrecords.h"

#include <QPointer>
#include <QWidget>

class DecisionBar;
class EditReviewView;
class HolletModel;
class InboxWorkspace;
class QScrollArea;
class QVBoxLayout;
class ThreeWayReviewView;

// The open proposal in the inbox: its header, the content its kind and review state call for,
// and, while it is pending, the decision bar below the scrolling content. The inbox re-creates it
// only for another proposal and otherwise passes each new read of the same one to setItem.
class ProposalDetail : public QWidget
{
    Q_OBJECT

public:
    ProposalDetail(InboxWorkspace *inbox, HolletModel *model, ReviewItem item,
                   QWidget *parent = nullptr);

    // Another read of the same proposal (a poll, a mark): children whose key is unchanged are
    // updated in place, so focus, mode and open cards stay.
    void setItem(const ReviewItem &item);
    const ReviewItem &item() const { return m_item; }

    DecisionBar *decisionBar() const;
    EditReviewView *editReview() const;
    ThreeWayReviewView *threeWayReview() const;

private:
    void render();
    void followInbox();

    QPointer<InboxWorkspace> m_inbox;
    QPointer<HolletModel> m_model;
    ReviewItem m_item;
    QVBoxLayout *m_layout;
    QScrollArea *m_scroll;
    QVBoxLayout *m_column = nullptr;
    QWidget *m_header = nullptr;
    QPointer<QWidget> m_content;
    QString m_contentKey;
    QPointer<EditReviewView> m_editReview;
    QPointer<ThreeWayReviewView> m_threeWay;
    QPointer<QWidget> m_barDivider;
    QPointer<DecisionBar> m_bar;
};
