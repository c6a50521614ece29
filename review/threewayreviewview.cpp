/*
 * Takes a reviewer through the ranges of an edit plan one at a time, showing the lines involved
 * with their context and collecting a decision for each. The constructor builds the fixed widgets
 * once; after that, state changes go through render(), which either keeps the one-pixel strip or
 * hands over to renderReview(). That method works out texts, visibility and enabled states from
 * m_item, m_plan, m_busy and m_focus, and leaves the passage blocks to fillBox(). choose() sends a
 * decision to the mark callback through a coroutine whose reply can only move the focus; the
 * changed plan itself arrives through setPlan(). reviewing() must hold before the snapshots are
 * dereferenced.
 */
#include "review/threewayreviewview.h"

#include "platform/symbolicons.h"
#include "platform/textstyle.h"
#include "review/editreview.h"
#include "review/placementpicker.h"

#include <QAbstractTextDocumentLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTextCursor>
#include <QTextEdit>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

// The location button and the decision row are shown only while the item is in this state; in
// other states the passages can still be read and browsed.
const QString pendingState = QStringLiteral("pending");

// Shared by context lines, plain lines and highlighted text, so the same line looks alike
// whichever widget draws it.
QFont passageFont()
{
    return TextStyle::monospaced(TextStyle::Font::callout);
}

// The subheadline: a step below the callout, semibold.
QFont passageTitleFont()
{
    QFont font = TextStyle::font(TextStyle::Font::callout, QFont::DemiBold);
    // The size is taken from the body font and not from the callout, scaled by 11/13: a body of 13
    // points gives a title of 11.
    font.setPointSizeF(TextStyle::font(TextStyle::Font::body).pointSizeF() * 11.0 / 13.0);
    return font;
}

// Lines start up to end joined with line feeds; the caller has checked the bounds.
QString joined(const QStringList &lines, qint64 start, qint64 end)
{
    return lines.mid(start, end - start).join(QLatin1Char('\n'));
}

// Checks a half-open range of line indexes: end is one past the last line. An empty range is
// allowed, even behind the last line, since an insertion has one. With 3 lines, 3 to 3 passes,
// while 2 to 4 and 2 to 1 fail.
bool within(qint64 start, qint64 end, qsizetype count)
{
    return 0 <= start && start <= end && end <= count;
}

QLabel *textLabel(const QString &text, const QFont &font, bool secondary)
{
    // An empty line of context still takes its line.
    auto *label = new QLabel(text.isEmpty() ? QStringLiteral(" ") : text);
    // Page text may contain markup characters. A label left to detect the format itself could
    // render such text as rich text instead of showing it literally.
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    if (secondary) {
        // Changes a copy of the label's palette, so the other colour roles stay as they were.
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, TextStyle::colour(TextStyle::Colour::secondary));
        label->setPalette(palette);
    }
    return label;
}

// Plain lines on the block's colour, faint, with a little room around them.
class PlainLines : public QLabel
{
public:
    PlainLines(const QString &text, const QColor &colour) : m_fill(colour)
    {
        setText(text);
        setTextFormat(Qt::PlainText);
        setFont(passageFont());
        setWordWrap(true);
        setMargin(6);
        setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    }

protected:
    // The fill has to come first, because the base class then draws the text over it. The painter
    // is ended before the call, as the base class opens its own on the same widget and only one
    // may be active at a time.
    void paintEvent(QPaintEvent *event) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), TextStyle::withOpacity(m_fill, 0.1));
        painter.end();
        QLabel::paintEvent(event);
    }

private:
    QColor m_fill;
};

// The highlighted passage: selectable, no frame or background of its own, as tall as its text.
class HighlightedText : public QTextEdit
{
public:
    HighlightedText(const QList<PassageHighlights::Run> &runs, const QColor &colour)
    {
        setReadOnly(true);
        setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        setFrameShape(QFrame::NoFrame);
        // Scroll bars are not needed, since fit() keeps the widget as tall as its document and
        // long lines wrap at its width.
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setAutoFillBackground(false);
        // The viewport is a widget of its own and would otherwise still fill its background behind
        // the text.
        viewport()->setAutoFillBackground(false);
        setLineWrapMode(QTextEdit::WidgetWidth);
        setFont(passageFont());
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // Without the document's default margin the text starts at the widget's edge, in line with
        // the labels above and below it.
        document()->setDocumentMargin(0);
        QTextCursor cursor(document());
        PassageHighlights::render(cursor, runs, colour);
        // A new width wraps the lines anew and changes the document's height, so the widget
        // follows each reported size. The connection is made after the text was rendered, which is
        // why the height is also set once directly below.
        connect(document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged,
                this, [this](const QSizeF &size) { fit(size); });
        fit(document()->size());
    }

private:
    // Rounds up so that a fraction of a pixel never cuts the last line, then leaves 2 pixels to
    // spare: a height of 40.2 becomes 43.
    void fit(const QSizeF &size) { setFixedHeight(int(std::ceil(size.height())) + 2); }
};

} // namespace

// Widgets go into the column in the order they appear on screen. Contents that depend on the
// current range are left empty here and filled by renderReview().
ThreeWayReviewView::ThreeWayReviewView(ReviewItem item, ReviewEditPlan plan, bool busy,
                                       ThreeWayMark mark, QWidget *parent)
    : QWidget(parent), m_item(std::move(item)), m_plan(std::move(plan)), m_busy(busy),
      m_mark(std::move(mark))
{
    setAccessibleName(QStringLiteral("Three-way review"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // Not loaded: a transparent strip that reads the texts once it is on screen.
    m_strip = new QWidget;
    m_strip->setFixedHeight(1);
    layout->addWidget(m_strip);

    m_main = new QWidget;
    auto *column = new QVBoxLayout(m_main);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    layout->addWidget(m_main);

    // Header: where the reviewer is, the decision so far, and the arrows (which never wrap).
    auto *header = new QHBoxLayout;
    m_title = new QLabel;
    m_title->setTextFormat(Qt::PlainText);
    m_title->setFont(TextStyle::font(TextStyle::Font::headline));
    header->addWidget(m_title);
    m_status = new QLabel;
    m_status->setTextFormat(Qt::PlainText);
    m_status->setFont(TextStyle::font(TextStyle::Font::caption));
    header->addWidget(m_status);
    header->addStretch(1);
    // Both arrows are made alike; the name serves as tooltip and as accessible name, because the
    // button shows only an icon.
    auto arrow = [header](const QString &symbol, const QString &name) {
        auto *button = new QToolButton;
        button->setIcon(SymbolIcons::icon(symbol));
        button->setAccessibleName(name);
        button->setToolTip(name);
        button->setAutoRaise(true);
        header->addWidget(button);
        return button;
    };
    m_previous = arrow(QStringLiteral("chevron.left"), QStringLiteral("Previous change"));
    m_next = arrow(QStringLiteral("chevron.right"), QStringLiteral("Next change"));
    // The arrows may ask for a focus outside the plan: moveFocus() checks the bounds and ignores
    // such a request.
    connect(m_previous, &QToolButton::clicked, this, [this] { moveFocus(m_focus - 1); });
    connect(m_next, &QToolButton::clicked, this, [this] { moveFocus(m_focus + 1); });
    column->addLayout(header);

    m_notice = new QWidget;
    auto *noticeRow = new QHBoxLayout(m_notice);
    noticeRow->setContentsMargins(0, 0, 0, 0);
    auto *noticeIcon = new QLabel;
    const int iconSize = QFontMetrics(TextStyle::font(TextStyle::Font::callout)).height();
    noticeIcon->setPixmap(
        SymbolIcons::icon(QStringLiteral("arrow.triangle.branch")).pixmap(iconSize, iconSize));
    noticeRow->addWidget(noticeIcon, 0, Qt::AlignTop);
    m_noticeText = new QLabel;
    m_noticeText->setTextFormat(Qt::PlainText);
    m_noticeText->setFont(TextStyle::font(TextStyle::Font::callout));
    m_noticeText->setWordWrap(true);
    m_noticeText->setAlignment(Qt::AlignLeading | Qt::AlignTop);
    noticeRow->addWidget(m_noticeText, 1);
    column->addWidget(m_notice);

    // Makes an empty container for one passage. Its layout must stay a QVBoxLayout, because
    // fillBox() casts to that type without checking.
    auto box = [column](Box &b) {
        b.widget = new QWidget;
        b.widget->setObjectName(QStringLiteral("passage"));
        auto *stack = new QVBoxLayout(b.widget);
        stack->setContentsMargins(0, 0, 0, 0);
        stack->setSpacing(5);
        column->addWidget(b.widget);
    };
    box(m_originalBox);
    m_location = new QPushButton;
    // In a dialog, an auto-default button can be pressed by Enter. Turning this off here and on
    // the two decision buttons keeps a stray Enter from opening the picker or recording a
    // decision.
    m_location->setAutoDefault(false);
    connect(m_location, &QPushButton::clicked, this, &ThreeWayReviewView::openPicker);
    column->addWidget(m_location, 0, Qt::AlignLeading);
    box(m_currentBox);
    box(m_proposedBox);

    m_decisions = new QWidget;
    auto *decisionRow = new QHBoxLayout(m_decisions);
    decisionRow->setContentsMargins(0, 0, 0, 0);
    m_skip = new QPushButton;
    m_skip->setAutoDefault(false);
    m_accept = new QPushButton(QStringLiteral("Accept edit"));
    m_accept->setAutoDefault(false);
    decisionRow->addWidget(m_skip);
    decisionRow->addWidget(m_accept);
    decisionRow->addStretch(1);
    connect(m_skip, &QPushButton::clicked, this, [this] { choose(false); });
    connect(m_accept, &QPushButton::clicked, this, [this] { choose(true); });
    column->addWidget(m_decisions);
    // Given more height than it needs, the view keeps its blocks together at the top.
    column->addStretch(1);
    layout->addStretch(1);

    // The view is not visible yet, so this only sets up the strip. The texts are parsed by the
    // first showEvent().
    render();
}

ThreeWayReviewView::~ThreeWayReviewView() = default;

// Null before the first sheet and again once a closed sheet has been deleted, because m_picker is
// a guarded pointer. The body is here since the header only forward-declares PlacementPicker.
PlacementPicker *ThreeWayReviewView::picker() const
{
    return m_picker;
}

// Takes over the record but does not parse its texts again while a review is on screen: the
// snapshots and the focus stay.
void ThreeWayReviewView::setItem(const ReviewItem &item)
{
    m_item = item;
    render();
}

// The focus is kept as long as it fits the new plan. If it was 4 and the new plan has 3 ranges,
// reviewing() turns false, and a visible view loads again and starts from the first undecided
// range.
void ThreeWayReviewView::setPlan(const ReviewEditPlan &plan)
{
    m_plan = plan;
    render();
}

void ThreeWayReviewView::setBusy(bool busy)
{
    if (busy == m_busy)
        return;
    m_busy = busy;
    render();
}

bool ThreeWayReviewView::reviewing() const
{
    // Fewer choices than ranges would leave a range without its decision slot.
    return m_original && m_current && m_submitted && m_focus >= 0 &&
           m_focus < m_plan.ranges.size() && m_plan.choices.size() >= m_plan.ranges.size();
}

// isVisible() is already true when a show event arrives, so render() now gets past its visibility
// check and can load.
void ThreeWayReviewView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    render();
}

// Parses the three texts and picks the starting range, so each load also resets the focus. If one
// of the texts comes out empty-handed, reviewing() stays false and the view remains a strip.
void ThreeWayReviewView::load()
{
    m_original = ReviewTextSnapshot::parse(m_item.original_json);
    m_current = ReviewTextSnapshot::parse(m_item.before_json);
    m_submitted = ReviewTextSnapshot::parse(m_item.after_json);
    m_focus = EditReview::firstUndecided(m_plan);
}

// Can be called at any time and picks the state anew. It makes at most one attempt to load per
// turn into the strip, and the second reviewing() check decides whether that attempt was enough to
// go on.
void ThreeWayReviewView::render()
{
    if (!reviewing()) {
        m_main->hide();
        m_strip->show();
        if (!isVisible() || m_loadedAsStrip)
            return;
        // Set before loading, so that after an attempt that did not succeed later calls return
        // early instead of parsing the same texts again.
        m_loadedAsStrip = true;
        load();
        if (!reviewing())
            return;
    }
    // A working review arms the next load, in case a later plan no longer fits the focus.
    m_loadedAsStrip = false;
    m_strip->hide();
    renderReview();
    m_main->show();
}

// Needs reviewing() to be true: it indexes the plan with m_focus and dereferences the snapshots
// unchecked. Header first, then the bounds check, then the blocks, so that the title and arrows
// are right even when the passages cannot be shown.
void ThreeWayReviewView::renderReview()
{
    const ReviewEditRange &range = m_plan.ranges[m_focus];
    const qsizetype count = m_plan.ranges.size();

    m_title->setText(QStringLiteral("Change %1 of %2").arg(m_focus + 1).arg(count));
    const std::optional<bool> choice = m_plan.choice(m_focus);
    m_status->setText(choice
                          ? (*choice ? QStringLiteral("Accepted") : QStringLiteral("Kept current"))
                          : QString());
    m_status->setVisible(choice.has_value());
    m_previous->setEnabled(m_focus > 0 && !m_busy);
    m_next->setEnabled(m_focus + 1 < count && !m_busy);

    // Where the passage sits on the current page: a range that needs a place has only the one
    // chosen for it, and shows and sends that one alone.
    const bool needsPlacement = range.isNeedsPlacement();
    const std::optional<ReviewPlacement> location =
        needsPlacement
            ? range.placement
            : std::optional<ReviewPlacement>(ReviewPlacement{range.oldStart, range.oldEnd});
    // Both kinds of range get the notice and the original passage, because the reviewer then has
    // to compare with what the agent read.
    const bool warned = range.isConflict() || needsPlacement;
    // A missing end falls back to the start, which makes an empty range. With both missing it is 0
    // to 0, which passes the bounds check and is shown as an insertion.
    const qint64 originalStart = range.originalStart.value_or(0);
    const qint64 originalEnd = range.originalEnd.value_or(originalStart);

    // Line numbers come from outside: a range that reaches outside its text shows only the
    // header, so the reviewer can move on to the others.
    const bool readable =
        within(range.newStart, range.newEnd, m_submitted->lines.size()) &&
        (!location || within(location->start, location->end, m_current->lines.size())) &&
        (!warned || within(originalStart, originalEnd, m_original->lines.size()));
    const bool pending = m_item.state == pendingState;
    // Hides every block below the header. The normal path sets the visibility of each of them
    // again, so moving to a readable range brings them back.
    if (!readable) {
        for (QWidget *w : std::initializer_list<QWidget *>{m_notice, m_originalBox.widget,
                                                           m_location, m_currentBox.widget,
                                                           m_proposedBox.widget, m_decisions})
            w->hide();
        return;
    }

    m_notice->setVisible(warned);
    const QString notice =
        needsPlacement
            ? QStringLiteral("Choose where this edit belongs on the current page.")
            : QStringLiteral("This passage changed after the agent submitted its proposal.");
    m_noticeText->setText(notice);
    m_notice->setAccessibleName(notice);

    // Builds the description of one block. An empty range wins over the highlight runs and shows
    // the given sentence instead; with runs the body is highlighted, without them plain.
    auto passage = [](const QString &title, const QStringList &lines, qint64 start, qint64 end,
                      const QString &empty, bool context,
                      const std::optional<QList<PassageHighlights::Run>> &runs) {
        Passage p;
        p.title = title;
        const qint64 n = lines.size();
        if (context && start >= 1)
            p.above = joined(lines, std::max<qint64>(0, start - 2), start);
        if (start == end) {
            p.body = Passage::Body::empty;
            p.text = empty;
        } else if (runs) {
            p.body = Passage::Body::highlighted;
            p.runs = *runs;
        } else {
            p.body = Passage::Body::plain;
            p.text = joined(lines, start, end);
        }
        if (context && end < n)
            p.below = joined(lines, end, std::min(end + 2, n));
        return p;
    };

    m_originalBox.widget->setVisible(warned);
    if (warned)
        fillBox(m_originalBox,
                passage(QStringLiteral("Original passage"), m_original->lines, originalStart,
                        originalEnd,
                        QStringLiteral("There was no text here. The agent proposed an insertion."),
                        true, std::nullopt),
                TextStyle::colour(TextStyle::Colour::secondary));

    const bool missing = !location;
    m_location->setVisible(needsPlacement && pending);
    m_location->setText(missing ? QStringLiteral("Choose location…")
                                : QStringLiteral("Change location…"));
    m_location->setEnabled(!m_busy);

    const QString currentText =
        missing ? QString() : joined(m_current->lines, location->start, location->end);
    const QString proposedText = joined(m_submitted->lines, range.newStart, range.newEnd);
    // One comparison of the two texts supplies the runs for both blocks. Without a location the
    // current text is empty, and only the proposed block is drawn.
    const PassageHighlights highlights(currentText, proposedText);

    m_currentBox.widget->setVisible(!missing);
    if (!missing)
        fillBox(m_currentBox,
                passage(QStringLiteral("Current passage"), m_current->lines, location->start,
                        location->end, QStringLiteral("Insert here."), true, highlights.current),
                TextStyle::colour(TextStyle::Colour::red));
    fillBox(m_proposedBox,
            passage(QStringLiteral("Proposed change"), m_submitted->lines, range.newStart,
                    range.newEnd, QStringLiteral("Remove the selected passage."), false,
                    highlights.proposed),
            TextStyle::colour(TextStyle::Colour::green));
    // Shown explicitly, because an unreadable range displayed earlier may have hidden it.
    m_proposedBox.widget->show();

    m_decisions->setVisible(pending);
    m_decisions->setEnabled(!m_busy);
    m_skip->setText(range.isConflict() ? QStringLiteral("Keep current")
                                       : QStringLiteral("Skip edit"));
    // A range that needs a place cannot be accepted before it has one, but it can still be
    // skipped. While busy, the whole row above is disabled, which overrides this.
    m_accept->setEnabled(!missing);
}

void ThreeWayReviewView::fillBox(Box &box, const Passage &passage, const QColor &colour)
{
    // The colour is not part of the comparison; each box is always filled with the same one.
    if (box.shown == passage)
        return;
    box.shown = passage;
    auto *stack = static_cast<QVBoxLayout *>(box.widget->layout());
    // takeAt() hands the item over to the caller, and deleting a layout item does not delete its
    // widget, so both are deleted here.
    while (QLayoutItem *item = stack->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    box.widget->setAccessibleName(passage.title);

    auto *title = new QLabel(passage.title);
    title->setTextFormat(Qt::PlainText);
    title->setFont(passageTitleFont());
    stack->addWidget(title);
    if (passage.above) {
        QLabel *above = textLabel(*passage.above, passageFont(), true);
        above->setObjectName(QStringLiteral("above"));
        stack->addWidget(above);
    }
    switch (passage.body) {
    case Passage::Body::empty: {
        QFont italic = passageFont();
        italic.setItalic(true);
        QLabel *empty = textLabel(passage.text, italic, true);
        empty->setObjectName(QStringLiteral("empty"));
        stack->addWidget(empty);
        break;
    }
    case Passage::Body::highlighted: {
        auto *text = new HighlightedText(passage.runs, colour);
        text->setObjectName(QStringLiteral("highlighted"));
        text->setAccessibleName(passage.title);
        stack->addWidget(text);
        break;
    }
    case Passage::Body::plain: {
        auto *text = new PlainLines(passage.text, colour);
        text->setObjectName(QStringLiteral("plain"));
        stack->addWidget(text);
        break;
    }
    }
    if (passage.below) {
        QLabel *below = textLabel(*passage.below, passageFont(), true);
        below->setObjectName(QStringLiteral("below"));
        stack->addWidget(below);
    }
}

// Requests outside the plan are ignored, so the focus stays on an existing range.
void ThreeWayReviewView::moveFocus(int focus)
{
    if (focus < 0 || focus >= m_plan.ranges.size())
        return;
    m_focus = focus;
    render();
}

void ThreeWayReviewView::openPicker()
{
    if (!reviewing() || m_picking)
        return;
    const ReviewEditRange &range = m_plan.ranges[m_focus];
    // The proposed lines are cut out by these bounds further down, so a range outside the
    // submitted text opens no sheet.
    if (!within(range.newStart, range.newEnd, m_submitted->lines.size()))
        return;
    // The sheet starts at the place chosen earlier, or at the range's own old lines when there is
    // none yet.
    const ReviewPlacement initial =
        range.placement.value_or(ReviewPlacement{range.oldStart, range.oldEnd});
    QPointer<ThreeWayReviewView> self(this);
    m_picker = new PlacementPicker(
        m_current->lines, initial,
        m_submitted->lines.mid(range.newStart, range.newEnd - range.newStart),
        [self](ReviewPlacement location) {
            if (self)
                self->choose(true, location);
        },
        this);
    m_picker->setAttribute(Qt::WA_DeleteOnClose);
    // Connected before the sheet opens, so that closing it in whatever way allows the next one.
    // Until then m_picking stops a second sheet.
    connect(m_picker, &QDialog::finished, this, [this] { m_picking = false; });
    m_picking = true;
    m_picker->open();
}

// Sends the decision for the range in focus. A refusal never carries a location, even if one was
// passed in; an acceptance prefers the location passed in.
void ThreeWayReviewView::choose(bool accept, std::optional<ReviewPlacement> placement)
{
    // Fixed now, so that the reply can later be matched with the range it was for.
    const int index = m_focus;
    std::optional<ReviewPlacement> location;
    if (accept) {
        location = placement;
        // Without a chosen location, the stored one goes along only where the view showed it:
        // for a range that needs a place. Elsewhere the view showed the range's own lines.
        if (!location && index >= 0 && index < m_plan.ranges.size() &&
            m_plan.ranges[index].isNeedsPlacement())
            location = m_plan.ranges[index].placement;
    }
    QCoro::connect(markTask(this, m_mark, index, accept, location), this, [] {});
}

// Static, with its arguments held by value, because the view may be destroyed while the callback
// is awaited. The guarded pointer tells afterwards whether it still exists.
QCoro::Task<> ThreeWayReviewView::markTask(QPointer<ThreeWayReviewView> view, ThreeWayMark mark,
                                           int index, bool accept,
                                           std::optional<ReviewPlacement> location)
{
    if (!mark)
        co_return;
    std::optional<ReviewEditPlan> reply;
    try {
        reply = co_await mark(index, accept, location);
    } catch (...) {
        // The inbox reports its own failures; here a failed mark only changes nothing.
        co_return;
    }
    // Nothing happens if the view is gone, nothing was stored, or the reviewer has moved to
    // another range in the meantime.
    if (!view || !reply || view->m_focus != index)
        co_return;
    // The reply only decides where the focus goes; m_plan is not replaced by it and changes
    // through setPlan().
    if (const std::optional<int> next = EditReview::focusAfterMark(*reply, index))
        view->m_focus = *next;
    view->render();
}
