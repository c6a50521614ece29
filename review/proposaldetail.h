#pragma once

#include "core/reviewrecords.h"

#include <QMap>
#include <QPointer>
#include <QWidget>

#include <functional>

class ComparisonView;
class DecisionBar;
class DisclosureGroup;
class EditReviewView;
class HolletModel;
class Inbox;
class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;
class SourceComparisonCard;
class ThreeWayReviewView;

// The open proposal in the inbox: its header, notice, the content its kind and review state call
// for, the stored decision note and, while it is pending, the decision bar below the scrolling
// content. The inbox re-creates it only for another proposal and otherwise passes each new read of
// the same one to setItem; children are re-created only when their own key changes, so a poll or
// a mark keeps focus, mode and open cards.
class ProposalDetail : public QWidget
{
    Q_OBJECT

public:
    // Reports whether the panel shows a result that may be accepted; called whenever that changes.
    using AcceptableReport = std::function<void(bool)>;
    // Makes the panel of a "document_text" proposal (the processing layer installs it).
    using DocumentTextFactory =
        std::function<QWidget *(HolletModel *, const ReviewItem &, AcceptableReport)>;
    // None: the proposal's text is shown as not available in this version.
    static void setDocumentTextFactory(DocumentTextFactory factory);

    // Shows item as inbox holds it, and takes the inbox's marks, decisions and note.
    ProposalDetail(Inbox *inbox, ReviewItem item, QWidget *parent = nullptr);

    // Another read of the same proposal (a poll, a mark): children whose key is unchanged are
    // updated in place, so focus, mode and open cards stay.
    void setItem(const ReviewItem &item);
    const ReviewItem &item() const { return m_item; }

    DecisionBar *decisionBar() const;
    EditReviewView *editReview() const;
    ThreeWayReviewView *threeWayReview() const;
    ComparisonView *comparison() const;
    // The kind content as built (the processing panel, the assessment, a review view, …).
    QWidget *content() const { return m_content; }
    // The source cards of a source check by their key "<proposal id>:<document id>".
    const QMap<QString, QPointer<SourceComparisonCard>> &cards() const { return m_cards; }
    // The last report of the "document_text" panel; false without one.
    bool processingAcceptable() const { return m_processingAcceptable; }

private:
    void render();
    void renderHeader();
    void renderContent(const QList<HolletNode> &nodes);
    void renderSourceCheck(const QList<HolletNode> &nodes);
    void renderSupporting(const QList<HolletNode> &nodes);
    void renderBar();
    void followInbox();
    void reportAcceptable(bool acceptable);

    QPointer<Inbox> m_inbox;
    QPointer<HolletModel> m_model;
    ReviewItem m_item;
    bool m_processingAcceptable = false;

    QVBoxLayout *m_layout;
    QScrollArea *m_scroll;
    QVBoxLayout *m_column;
    QWidget *m_header = nullptr;
    QString m_headerKey;
    QLabel *m_notice;
    QLabel *m_noticeIcon;
    QWidget *m_noticeRow;
    QPushButton *m_newer;
    QPointer<QWidget> m_content;
    QString m_contentKey;
    QPointer<EditReviewView> m_editReview;
    QPointer<ThreeWayReviewView> m_threeWay;
    QPointer<ComparisonView> m_comparison;
    // Source check: the cards' column, the cards and the assessed article's text.
    QPointer<QVBoxLayout> m_cardColumn;
    QMap<QString, QPointer<SourceComparisonCard>> m_cards;
    QPointer<DisclosureGroup> m_article;
    QPointer<QLabel> m_articleText;
    // Other kinds: the supporting sources block under the review.
    QPointer<QWidget> m_supporting;
    QString m_supportingKey;
    QLabel *m_decisionNote;
    QPointer<QWidget> m_barDivider;
    QPointer<DecisionBar> m_bar;
};
