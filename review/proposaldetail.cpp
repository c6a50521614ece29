/*
 * Shows one proposal in a scrolling column, with a decision bar below it while the proposal is
 * pending. setItem() stores the item and render() refreshes the parts in order: header, notice,
 * content, decision note, bar. The header, the content and the source list each keep a key of what
 * they were built from and are rebuilt when it changes; otherwise the existing widgets stay.
 * Choices and decisions go to the inbox, whose changed signal returns through followInbox() with
 * the busy state and the note, but not with a new item.
 */
#include "review/proposaldetail.h"

#include "core/text.h"
#include "model/holletmodel.h"
#include "platform/disclosuregroup.h"
#include "platform/notbuiltview.h"
#include "platform/symbolicons.h"
#include "platform/textstyle.h"
#include "review/comparisonview.h"
#include "review/decisionbar.h"
#include "review/editreviewview.h"
#include "review/inbox.h"
#include "review/reviewheader.h"
#include "review/sourcecomparisoncard.h"
#include "review/threewayreviewview.h"

#include <QCryptographicHash>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

const QString pendingState = QStringLiteral("pending");
const QString unavailableSource = QStringLiteral("Unavailable source");

// One factory shared by all panels. As a function-local static it is created on first use, so it
// does not depend on the order in which other files' statics are set up.
ProposalDetail::DocumentTextFactory &documentTextFactory()
{
    static ProposalDetail::DocumentTextFactory factory;
    return factory;
}

bool blocked(const ReviewItem &item)
{
    const QString status = item.review_status.value_or(QString());
    return status == u"conflict" || status == u"already_applied";
}

// A blocked proposal may still carry edits, but it is shown as a plain comparison, which is given
// no callback for marking them.
bool reviewable(const ReviewItem &item)
{
    return item.edits && !blocked(item);
}

// A narrower case of reviewable(), so callers have to test this one first. reviewable() also leads
// the condition because it establishes that item.edits is set before it is read.
bool threeWay(const ReviewItem &item)
{
    return reviewable(item) && item.edits->stateKey && item.original_json;
}

// The fallback lets evidence whose document is not in the list still get its line or card.
QString nodeTitle(const QList<HolletNode> &nodes, const QString &id)
{
    for (const HolletNode &node : nodes) {
        if (node.id == id)
            return node.title;
    }
    return unavailableSource;
}

// A rounded, faintly filled block (the assessed article's disclosure).
class RoundedBlock : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        TextStyle::fillRounded(this, 9, TextStyle::Colour::secondary, 0.04);
    }
};

// A plain function rather than a coroutine lambda: the view holding the lambda may go while the
// mark is in flight, and a coroutine lambda's captures would go with it.
QCoro::Task<std::optional<ReviewEditPlan>> markThrough(QPointer<Inbox> inbox,
                                                       ReviewItem held, int index, bool choice,
                                                       std::optional<ReviewPlacement> placement)
{
    // The inbox may have gone since the view was built; the mark then ends without a plan.
    if (!inbox)
        co_return std::nullopt;
    // The proposal as the inbox holds it at the click, so "previous" is the choice on screen.
    const ReviewItem now = inbox->detail().value_or(held);
    co_return co_await inbox->markEdit(now, index, choice, placement);
}

// The id is taken by value because the click passes it from m_item, which setItem() may replace
// while select() is still awaited.
QCoro::Task<> openNewer(QPointer<Inbox> inbox, QString id)
{
    if (inbox)
        co_await inbox->select(id);
}

// The null character keeps the parts apart, so {"ab", "c"} and {"a", "bc"} give different keys.
// Hashing holds a key to 64 characters however long the texts are.
QString digest(const QStringList &parts)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(parts.join(QChar(0)).toUtf8(), QCryptographicHash::Sha256)
            .toHex());
}

} // namespace

// Affects content built from now on; a document text already on screen stays, because its key does
// not depend on the factory.
void ProposalDetail::setDocumentTextFactory(DocumentTextFactory factory)
{
    documentTextFactory() = std::move(factory);
}

// `inbox` must not be null, since its model is read at once. The widgets made here last as long as
// the panel; render() inserts the header above the notice, and the content and sources between the
// newer-proposal button and the decision note.
ProposalDetail::ProposalDetail(Inbox *inbox, ReviewItem item, QWidget *parent)
    : QWidget(parent), m_inbox(inbox), m_model(inbox->model()), m_item(std::move(item))
{
    setAccessibleName(QStringLiteral("Proposal"));
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    m_scroll = new QScrollArea;
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    auto *column = new QWidget;
    m_column = new QVBoxLayout(column);
    m_column->setContentsMargins(20, 16, 20, 16);
    m_column->setSpacing(12);

    m_noticeRow = new QWidget;
    auto *noticeLayout = new QHBoxLayout(m_noticeRow);
    noticeLayout->setContentsMargins(0, 0, 0, 0);
    noticeLayout->setSpacing(6);
    m_noticeIcon = new QLabel;
    noticeLayout->addWidget(m_noticeIcon, 0, Qt::AlignTop);
    m_notice = TextStyle::label(QString(), TextStyle::Font::callout);
    m_notice->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    noticeLayout->addWidget(m_notice, 1);
    m_column->addWidget(m_noticeRow);

    m_newer = new QPushButton(QStringLiteral("Open newer proposal"));
    m_newer->setAccessibleName(m_newer->text());
    m_column->addWidget(m_newer, 0, Qt::AlignLeft);
    connect(m_newer, &QPushButton::clicked, this, [this] {
        if (m_item.newer_proposal_id)
            openNewer(m_inbox, *m_item.newer_proposal_id);
    });

    m_decisionNote = TextStyle::label(QString(), TextStyle::Font::callout);
    m_decisionNote->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_column->addWidget(m_decisionNote);
    m_column->addStretch(1);

    m_scroll->setWidget(column);
    m_layout->addWidget(m_scroll, 1);
    if (m_inbox)
        connect(m_inbox, &Inbox::changed, this, &ProposalDetail::followInbox);
    render();
}

DecisionBar *ProposalDetail::decisionBar() const
{
    return m_bar;
}

// renderContent() builds at most one of the edit, three-way and comparison views, so callers of
// these accessors must expect null.
EditReviewView *ProposalDetail::editReview() const
{
    return m_editReview;
}

ThreeWayReviewView *ProposalDetail::threeWayReview() const
{
    return m_threeWay;
}

ComparisonView *ProposalDetail::comparison() const
{
    return m_comparison;
}

// Serves both an update and a different proposal: the content key starts with the item's id, so
// another proposal does not reuse this one's view.
void ProposalDetail::setItem(const ReviewItem &item)
{
    m_item = item;
    render();
}

// Runs on each inbox change and at the end of render(), so that widgets just built get the current
// state too. While a decision is running, the edit views are busy and the newer proposal cannot be
// opened.
void ProposalDetail::followInbox()
{
    const bool deciding = m_inbox && m_inbox->deciding();
    if (m_editReview)
        m_editReview->setBusy(deciding);
    if (m_threeWay)
        m_threeWay->setBusy(deciding);
    if (m_bar && m_inbox)
        m_bar->follow(deciding, m_inbox->note());
    m_newer->setEnabled(!deciding);
}

// Stored as well as passed on, because render() builds the content before the bar. A document view
// that reports while it is being created finds no bar yet, and renderBar() hands over the stored
// value later.
void ProposalDetail::reportAcceptable(bool acceptable)
{
    m_processingAcceptable = acceptable;
    if (m_bar)
        m_bar->setProcessingAcceptable(acceptable);
}

void ProposalDetail::render()
{
    const ReviewItem &item = m_item;
    const QList<HolletNode> nodes =
        m_model && m_model->hollet() ? m_model->hollet()->nodes : QList<HolletNode>();

    renderHeader();

    m_noticeRow->setVisible(item.review_message.has_value());
    if (item.review_message) {
        // The status picks the symbol only; whether the notice shows depends on the message.
        const bool conflict = item.review_status.value_or(QString()) == u"conflict";
        const QString symbol =
            conflict ? QStringLiteral("exclamationmark.triangle") : QStringLiteral("info.circle");
        m_noticeIcon->setPixmap(SymbolIcons::icon(symbol).pixmap(16, 16));
        m_noticeIcon->setAccessibleName(symbol);
        if (m_notice->text() != *item.review_message) {
            m_notice->setText(*item.review_message);
            m_notice->setAccessibleName(*item.review_message);
        }
    }
    m_newer->setVisible(item.newer_proposal_id.has_value());

    renderContent(nodes);

    m_decisionNote->setVisible(!item.decision_note.isEmpty());
    const QString note = QStringLiteral("Decision note: ") + item.decision_note;
    if (m_decisionNote->text() != note) {
        m_decisionNote->setText(note);
        m_decisionNote->setAccessibleName(note);
    }

    renderBar();
    followInbox();
}

void ProposalDetail::renderHeader()
{
    const ReviewItem &item = m_item;
    const QString status =
        item.state == u"applied" ? Inbox::decision(item) : Text::capitalized(item.state);
    const QString title = m_inbox ? m_inbox->title(item) : QString();
    // A missing path and an empty one both read as an empty string, so has_value() goes in
    // separately to tell them apart. The key holds everything ReviewHeader is given; a value added
    // there has to be added here, or a change to it would not show.
    const QString key = digest({title, item.file_path.value_or(QString()),
                                QString::number(item.file_path.has_value()),
                                item.destination_directory.value_or(QString()),
                                QString::number(item.destination_directory.has_value()),
                                item.actor_name, item.created_at, status, item.reason()});
    if (key == m_headerKey && m_header)
        return;
    m_headerKey = key;
    delete m_header;
    m_header = new QWidget;
    auto *headerLayout = new QVBoxLayout(m_header);
    headerLayout->setContentsMargins(0, 0, 0, 0);
    headerLayout->setSpacing(12);
    headerLayout->addWidget(new ReviewHeader(title, item.file_path, item.destination_directory,
                                             item.actor_name, item.created_at, status,
                                             item.reason()));
    headerLayout->addWidget(TextStyle::divider());
    m_column->insertWidget(0, m_header);
}

void ProposalDetail::renderContent(const QList<HolletNode> &nodes)
{
    const ReviewItem &item = m_item;
    const bool deciding = m_inbox && m_inbox->deciding();
    const QString before = item.display(item.before_json, nodes);
    const QString after = item.display(item.after_json, nodes);
    const bool basis = item.comparison_basis.value_or(QString()) == u"current_and_submitted";

    // These branches have to stay in the same order as the ones that build the view below.
    // Otherwise a key could stay the same although a different kind of view is due, and the old
    // view would remain.
    QString key = item.id;
    if (item.kind == u"document_text")
        key += QStringLiteral("\ndocument_text");
    else if (item.kind == u"source_check")
        key += QStringLiteral("\nsource_check");
    else if (threeWay(item))
        key += QStringLiteral("\nthree-way\n") + item.edits->key;
    else if (reviewable(item))
        key += QStringLiteral("\nedits\n") + item.edits->key;
    else // a comparison cannot take new texts: other texts make a new one
        key += QStringLiteral("\ncomparison\n") + digest({before, after, QString::number(basis)});

    // Same key, so the view stays and takes the new data in place. The plan is read without a
    // check because keys of the two edit kinds are made only when item.edits is set.
    if (key == m_contentKey && m_content) {
        if (m_threeWay) {
            m_threeWay->setItem(item);
            m_threeWay->setPlan(*item.edits);
        } else if (m_editReview) {
            m_editReview->setItem(item);
            m_editReview->setPlan(*item.edits);
        } else if (item.kind == u"source_check") {
            renderSourceCheck(nodes);
        }
        if (m_supporting)
            renderSupporting(nodes);
        return;
    }

    // No line here resets m_threeWay or m_editReview, so the tests on them count on pointers that
    // read null once the widget is deleted.
    delete m_content;
    delete m_supporting;
    m_cards.clear();
    m_contentKey = key;
    // Cleared before the new view is made: its report may come during creation, and clearing
    // afterwards would lose it.
    m_processingAcceptable = false;
    // With the header at 0 and the notice at 1, the button is at 2, so the content goes to 3 and
    // the supporting sources to 4.
    const int at = m_column->indexOf(m_newer) + 1;
    QPointer<Inbox> inbox = m_inbox;

    if (item.kind == u"document_text") {
        if (const DocumentTextFactory &factory = documentTextFactory()) {
            // The view may report after this panel has gone, so the callback holds a guarded
            // pointer and then does nothing.
            QPointer<ProposalDetail> self = this;
            m_content = factory(m_model, item, [self](bool acceptable) {
                if (self)
                    self->reportAcceptable(acceptable);
            });
        }
        // Covers a factory that was never set as well as one that returned nothing.
        if (!m_content)
            m_content = new NotBuiltView(QStringLiteral("Document text"));
        m_column->insertWidget(at, m_content);
        return;
    }
    // Only the frame is built here; renderSourceCheck() fills in texts and cards, now and on later
    // updates. The branch returns before the supporting sources are made, as the evidence appears
    // as cards instead.
    if (item.kind == u"source_check") {
        m_content = new QWidget;
        m_content->setAccessibleName(QStringLiteral("Assessment"));
        auto *layout = new QVBoxLayout(m_content);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(12);
        layout->addWidget(TextStyle::label(QStringLiteral("No update needed to this article"),
                                           TextStyle::Font::headline, TextStyle::Colour::primary,
                                           QFont::DemiBold));
        layout->addWidget(TextStyle::label(
            QStringLiteral("The sources below were checked against this article. This assessment "
                           "records that no article edit is needed."),
            TextStyle::Font::body, TextStyle::Colour::secondary));
        m_cardColumn = new QVBoxLayout;
        m_cardColumn->setSpacing(10);
        layout->addLayout(m_cardColumn);
        auto *block = new RoundedBlock;
        auto *blockLayout = new QVBoxLayout(block);
        blockLayout->setContentsMargins(10, 8, 10, 8);
        m_article = new DisclosureGroup(QString());
        m_articleText = TextStyle::label(QString(), TextStyle::Font::body);
        m_articleText->setTextInteractionFlags(Qt::TextSelectableByMouse |
                                               Qt::TextSelectableByKeyboard);
        m_article->contentLayout()->addWidget(m_articleText);
        blockLayout->addWidget(m_article);
        layout->addWidget(block);
        m_column->insertWidget(at, m_content);
        renderSourceCheck(nodes);
        return;
    }

    if (threeWay(item)) {
        // A copy, because the callback can run after setItem() has replaced m_item. markThrough()
        // falls back on it when the inbox holds no proposal.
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
        m_comparison = new ComparisonView(before, after, basis);
        m_content = m_comparison;
    }
    m_column->insertWidget(at, m_content);
    m_supporting = new QWidget;
    m_supporting->setAccessibleName(QStringLiteral("Supporting sources"));
    new QVBoxLayout(m_supporting);
    // The new widget is empty, so the old key has to go: with unchanged sources,
    // renderSupporting() would return early and leave it blank.
    m_supportingKey.clear();
    m_column->insertWidget(at + 1, m_supporting);
    renderSupporting(nodes);
}

void ProposalDetail::renderSourceCheck(const QList<HolletNode> &nodes)
{
    const ReviewItem &item = m_item;
    const QString title = m_inbox ? m_inbox->title(item) : QString();
    const QString label = QStringLiteral("Article assessed: ") + title;
    if (m_article && m_article->button()->text() != label) {
        m_article->button()->setText(label);
        m_article->button()->setAccessibleName(label);
    }
    const QString text = item.display(item.after_json, nodes);
    if (m_articleText && m_articleText->text() != text)
        m_articleText->setText(text);
    if (!m_cardColumn)
        return;

    // One card per evidence entry while the page is known; a card keeps its state while its key
    // (proposal and source) stays.
    QMap<QString, QPointer<SourceComparisonCard>> kept;
    QList<SourceComparisonCard *> order;
    if (item.target_id) {
        for (const SourceEvidence &entry : item.evidence()) {
            const QString key = item.id + u':' + entry.document_id;
            // One card per document: when several entries name the same one, the first decides and
            // the others are skipped.
            if (kept.contains(key))
                continue;
            const QString name = nodeTitle(nodes, entry.document_id);
            // Taking the card out of m_cards means that, after the loop, the map holds just the
            // cards no entry claimed. replaceCards() gets those together with the kept ones and
            // their order.
            QPointer<SourceComparisonCard> card = m_cards.take(key);
            if (card)
                card->setTitle(name);
            else
                card = new SourceComparisonCard(m_model, *item.target_id, entry.document_id, name,
                                                item.id, entry);
            kept.insert(key, card);
            order.append(card);
        }
    }
    SourceComparisonCard::replaceCards(m_cardColumn, m_cards, kept, order);
}

void ProposalDetail::renderSupporting(const QList<HolletNode> &nodes)
{
    QStringList lines;
    for (const SourceEvidence &entry : m_item.evidence())
        lines << nodeTitle(nodes, entry.document_id) + QStringLiteral(" · revision ") +
                     QString::number(entry.revision);
    // Titles are part of the key, so a renamed source redraws the list. Without evidence the key
    // is a line break and 0, which still differs from the cleared key, so the first call writes
    // the section.
    const QString key = lines.join(QChar(0)) + QStringLiteral("\n") + QString::number(lines.size());
    if (key == m_supportingKey)
        return;
    m_supportingKey = key;
    // The cast relies on renderContent() giving m_supporting a QVBoxLayout when it creates it.
    auto *layout = static_cast<QVBoxLayout *>(m_supporting->layout());
    while (QLayoutItem *old = layout->takeAt(0)) {
        delete old->widget();
        delete old;
    }
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    layout->addWidget(TextStyle::divider());
    layout->addWidget(TextStyle::label(QStringLiteral("Supporting sources"),
                                       TextStyle::Font::callout, TextStyle::Colour::primary,
                                       QFont::DemiBold));
    // Added after the key is taken, so the placeholder does not count as a source.
    if (lines.isEmpty())
        lines << QStringLiteral("No sources attached");
    for (const QString &line : std::as_const(lines))
        layout->addWidget(
            TextStyle::label(line, TextStyle::Font::callout, TextStyle::Colour::secondary));
}

// Creates the bar when the proposal is pending, removes it once it is not, and otherwise updates
// it. The bar sits in the outer layout, below the scroll area, so it stays in view while the
// content scrolls.
void ProposalDetail::renderBar()
{
    const bool pending = m_item.state == pendingState;
    if (pending && !m_bar) {
        m_barDivider = TextStyle::divider();
        m_layout->addWidget(m_barDivider);
        m_bar = new DecisionBar(m_item);
        if (m_inbox) {
            m_bar->follow(m_inbox->deciding(), m_inbox->note());
            connect(m_bar, &DecisionBar::noteEdited, m_inbox, &Inbox::setNote);
            // Nothing waits for the decision: its outcome reaches the inbox's state.
            connect(m_bar, &DecisionBar::decided, m_inbox,
                    [inbox = m_inbox](bool accept, const ReviewItem &item,
                                      const std::optional<ReviewEditPlan> &plan) {
                        detach(inbox->decide(accept, item, plan), inbox);
                    });
        }
        m_bar->setProcessingAcceptable(m_processingAcceptable);
        m_layout->addWidget(m_bar);
    } else if (!pending && m_bar) {
        // The divider is made together with the bar and has to go with it, or a line would remain
        // under the content.
        delete m_barDivider;
        delete m_bar;
    } else if (m_bar) {
        m_bar->setItem(m_item);
        m_bar->setProcessingAcceptable(m_processingAcceptable);
    }
}
