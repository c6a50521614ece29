/*
 * Shows one source as a clickable header above content that is filled on demand. Toggling the
 * header runs setExpanded, which redraws and, when opening, starts fetch; the reply is stored as a
 * comparison or an error and render turns that state into widgets. A generation number ties each
 * reply to the expansion that asked for it, and a key describing the shown state keeps render from
 * rebuilding unchanged content. Replies are used only while the card and its model still exist.
 */
#include "review/sourcecomparisoncard.h"

#include "core/text.h"
#include "model/holletmodel.h"
#include "platform/disclosuregroup.h"
#include "platform/symbolicons.h"
#include "platform/textstyle.h"
#include "platform/workspaceloading.h"
#include "review/comparisonview.h"
#include "review/sourcecheck.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QStyleOptionFocusRect>
#include <QStylePainter>
#include <QVBoxLayout>

namespace {

constexpr int inset = 14;

QLabel *selectableLabel(const QString &text, TextStyle::Font font, TextStyle::Colour colour)
{
    QLabel *label = TextStyle::label(text, font, colour);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    return label;
}

QString revisionText(qint64 revision)
{
    return QString::number(revision); // no grouping
}

} // namespace

SourceCardHeader::SourceCardHeader(QWidget *parent) : QAbstractButton(parent)
{
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    auto *icon = new QLabel;
    icon->setPixmap(SymbolIcons::icon(QStringLiteral("doc.text")).pixmap(16, 16));
    // Child widgets would otherwise take the mouse press themselves; letting it through makes the
    // whole header area act as the button. The two labels below need the same.
    icon->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(icon, 0, Qt::AlignTop);
    auto *column = new QVBoxLayout;
    column->setSpacing(3);
    m_title = TextStyle::label(QString(), TextStyle::Font::callout, TextStyle::Colour::primary,
                               QFont::Medium);
    m_detail = TextStyle::label(QString(), TextStyle::Font::caption, TextStyle::Colour::secondary);
    for (QLabel *label : {m_title, m_detail}) {
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        column->addWidget(label);
    }
    row->addLayout(column, 1);
}

void SourceCardHeader::setLines(const QString &title, const QString &detail)
{
    m_title->setText(title);
    m_detail->setText(detail);
    // The button's own text is not drawn, since paintEvent paints only the focus frame and the
    // child labels show the lines.
    setText(title);
    setAccessibleName(title);
    setAccessibleDescription(detail);
    updateGeometry();
}

QString SourceCardHeader::detail() const
{
    return m_detail->text();
}

// Also serves as the minimum size, so a layout does not squeeze the header below what its labels
// prefer. setLines calls updateGeometry because this value depends on their text.
QSize SourceCardHeader::sizeHint() const
{
    return layout()->sizeHint();
}

void SourceCardHeader::paintEvent(QPaintEvent *)
{
    if (!hasFocus())
        return;
    QStylePainter painter(this);
    QStyleOptionFocusRect option;
    option.initFrom(this);
    painter.drawPrimitive(QStyle::PE_FrameFocusRect, option);
}

SourceComparisonCard::SourceComparisonCard(HolletModel *model, QString pageID, QString sourceID,
                                           QString title, std::optional<QString> proposalID,
                                           std::optional<SourceEvidence> evidence, QWidget *parent)
    : QWidget(parent), m_model(model), m_pageID(std::move(pageID)), m_sourceID(std::move(sourceID)),
      m_title(std::move(title)), m_proposalID(std::move(proposalID)),
      m_evidence(std::move(evidence))
{
    setAccessibleName(QStringLiteral("Source ") + m_title);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(inset, inset, inset, inset);
    column->setSpacing(0);
    m_header = new SourceCardHeader;
    column->addWidget(m_header);
    m_content = new QWidget;
    m_contentLayout = new QVBoxLayout(m_content);
    m_contentLayout->setContentsMargins(0, 10, 0, 0);
    m_contentLayout->setSpacing(10);
    m_content->setVisible(false);
    column->addWidget(m_content);
    // Connected to the same setter that code calls directly, so a click and a programmatic change
    // take one path. The render below prepares the loading state inside the hidden content; no
    // request is made before the first expansion.
    connect(m_header, &QAbstractButton::toggled, this, &SourceComparisonCard::setExpanded);
    renderHeader();
    render();
}

SourceComparisonCard::~SourceComparisonCard()
{
    ++m_generation;
}

void SourceComparisonCard::setExpanded(bool expanded)
{
    if (expanded == m_expanded)
        return;
    // Must be stored before setChecked, which emits toggled and re-enters this method; the nested
    // call then finds the state equal and returns.
    m_expanded = expanded;
    m_header->setChecked(expanded);
    // Raised before load so the new request carries the new number. Open, close and open again
    // gives 1, 2 and 3: the reply to request 1 is dropped and only that of request 3 applies.
    ++m_generation;
    render();
    if (expanded)
        load();
}

void SourceComparisonCard::setTitle(const QString &title)
{
    if (title == m_title)
        return;
    m_title = title;
    setAccessibleName(QStringLiteral("Source ") + m_title);
    renderHeader();
}

void SourceComparisonCard::renderHeader()
{
    const QString show = QStringLiteral("Show source changes");
    // With evidence at revision 7 the line reads "Revision 7 · Show source changes"; without
    // evidence only the last part remains.
    m_header->setLines(m_title, m_evidence ? QStringLiteral("Revision ") +
                                                 revisionText(m_evidence->revision) +
                                                 QStringLiteral(" · ") + show
                                           : show);
}

void SourceComparisonCard::load()
{
    if (m_model)
        detach(fetch(m_generation), this);
}

// The card may go while the request runs.
QCoro::Task<> SourceComparisonCard::fetch(quint64 generation)
{
    const QPointer<SourceComparisonCard> self = this;
    QPointer<HolletModel> model = m_model;
    // Remembered before the wait, because the same model object may have another workspace open by
    // the time the comparison arrives.
    const std::optional<QString> hollet = model->holletID();
    const auto reply = co_await SourceCheck::compare(model, m_pageID, m_sourceID, m_proposalID);
    if (!self || m_generation != generation || !model)
        co_return;
    if (!reply) {
        // An earlier comparison is kept, and render prefers it to the error, so a failed reload
        // does not take away text already on screen. The failure remains readable through error().
        m_error = reply.failure;
    } else {
        if (model->holletID() != hollet)
            co_return;
        const SourceComparison &comparison = *reply.value;
        // A reply without a later side also counts as a mismatch when the card holds evidence. A
        // card without evidence accepts whichever version comes back.
        if (m_evidence && comparison.after != m_evidence) {
            m_comparison.reset();
            m_error = staleSentence;
        } else {
            m_comparison = comparison;
            m_error.reset();
            // Changes the key, for example from "comparison 1" to "comparison 2", so render
            // rebuilds. Without it the new reply would be stored while the old one stayed on
            // screen.
            ++m_accepted;
        }
    }
    render();
}

void SourceComparisonCard::paintEvent(QPaintEvent *)
{
    TextStyle::fillRounded(this, 9, TextStyle::Colour::secondary, 0.05);
}

void SourceComparisonCard::render()
{
    // Visibility is applied before the key check, since collapsing or reopening usually leaves the
    // key unchanged and would otherwise have no effect.
    m_content->setVisible(m_expanded);
    QString key;
    if (m_comparison)
        key = QStringLiteral("comparison ") + QString::number(m_accepted);
    else if (m_error)
        key = QStringLiteral("error ") + *m_error;
    else
        key = QStringLiteral("loading");
    if (key == m_shownKey)
        return;
    m_shownKey = key;
    // Deleting the widget does not free an item already taken from the layout, so both are
    // deleted. Items here come only from addWidget, so there are no nested layouts to clear.
    while (QLayoutItem *item = m_contentLayout->takeAt(0)) {
        delete item->widget();
        delete item;
    }

    if (!m_comparison) {
        if (m_error) {
            m_contentLayout->addWidget(
                selectableLabel(*m_error, TextStyle::Font::body, TextStyle::Colour::red));
        } else {
            auto *busy = new BusyIndicator(16);
            busy->setAccessibleName(QStringLiteral("Loading comparison"));
            m_contentLayout->addWidget(busy, 0, Qt::AlignLeft);
        }
        return;
    }

    const SourceComparison &c = *m_comparison;
    m_contentLayout->addWidget(
        TextStyle::label(c.kind == u"source" ? QStringLiteral("Comparison of saved extracted text")
                                             : QStringLiteral("Comparison of saved document text"),
                         TextStyle::Font::caption, TextStyle::Colour::secondary));

    auto *revisions = new QWidget;
    revisions->setAccessibleName(QStringLiteral("Revisions"));
    auto *row = new QHBoxLayout(revisions);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    // With a proposal, an earlier revision 4 and a later revision 6 read "Last checked · revision
    // 4" and "Assessed · revision 6". Either side may be missing and then gets its own wording
    // instead of a number.
    const QString left =
        c.before ? QStringLiteral("Last checked · revision ") + revisionText(c.before->revision)
                 : QStringLiteral("No earlier check");
    const QString word = m_proposalID ? QStringLiteral("Assessed · revision ")
                                      : QStringLiteral("Current · revision ");
    const QString right =
        c.after ? word + revisionText(c.after->revision) : QStringLiteral("Source unavailable");
    QLabel *leftLabel =
        TextStyle::label(left, TextStyle::Font::caption, TextStyle::Colour::secondary);
    QLabel *rightLabel =
        TextStyle::label(right, TextStyle::Font::caption, TextStyle::Colour::secondary);
    for (QLabel *label : {leftLabel, rightLabel})
        label->setWordWrap(false);
    row->addWidget(leftLabel, 0, Qt::AlignVCenter);
    auto *arrow = new QLabel;
    arrow->setPixmap(SymbolIcons::icon(QStringLiteral("arrow.right")).pixmap(12, 12));
    arrow->setAccessibleName(QStringLiteral("to"));
    row->addWidget(arrow, 0, Qt::AlignVCenter);
    row->addWidget(rightLabel, 0, Qt::AlignVCenter);
    row->addStretch(1);
    m_contentLayout->addWidget(revisions);

    // Both bodies are needed for a comparison, and this branch returns in either outcome.
    // Everything below therefore handles a reply with at least one body missing.
    if (c.before_body && c.after_body) {
        if (Text::same(*c.before_body, *c.after_body)) {
            m_contentLayout->addWidget(
                TextStyle::label(QStringLiteral("The saved text is unchanged."),
                                 TextStyle::Font::body, TextStyle::Colour::secondary));
        } else {
            m_contentLayout->addWidget(new ComparisonView(*c.before_body, *c.after_body, false));
        }
        return;
    }

    QString notice;
    // Tested first because an unrecorded baseline differs from having none: a missing `before`
    // means no earlier check only when the baseline is known.
    if (!c.baseline_known)
        notice = QStringLiteral("This older assessment did not record its prior checked version. A "
                                "before/after comparison is unavailable.");
    else if (c.before)
        notice = QStringLiteral("The exact earlier text is no longer available in saved history.");
    else
        notice = QStringLiteral("There is no previous checked version to compare.");
    m_contentLayout->addWidget(
        TextStyle::label(notice, TextStyle::Font::callout, TextStyle::Colour::secondary));
    // The later text is still offered for reading when only the earlier one is missing, folded
    // away under its own heading.
    if (c.after_body) {
        auto *group = new DisclosureGroup(QStringLiteral("Assessed source text"));
        QLabel *text =
            selectableLabel(*c.after_body, TextStyle::Font::callout, TextStyle::Colour::primary);
        text->setFont(TextStyle::monospaced(TextStyle::Font::callout));
        group->contentLayout()->addWidget(text);
        m_contentLayout->addWidget(group);
    } else {
        m_contentLayout->addWidget(TextStyle::label(
            QStringLiteral("The exact assessed text is also unavailable; a newer version "
                           "has not been substituted."),
            TextStyle::Font::caption, TextStyle::Colour::secondary));
    }
}

void SourceComparisonCard::replaceCards(QVBoxLayout *column, Cards &cards, const Cards &kept,
                                        const QList<SourceComparisonCard *> &order)
{
    // Deletes every card still in `cards`, so the caller must first take out those it reuses. A
    // card left in both maps would be destroyed here while `order` still points to it. Deletion
    // also removes the card from its layout, so the positions checked below count only survivors.
    for (const QPointer<SourceComparisonCard> &gone : std::as_const(cards))
        delete gone.data();
    cards = kept;
    for (int i = 0; i < order.size(); ++i) {
        // Positions before i are already settled. With A, C in the column and C, A wanted, C moves
        // to 0, which leaves A at 1 and untouched. A new card has index -1, so it is simply
        // inserted.
        if (column->indexOf(order[i]) == i)
            continue;
        column->removeWidget(order[i]);
        column->insertWidget(i, order[i]);
    }
}
