/*
 * Shows one edit proposal either as a single changed range with its surrounding lines or as one
 * whole side, and lets the user accept or reject that range. The setters, the picker, the
 * navigation and the "Show more" buttons each change a member and then call refresh(), which
 * derives the visible state from the item, plan, focus, mode and context counts. The body stays
 * hidden until the first show event has parsed both snapshots. A choice goes out through the mark
 * callback in a coroutine; its reply only moves the focus, while the new plan itself comes in
 * through setPlan().
 */
#include "review/editreviewview.h"

#include "platform/symbolicons.h"
#include "platform/textstyle.h"
#include "review/editreview.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QResizeEvent>
#include <QTextBlock>
#include <QTextCursor>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace {

// The position in this list is the button id in the picker, so the order must match the labels in
// the constructor. refresh() takes the first entry as the range-by-range mode.
const QStringList modes{QStringLiteral("diff"), QStringLiteral("before"), QStringLiteral("after")};
// Taller passages scroll inside their box; only the rows up to this height are laid out to size
// it, so a replacement of thousands of lines costs no more than a short one to show.
constexpr int tallest = 520;

// Read-only text, selectable, one block per row; as tall as its rows up to `tallest`.
class FittedText : public QPlainTextEdit
{
public:
    // Lines wrap at the widget's width and never scroll sideways, so the needed height follows
    // from the width. The vertical policy is Fixed because fit() alone decides the height.
    FittedText()
    {
        setReadOnly(true);
        setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        setFrameShape(QFrame::NoFrame);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setLineWrapMode(QPlainTextEdit::WidgetWidth);
        setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        setFont(TextStyle::monospaced(TextStyle::Font::callout));
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // The text is only ever replaced by the program, so no undo history needs to be kept for
        // it.
        document()->setUndoRedoEnabled(false);
        document()->setDocumentMargin(2);
        viewport()->setAutoFillBackground(false);
    }

    // Sets the height from the summed heights of the blocks and stops once the sum passes
    // `tallest`. With rows of 18 pixels and a margin of 2, ten rows give 4 + 180 = 184. For a long
    // text the loop ends at row 29, where 4 + 522 = 526 exceeds 520, and the height becomes 520.
    // Call it after each change of the text, since a resize only refits when the width changes.
    void fit()
    {
        qreal total = 2 * document()->documentMargin();
        const QAbstractTextDocumentLayout *layout = document()->documentLayout();
        for (QTextBlock block = document()->begin(); block.isValid() && total <= tallest;
             block = block.next())
            total += layout->blockBoundingRect(block).height();
        // Rounded up, so that a fractional row height does not cut off the last row.
        const int wanted = std::min(int(std::ceil(total)) + 2 * frameWidth(), tallest);
        if (height() != wanted)
            setFixedHeight(wanted);
    }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QPlainTextEdit::resizeEvent(event);
        // Only a new width changes the wrapping. Height changes come from fit() itself, and
        // answering those would call it again for nothing. The base handler runs first, so the
        // rows are measured at the new width.
        if (event->size().width() != event->oldSize().width())
            fit();
    }
};

// The button has no parent yet; the caller must add it to a layout, which then gives it an owner.
QPushButton *linkButton(const QString &text)
{
    auto *button = new QPushButton(text);
    button->setAccessibleName(text);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(
        QStringLiteral("QPushButton { border: none; padding: 0; text-align: left; "
                       "color: palette(link); }"));
    return button;
}

// The button shows only an icon, so the label serves as both tooltip and accessible name.
QToolButton *navigationButton(const QString &symbol, const QString &label)
{
    auto *button = new QToolButton;
    button->setIcon(SymbolIcons::icon(symbol));
    button->setAccessibleName(label);
    button->setToolTip(label);
    button->setAutoRaise(true);
    return button;
}

// A coroutine apart from the view: the view may go while the mark runs.
QCoro::Task<> markAndFollow(QPointer<EditReviewView> view, MarkAction mark, int index, bool choice,
                            std::function<void(const ReviewEditPlan &)> follow)
{
    // The callback and the other arguments are taken by value, so they live in the coroutine's
    // frame across this wait. Afterwards the view may be gone, or the reply may be empty because
    // nothing was stored; in both cases the focus is left alone.
    const std::optional<ReviewEditPlan> reply = co_await mark(index, choice);
    if (view && reply)
        follow(*reply);
}

} // namespace

// Creates all fixed widgets once; later changes only show, hide or fill them. Only the rows of the
// source section are built again, in refreshSources(). The refresh() at the end needs every widget
// pointer set, so it has to stay last.
EditReviewView::EditReviewView(ReviewItem item, ReviewEditPlan plan, QList<HolletNode> nodes,
                               bool busy, MarkAction mark, QWidget *parent)
    : QWidget(parent), m_item(std::move(item)), m_plan(std::move(plan)), m_nodes(std::move(nodes)),
      m_busy(busy), m_mark(std::move(mark))
{
    setAccessibleName(QStringLiteral("Edit review"));
    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(10);
    root->setAlignment(Qt::AlignTop);

    auto *picker = new QWidget;
    picker->setAccessibleName(QStringLiteral("Show"));
    picker->setFixedWidth(230);
    auto *pickerRow = new QHBoxLayout(picker);
    pickerRow->setContentsMargins(0, 0, 0, 0);
    pickerRow->setSpacing(0);
    m_picker = new QButtonGroup(picker);
    m_picker->setExclusive(true);
    const QStringList labels{QStringLiteral("Changes"), QStringLiteral("Before"),
                             QStringLiteral("Proposed")};
    // The loop index becomes the button id and so selects the entry in `modes`: id 2 is labelled
    // "Proposed" and stands for "after". The first button starts checked to agree with the initial
    // value of m_mode.
    for (int i = 0; i < labels.size(); ++i) {
        auto *button = new QToolButton;
        button->setText(labels[i]);
        button->setAccessibleName(labels[i]);
        button->setCheckable(true);
        button->setChecked(i == 0);
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        m_picker->addButton(button, i);
        pickerRow->addWidget(button);
    }
    // idClicked comes from a user's click and not from setChecked(), so setMode() can check a
    // button without being called back. An id outside the list gives an empty string, which
    // setMode() ignores.
    connect(m_picker, &QButtonGroup::idClicked, this, [this](int id) { setMode(modes.value(id)); });
    root->addWidget(picker, 0, Qt::AlignLeading);

    m_body = new QWidget;
    auto *body = new QVBoxLayout(m_body);
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(10);
    root->addWidget(m_body);

    // The tracked sources the proposal changes, in every mode.
    m_sources = new QWidget;
    m_sources->setAccessibleName(QStringLiteral("Tracked source changes"));
    auto *sources = new QVBoxLayout(m_sources);
    sources->setContentsMargins(0, 0, 0, 0);
    sources->setSpacing(10);
    // The rows have a layout of their own, so refreshSources() can empty it without touching the
    // divider below.
    m_sourceRows = new QVBoxLayout;
    m_sourceRows->setSpacing(4);
    sources->addLayout(m_sourceRows);
    sources->addWidget(TextStyle::divider());
    body->addWidget(m_sources);

    m_changes = new QWidget;
    auto *changes = new QVBoxLayout(m_changes);
    changes->setContentsMargins(0, 0, 0, 0);
    changes->setSpacing(10);
    body->addWidget(m_changes);

    auto *navigation = new QHBoxLayout;
    navigation->setSpacing(4);
    m_position = TextStyle::plainLabel();
    m_position->setAccessibleName(QStringLiteral("Change"));
    TextStyle::apply(m_position, TextStyle::Font::headline, QFont::DemiBold);
    navigation->addWidget(m_position);
    navigation->addStretch(1);
    m_previous =
        navigationButton(QStringLiteral("chevron.left"), QStringLiteral("Previous change"));
    m_next = navigationButton(QStringLiteral("chevron.right"), QStringLiteral("Next change"));
    navigation->addWidget(m_previous);
    navigation->addWidget(m_next);
    changes->addLayout(navigation);
    // move() does not check its argument. refresh() keeps these two within the plan by disabling
    // the button at either end.
    connect(m_previous, &QToolButton::clicked, this, [this] { move(m_focus - 1); });
    connect(m_next, &QToolButton::clicked, this, [this] { move(m_focus + 1); });

    auto *where = new QHBoxLayout;
    where->setSpacing(6);
    m_location = TextStyle::plainLabel();
    m_location->setAccessibleName(QStringLiteral("Location"));
    TextStyle::apply(m_location, TextStyle::Font::caption, QFont::Normal,
                     TextStyle::Colour::secondary);
    m_decisionIcon = new QLabel;
    m_decision = TextStyle::plainLabel();
    m_decision->setAccessibleName(QStringLiteral("Edit decision"));
    TextStyle::apply(m_decision, TextStyle::Font::caption, QFont::Normal,
                     TextStyle::Colour::secondary);
    where->addWidget(m_location);
    where->addSpacing(6);
    where->addWidget(m_decisionIcon);
    where->addWidget(m_decision);
    where->addStretch(1);
    changes->addLayout(where);

    m_grouped = TextStyle::plainLabel(QStringLiteral("This replacement is reviewed as one passage."));
    TextStyle::apply(m_grouped, TextStyle::Font::caption, QFont::Normal,
                     TextStyle::Colour::secondary);
    changes->addWidget(m_grouped);

    m_choices = new QWidget;
    auto *choices = new QHBoxLayout(m_choices);
    choices->setContentsMargins(0, 0, 0, 0);
    m_reject = new QPushButton(QStringLiteral("Reject edit"));
    m_reject->setAccessibleName(m_reject->text());
    m_accept = new QPushButton(QStringLiteral("Accept edit"));
    m_accept->setAccessibleName(m_accept->text());
    choices->addWidget(m_reject);
    choices->addWidget(m_accept);
    choices->addStretch(1);
    changes->addWidget(m_choices);
    connect(m_reject, &QPushButton::clicked, this, [this] { choose(false); });
    connect(m_accept, &QPushButton::clicked, this, [this] { choose(true); });

    m_moreAbove = linkButton(QStringLiteral("Show more above"));
    m_moreBelow = linkButton(QStringLiteral("Show more below"));
    auto *passage = new FittedText;
    passage->setAccessibleName(QStringLiteral("Passage"));
    // The header knows only QPlainTextEdit, as FittedText is local to this file. refresh() casts
    // m_passage and m_whole back to call fit(), so both must always point to a FittedText.
    m_passage = passage;
    changes->addWidget(m_moreAbove, 0, Qt::AlignLeading);
    changes->addWidget(m_passage);
    changes->addWidget(m_moreBelow, 0, Qt::AlignLeading);
    // Each click adds 12 rows of context on this side, so 3 becomes 15 and then 27. move() puts
    // both sides back to 3.
    connect(m_moreAbove, &QPushButton::clicked, this, [this] {
        m_above += 12;
        refresh();
    });
    connect(m_moreBelow, &QPushButton::clicked, this, [this] {
        m_below += 12;
        refresh();
    });

    auto *whole = new FittedText;
    m_whole = whole;
    body->addWidget(m_whole);

    // No snapshot is parsed yet, so this call just hides the body.
    refresh();
}

// Parsing waits for the first show, so a view that is never shown does not pay for it. Later shows
// return early and keep the focus and context the reader had.
void EditReviewView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_shown)
        return;
    m_shown = true;
    // The sides are read once; a new plan of the same key reuses them.
    m_old = ReviewTextSnapshot::parse(m_item.before_json);
    m_proposed = ReviewTextSnapshot::parse(m_item.after_json);
    // Must follow the parsing, because focused() needs both snapshots before refresh() reveals the
    // body.
    move(EditReview::firstUndecided(m_plan));
}

// The parsed snapshots are not read again, so the new item must be the same proposal with, for
// example, another state. The whole-side modes do read the JSON of the new item.
void EditReviewView::setItem(const ReviewItem &item)
{
    m_item = item;
    refresh();
}

// The focus index is kept. If the new plan has too few ranges for it, focused() turns false and
// the body is hidden instead of reading past the end.
void EditReviewView::setPlan(const ReviewEditPlan &plan)
{
    m_plan = plan;
    refresh();
}

// While busy, the navigation and the two choice buttons are disabled; the picker and the "Show
// more" buttons still work.
void EditReviewView::setBusy(bool busy)
{
    if (busy == m_busy)
        return;
    m_busy = busy;
    refresh();
}

// An unknown mode is ignored. The matching button is checked here as well, so the picker also
// follows a call that did not come from a click.
void EditReviewView::setMode(const QString &mode)
{
    if (mode == m_mode || !modes.contains(mode))
        return;
    m_mode = mode;
    if (QAbstractButton *button = m_picker->button(int(modes.indexOf(mode))))
        button->setChecked(true);
    refresh();
}

// Any index is accepted: one outside the plan makes focused() false and hides the body. The
// context starts again at three rows a side, as the wider view belonged to the former range.
void EditReviewView::move(int index)
{
    m_focus = index;
    m_above = 3;
    m_below = 3;
    refresh();
}

// The index is fixed at the click and compared again when the reply comes: if edit 2 was marked
// and the reader has since gone to edit 4, the view stays at 4. m_plan is not changed here.
void EditReviewView::choose(bool choice)
{
    const int index = m_focus;
    QPointer<EditReviewView> self(this);
    auto follow = [self, index](const ReviewEditPlan &reply) {
        // A reviewer who moved on meanwhile stays where they are.
        if (!self || self->m_focus != index)
            return;
        if (const std::optional<int> next = EditReview::focusAfterMark(reply, index))
            self->move(*next);
    };
    // The final callback is empty because `follow` has already done all there is to do with the
    // reply.
    QCoro::connect(markAndFollow(self, m_mark, index, choice, follow), this, [] {});
}

// Guards every dereference in refresh() and refreshSources(): both snapshots exist and the focus
// is a valid index. A plan without ranges fails it, since 0 < 0 is false.
bool EditReviewView::focused() const
{
    return m_old && m_proposed && m_focus >= 0 && m_focus < m_plan.ranges.size();
}

// Works from the members alone, so it can be called after any change and as often as needed. Parts
// that hold text compare it with what is shown first, because setting it again would lose the
// reader's selection and scroll position.
void EditReviewView::refresh()
{
    const bool on = focused();
    m_body->setVisible(on);
    if (!on)
        return;
    refreshSources();
    const bool diff = m_mode == modes.first();
    m_changes->setVisible(diff);
    m_whole->setVisible(!diff);
    if (!diff) {
        const QString text =
            m_item.display(m_mode == u"before" ? m_item.before_json : m_item.after_json, m_nodes);
        if (m_whole->toPlainText() != text) {
            m_whole->setPlainText(text);
            // New text at an unchanged width causes no refit through resizeEvent(), so it is asked
            // for here.
            static_cast<FittedText *>(m_whole)->fit();
        }
        // The range widgets are hidden now and may hold old content; switching back goes through
        // refresh() and updates them.
        return;
    }

    const int count = int(m_plan.ranges.size());
    const ReviewEditRange &range = m_plan.ranges[m_focus];
    // The focus counts from zero and the label from one. With three ranges, focus 0 reads "Change
    // 1 of 3" with only "Next" enabled, and at focus 2 the test 3 < 3 disables "Next".
    m_position->setText(QStringLiteral("Change %1 of %2").arg(m_focus + 1).arg(count));
    m_previous->setEnabled(m_focus > 0 && !m_busy);
    m_next->setEnabled(m_focus + 1 < count && !m_busy);

    m_location->setText(EditReview::location(range));
    const std::optional<EditReview::Decision> decision =
        EditReview::decision(m_item, m_plan, m_focus);
    m_decisionIcon->setVisible(decision.has_value());
    m_decision->setVisible(decision.has_value());
    if (decision) {
        // The icon is drawn as a square of the text's height, so it lines up with the label beside
        // it.
        const int side = m_decision->fontMetrics().height();
        m_decisionIcon->setPixmap(SymbolIcons::icon(decision->symbol).pixmap(side, side));
        m_decision->setText(decision->text);
    }
    m_grouped->setVisible(range.isGrouped());
    // A proposal that is no longer pending has no choice buttons at all; one that is busy shows
    // them disabled.
    m_choices->setVisible(m_item.state == u"pending");
    m_choices->setEnabled(!m_busy);

    const EditReview::Passage passage =
        EditReview::passage(m_plan, m_focus, *m_old, *m_proposed, m_above, m_below);
    m_moreAbove->setVisible(passage.moreAbove);
    m_moreBelow->setVisible(passage.moreBelow);

    // An empty document never returns here, so a first passage without rows still reaches the line
    // below that hides the box.
    if (passage.rows == m_rows && !m_passage->document()->isEmpty())
        return; // unchanged: the reader's selection and scroll stay
    m_rows = passage.rows;
    // One block per row, its colour as the block's background.
    const QColor red = TextStyle::withOpacity(TextStyle::colour(TextStyle::Colour::red), 0.1);
    const QColor green = TextStyle::withOpacity(TextStyle::colour(TextStyle::Colour::green), 0.1);
    QTextCharFormat signFormat;
    signFormat.setForeground(TextStyle::colour(TextStyle::Colour::secondary));
    const QTextCharFormat textFormat;
    // The removed rows are recognised by the minus sign U+2212, not by the ASCII hyphen. A row
    // with any other sign than this or "+" gets no background.
    const QString minus(QChar(0x2212));
    m_passage->clear();
    QTextCursor cursor(m_passage->document());
    // The edit block joins all insertions into one change, so the document is not updated row by
    // row. It must be closed before fit() measures the result.
    cursor.beginEditBlock();
    for (qsizetype i = 0; i < passage.rows.size(); ++i) {
        const EditReview::Row &row = passage.rows[i];
        QTextBlockFormat block;
        if (row.sign == minus)
            block.setBackground(red);
        else if (row.sign == u"+")
            block.setBackground(green);
        // A cleared document still has one block, so the first row formats that one and only later
        // rows insert their own. Three rows thus give three blocks; inserting for the first as
        // well would leave an empty line on top.
        if (i == 0)
            cursor.setBlockFormat(block);
        else
            cursor.insertBlock(block, textFormat);
        // The sign and the text are inserted with separate formats, so the sign's paler colour
        // does not carry over into the text.
        cursor.insertText(row.sign + QLatin1Char(' '), signFormat);
        cursor.insertText(row.text, textFormat);
    }
    cursor.endEditBlock();
    m_passage->setVisible(!passage.rows.isEmpty());
    static_cast<FittedText *>(m_passage)->fit();
}

// Call it only when focused() holds, since it dereferences both snapshots. It reduces the section
// to a flat list of strings and rebuilds the rows only if that list differs from the last one.
// Removing A and adding B gives the outcome, "-", title A, "+", title B; the signs make a source
// that moves from one group to the other count as a change.
void EditReviewView::refreshSources()
{
    const ReviewSourceChanges changes(m_old->sources, m_proposed->sources);
    m_sources->setVisible(!changes.isEmpty());
    QStringList shown{EditReview::sourceOutcome(m_item)};
    for (const QString &id : changes.removed)
        shown << QStringLiteral("-") << EditReview::sourceTitle(id, m_nodes);
    for (const QString &id : changes.added)
        shown << QStringLiteral("+") << EditReview::sourceTitle(id, m_nodes);
    if (shown == m_sourcesShown)
        return;
    m_sourcesShown = shown;
    while (QLayoutItem *item = m_sourceRows->takeAt(0)) {
        delete item->widget();
        delete item->layout();
        delete item;
    }
    if (changes.isEmpty())
        return;
    auto *heading = TextStyle::plainLabel(QStringLiteral("Tracked source changes"));
    TextStyle::apply(heading, TextStyle::Font::callout, QFont::DemiBold);
    m_sourceRows->addWidget(heading);
    auto *outcome = TextStyle::plainLabel(EditReview::sourceOutcome(m_item));
    outcome->setWordWrap(true);
    TextStyle::apply(outcome, TextStyle::Font::caption, QFont::Normal,
                     TextStyle::Colour::secondary);
    m_sourceRows->addWidget(outcome);
    // The label takes all spare width, so the icon stays at the leading edge at the height of the
    // text.
    auto add = [this](const QString &symbol, const QString &text) {
        auto *row = new QHBoxLayout;
        row->setSpacing(6);
        auto *icon = new QLabel;
        auto *label = TextStyle::plainLabel(text);
        TextStyle::apply(label, TextStyle::Font::callout);
        const int side = label->fontMetrics().height();
        icon->setPixmap(SymbolIcons::icon(symbol).pixmap(side, side));
        row->addWidget(icon);
        row->addWidget(label, 1);
        m_sourceRows->addLayout(row);
    };
    // Removals come before additions, in the same order as in `shown`.
    for (const QString &id : changes.removed)
        add(QStringLiteral("minus"),
            QStringLiteral("Remove ") + EditReview::sourceTitle(id, m_nodes));
    for (const QString &id : changes.added)
        add(QStringLiteral("plus"), QStringLiteral("Add ") + EditReview::sourceTitle(id, m_nodes));
}
