#include "proposaldetail.h"

#include "comparisonview.h"
#include "decisionbar.h"
#include "editreviewview.h"
#include "holletmodel.h"
#include "inboxworkspace.h"
#include "reviewheader.h"
#include "text.h"
#include "textstyle.h"
#include "threewayreviewview.h"

#include <QFrame>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

const QString pendingState = QStringLiteral("pending");

bool blocked(const ReviewItem &item)
{
    const QString status = item.review_status.value_or(QString());
    return status == u"conflict" || status == u"already_applied";
}

bool reviewable(const ReviewItem &item)
{
    return item.edits && !blocked(item);
}

bool threeWay(const ReviewItem &item)
{
    return reviewable(item) && item.edits->stateKey && item.original_json;
}

// A plain function rather than a coroutine lambda: the view holding the lambda may go while the
// mark is in flight, and a coroutine lambda's captures would go with it.
QCoro::Task<std::optional<ReviewEditPlan>> markThrough(QPointer<InboxWorkspace> inbox,
                                                       ReviewItem held, int index, bool choice,
                                                       std::optional<ReviewPlacement> placement)
{
    if (!inbox)
        co_return std::nullopt;
    // The proposal as the inbox holds it at the click, so "previous" is the choice on screen.
    const ReviewItem now = inbox->detail().value_or(held);
    co_return co_await inbox->markEdit(now, index, choice, placement);
}

} // namespace

ProposalDetail::ProposalDetail(InboxWorkspace *inbox, HolletModel *model, ReviewItem item,
                               QWidget *parent)
    : QWidget(parent), m_inbox(inbox), m_model(model), m_item(std::move(item))
{
    setAccessibleName(QStringLiteral("Proposal"));
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    m_scroll = new QScrollArea;
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    auto *content = new QWidget;
    m_column = new QVBoxLayout(content);
    m_column->setContentsMargins(20, 16, 20, 16);
    m_column->setSpacing(12);
    m_column->addStretch(1);
    m_scroll->setWidget(content);
    m_layout->addWidget(m_scroll, 1);
    if (m_inbox)
        connect(m_inbox, &InboxWorkspace::changed, this, &ProposalDetail::followInbox);
    render();
}

DecisionBar *ProposalDetail::decisionBar() const
{
    return m_bar;
}

EditReviewView *ProposalDetail::editReview() const
{
    return m_editReview;
}

ThreeWayReviewView *ProposalDetail::threeWayReview() const
{
    return m_threeWay;
}

void ProposalDetail::setItem(const ReviewItem &item)
{
    m_item = item;
    render();
}

void ProposalDetail::followInbox()
{
    const bool deciding = m_inbox && m_inbox->deciding();
    if (m_editReview)
        m_editReview->setBusy(deciding);
    if (m_threeWay)
        m_threeWay->setBusy(deciding);
    if (m_bar)
        m_bar->setEnabled(!deciding);
}

void ProposalDetail::render()
{
    const ReviewItem &item = m_item;
    const bool deciding = m_inbox && m_inbox->deciding();
    const QList<HolletNode> nodes =
        m_model && m_model->hollet() ? m_model->hollet()->nodes : QList<HolletNode>();

    delete m_header;
    const QString status =
        item.state == u"applied" ? InboxWorkspace::decision(item) : Text::capitalized(item.state);
    const QString title = m_inbox ? m_inbox->title(item) : QString();
    m_header = new QWidget;
    auto *headerLayout = new QVBoxLayout(m_header);
    headerLayout->setContentsMargins(0, 0, 0, 0);
    headerLayout->setSpacing(12);
    headerLayout->addWidget(new ReviewHeader(title, item.file_path, item.destination_directory,
                                             item.actor_name, item.created_at, status,
                                             item.reason()));
    headerLayout->addWidget(TextStyle::divider());
    m_column->insertWidget(0, m_header);

    // The review views keep their own state while their key (id + plan key) stays.
    QString key = item.id;
    if (threeWay(item))
        key += QStringLiteral("\nthree-way\n") + item.edits->key;
    else if (reviewable(item))
        key += QStringLiteral("\nedits\n") + item.edits->key;
    if (key != m_contentKey || !m_content) {
        delete m_content;
        m_contentKey = key;
        QPointer<InboxWorkspace> inbox = m_inbox;
        if (threeWay(item)) {
            const ReviewItem held = item;
            m_threeWay = new ThreeWayReviewView(
                item, *item.edits, deciding,
                [inbox, held](int index, bool choice, std::optional<ReviewPlacement> placement) {
                    return markThrough(inbox, held, index, choice, placement);
                });
            m_content = m_threeWay;
        } else if (reviewable(item)) {
            const ReviewItem held = item;
            m_editReview = new EditReviewView(
                item, *item.edits, nodes, deciding, [inbox, held](int index, bool choice) {
                    return markThrough(inbox, held, index, choice, std::nullopt);
                });
            m_content = m_editReview;
        } else {
            m_content = new ComparisonView(
                item.display(item.before_json, nodes), item.display(item.after_json, nodes),
                item.comparison_basis.value_or(QString()) == u"current_and_submitted");
        }
        m_column->insertWidget(1, m_content);
    } else if (m_threeWay) {
        m_threeWay->setItem(item);
        m_threeWay->setPlan(*item.edits);
    } else if (m_editReview) {
        m_editReview->setItem(item);
        m_editReview->setPlan(*item.edits);
    }

    const bool pending = item.state == pendingState;
    if (pending && !m_bar) {
        m_barDivider = TextStyle::divider();
        m_layout->addWidget(m_barDivider);
        m_bar = new DecisionBar(m_inbox, item);
        m_layout->addWidget(m_bar);
    } else if (!pending && m_bar) {
        delete m_barDivider;
        delete m_bar;
    } else if (m_bar) {
        m_bar->setItem(item);
    }
    followInbox();
}
