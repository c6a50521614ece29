/*
 * Shows the inline comments of one node as a list of rows, with a field for a new comment and an
 * error line below. Comments holds the data and runs the commands: clicks and typing go to it, and
 * its signals come back to rebuild the rows, set the buttons or show the error. Rows are never
 * patched; a change of the list deletes them and builds new ones. Which comment is focused is kept
 * in HolletModel, and here it only tints a row and scrolls to it.
 */
#include "panels/commentpanel.h"

#include "model/holletmodel.h"
#include "panels/comments.h"
#include "platform/textstyle.h"

#include <QCheckBox>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

#include <QCoro/QCoroTask>

namespace {

constexpr int listHeight = 130;

// The quote: a flat, italic, one-line link that elides what does not fit.
class QuoteLink : public QPushButton
{
public:
    // The tooltip and the accessible name carry the whole quote, since the visible text may be
    // cut.
    explicit QuoteLink(const QString &quote) : m_quote(quote)
    {
        setFlat(true);
        setCursor(Qt::PointingHandCursor);
        setAccessibleName(quote);
        setToolTip(quote);
        QFont f = TextStyle::font(TextStyle::Font::callout);
        f.setItalic(true);
        setFont(f);
        setStyleSheet(
            QStringLiteral("QPushButton { text-align: left; border: none; padding: 0; color: %1; }"
                           "QPushButton:disabled { color: %2; }")
                .arg(TextStyle::colour(TextStyle::Colour::accent).name(),
                     TextStyle::colour(TextStyle::Colour::secondary).name()));
        // Together with the zero minimum width below, this lets the link shrink under the width of
        // its text; otherwise one long quote would dictate the width of the list.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        elide();
    }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QPushButton::resizeEvent(event);
        // The cut depends on the width, so each resize starts again from the full m_quote. The
        // changed text can't pull the width along, as the horizontal policy ignores the size hint.
        elide();
    }
    QSize minimumSizeHint() const override { return {0, QPushButton::minimumSizeHint().height()}; }

private:
    void elide()
    {
        // One line: line breaks of the passage become spaces.
        QString line = m_quote;
        // Each character is replaced on its own, so “\r\n” leaves two spaces.
        line.replace(u'\n', u' ').replace(u'\r', u' ').replace(u'\t', u' ');
        // The button takes a single “&” as a shortcut mark: “R&D” is passed as “R&&D” and painted
        // as “R&D”.
        line.replace(u'&', QStringLiteral("&&")); // no mnemonic
        // The floor of 40 pixels keeps some text when the width is still tiny, as before the first
        // layout.
        setText(QFontMetrics(font()).elidedText(line, Qt::ElideRight, std::max(width(), 40)));
    }
    QString m_quote;
};

// The list: as high as its rows, at most listHeight.
class CommentList : public QScrollArea
{
public:
    CommentList() { setMaximumHeight(listHeight); }
    // Rows 60 pixels high without a frame ask for 60, rows of 400 for 130, and the rest scrolls.
    // Without a widget only the frame counts.
    QSize sizeHint() const override
    {
        const int rows = widget() ? widget()->sizeHint().height() : 0;
        return {QScrollArea::sizeHint().width(), std::min(rows + 2 * frameWidth(), listHeight)};
    }
};

// A label named by its text.
QLabel *namedLabel(const QString &text)
{
    // The accessible name is set once; a later setText() on the label would not change it.
    QLabel *label = TextStyle::plainLabel(text);
    label->setAccessibleName(text);
    return label;
}

} // namespace

// m_comments is a child of the panel and goes with it, while model is borrowed and must outlive
// it.
CommentPanel::CommentPanel(HolletModel *model, QString hollet, HolletNode node, QWidget *parent)
    : QWidget(parent), m_model(model),
      m_comments(new Comments(model, std::move(hollet), std::move(node), this))
{
    setAccessibleName(QStringLiteral("Comments"));
    auto *rows = new QVBoxLayout(this);
    rows->setContentsMargins(12, 8, 12, 8);
    rows->setSpacing(8);

    auto *header = new QHBoxLayout;
    auto *title = namedLabel(QStringLiteral("Comments"));
    TextStyle::apply(title, TextStyle::Font::headline, QFont::DemiBold);
    m_showResolvedBox = new QCheckBox(QStringLiteral("Show resolved"));
    m_showResolvedBox->setAccessibleName(m_showResolvedBox->text());
    connect(m_showResolvedBox, &QCheckBox::toggled, m_comments, &Comments::setShowResolved);
    m_close = new QPushButton(QStringLiteral("Close"));
    m_close->setAccessibleName(m_close->text());
    // The panel doesn't hide itself; it only clears the flag in the model.
    connect(m_close, &QPushButton::clicked, this, [this] { m_model->setCommentsOpen(false); });
    header->addWidget(title);
    header->addWidget(m_showResolvedBox);
    header->addStretch(1);
    header->addWidget(m_close);
    rows->addLayout(header);

    m_scroll = new CommentList;
    m_scroll->setAccessibleName(QStringLiteral("Comment list"));
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Rows have to fit the width: quotes are elided and messages wrap.
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_rowsHolder = new QWidget;
    m_rowsHolder->setAutoFillBackground(false);
    m_rowsLayout = new QVBoxLayout(m_rowsHolder);
    m_rowsLayout->setContentsMargins(0, 0, 0, 0);
    m_rowsLayout->setSpacing(6);
    m_more = new QPushButton(QStringLiteral("More comments"));
    m_more->setAccessibleName(m_more->text());
    connect(m_more, &QPushButton::clicked, m_comments, &Comments::loadMore);
    // The button and the stretch stay at the end of this layout for good; rebuildRows() inserts
    // the comment rows in front of them.
    m_rowsLayout->addWidget(m_more, 0, Qt::AlignLeft);
    m_rowsLayout->addStretch(1);
    m_scroll->setWidget(m_rowsHolder);
    rows->addWidget(m_scroll);

    auto *composer = new QHBoxLayout;
    m_composer = new QLineEdit;
    m_composer->setPlaceholderText(QStringLiteral("Feedback on the selected passage"));
    m_composer->setAccessibleName(m_composer->placeholderText());
    // Also runs when draftAdded clears the field, so the draft in m_comments is emptied and the
    // Add button goes off without further code.
    connect(m_composer, &QLineEdit::textChanged, this, [this](const QString &text) {
        m_comments->setDraft(text);
        updateControls();
    });
    m_add = new QPushButton(QStringLiteral("Add comment"));
    m_add->setAccessibleName(m_add->text());
    connect(m_add, &QPushButton::clicked, this, [this] {
        if (m_add->isEnabled())
            detach(m_comments->add(), m_comments);
    });
    composer->addWidget(m_composer, 1);
    composer->addWidget(m_add);
    rows->addLayout(composer);

    m_errorLine = TextStyle::plainLabel();
    m_errorLine->setWordWrap(true);
    m_errorLine->setAccessibleName(QStringLiteral("Comment error"));
    TextStyle::apply(m_errorLine, TextStyle::Font::caption, QFont::Normal, TextStyle::Colour::red);
    rows->addWidget(m_errorLine);

    connect(m_comments, &Comments::commentsChanged, this, &CommentPanel::rebuildRows);
    connect(m_comments, &Comments::busyChanged, this, &CommentPanel::updateControls);
    connect(m_comments, &Comments::errorChanged, this, &CommentPanel::showError);
    connect(m_comments, &Comments::draftAdded, m_composer, &QLineEdit::clear);
    // Losing the focus has to remove the tint too, so the highlight is updated in both cases and
    // only the scrolling needs a focused comment.
    connect(m_model, &HolletModel::focusedCommentChanged, this, [this] {
        updateHighlight();
        if (m_model->focusedComment())
            scrollToFocused();
    });

    // The signals report changes only, so the state at construction is drawn by hand.
    rebuildRows();
    updateControls();
    showError();
    // The first load starts once the window has placed the panel.
    QTimer::singleShot(0, m_comments, &Comments::startLoading);
}

CommentPanel::~CommentPanel() = default;

void CommentPanel::showError()
{
    const std::optional<QString> &error = m_comments->error();
    m_errorLine->setText(error.value_or(QString()));
    // Depends on whether there is an error, not on its text; without one the line takes up no
    // room.
    m_errorLine->setVisible(error.has_value());
}

void CommentPanel::updateControls()
{
    const bool busy = m_comments->busy();
    // Text of blanks alone doesn't count: “   ” leaves the button off.
    m_add->setEnabled(!busy && !m_composer->text().trimmed().isEmpty());
    for (QPushButton *button : std::as_const(m_resolveButtons))
        button->setEnabled(!busy);
}

void CommentPanel::rebuildRows()
{
    // Deleting a row also takes it out of the layout at once, so the positions counted below start
    // from a list without old rows.
    for (QWidget *row : std::as_const(m_rows))
        delete row;
    m_rows.clear();
    // These buttons were children of the deleted rows; a pointer left here would be used by
    // updateControls().
    m_resolveButtons.clear();
    // Counts the rows shown, not the comments: with the second of three resolved and hidden, the
    // first goes to 0 and the third to 1.
    int at = 0;
    for (const InlineComment &comment : m_comments->comments()) {
        if (comment.isResolved() && !m_comments->showResolved())
            continue;
        QWidget *row = makeRow(comment);
        // Needs unique ids: a second row under the same id would replace the first in the map, and
        // the next rebuild would not delete that one.
        m_rows.insert(comment.id, row);
        m_rowsLayout->insertWidget(at++, row);
    }
    m_more->setVisible(m_comments->hasMore());
    updateHighlight();
    // New Resolve buttons start out enabled, so a rebuild during a running command must switch
    // them off again.
    updateControls();
    // The size hint of the list follows its rows; this makes the outer layout ask for it again.
    m_scroll->updateGeometry();
}

// Returns a row without a parent, which it gets when the caller inserts it into the layout. It
// also adds to m_resolveButtons, so it belongs inside a rebuild, after that list was cleared.
QWidget *CommentPanel::makeRow(const InlineComment &comment)
{
    auto *row = new QFrame;
    row->setObjectName(comment.id);
    row->setAccessibleName(QStringLiteral("Comment"));
    // Without this the Window colour set by updateHighlight() would not be painted.
    row->setAutoFillBackground(true);
    auto *line = new QHBoxLayout(row);
    line->setContentsMargins(4, 4, 4, 4);
    auto *stack = new QVBoxLayout;
    stack->setSpacing(2);

    auto *quote = new QuoteLink(comment.quote);
    // Without a current start there is no place to jump to: the link is off and drawn in the
    // secondary colour, and the note below says why.
    quote->setEnabled(comment.current_start.has_value());
    connect(quote, &QPushButton::clicked, m_comments,
            [comments = m_comments, comment] { comments->reveal(comment); });
    stack->addWidget(quote);
    if (!comment.current_start) {
        auto *changed =
            namedLabel(QStringLiteral("Passage changed since revision %1").arg(comment.revision));
        TextStyle::apply(changed, TextStyle::Font::caption);
        stack->addWidget(changed);
    }
    auto *message = namedLabel(comment.message);
    message->setWordWrap(true);
    message->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    stack->addWidget(message);
    auto *author =
        namedLabel(comment.actor_name +
                   (comment.isAgent() ? QStringLiteral(" · Agent") : QStringLiteral(" · Human")));
    TextStyle::apply(author, TextStyle::Font::caption, QFont::Normal, TextStyle::Colour::secondary);
    stack->addWidget(author);

    line->addLayout(stack, 1);
    auto *resolve = new QPushButton(comment.isResolved() ? QStringLiteral("Reopen")
                                                         : QStringLiteral("Resolve"));
    resolve->setAccessibleName(resolve->text());
    // Captures a copy of the comment, because the reference passed in need not be valid any more
    // when the click comes.
    connect(resolve, &QPushButton::clicked, this, [this, comment] {
        if (!m_comments->busy())
            detach(m_comments->resolve(comment), m_comments);
    });
    m_resolveButtons.append(resolve);
    line->addWidget(resolve, 0, Qt::AlignTop);
    return row;
}

void CommentPanel::updateHighlight()
{
    const std::optional<QString> &focused = m_model->focusedComment();
    const QColor highlight = TextStyle::withOpacity(palette().color(QPalette::Highlight), 0.10);
    for (auto it = m_rows.cbegin(); it != m_rows.cend(); ++it) {
        QPalette p = it.value()->palette();
        // Rows without the focus are set to transparent explicitly, which clears the tint of the
        // one focused before.
        p.setColor(QPalette::Window,
                   focused && *focused == it.key() ? highlight : QColor(Qt::transparent));
        it.value()->setPalette(p);
    }
}

void CommentPanel::scrollToFocused()
{
    // After the layout has placed the rows (the list may only now be on screen).
    QTimer::singleShot(0, this, [this] {
        // Read again here, since the focus may have changed or gone between the request and this
        // turn of the event loop.
        const std::optional<QString> &focused = m_model->focusedComment();
        if (!focused || !isVisible())
            return;
        // A focused comment may have no row, for instance when it is resolved and hidden; then
        // nothing scrolls.
        if (QWidget *row = m_rows.value(*focused)) {
            // Brings the holder to the size of its new rows first, so that the scroll range
            // reaches the row.
            m_rowsHolder->adjustSize();
            m_scroll->ensureWidgetVisible(row, 0, 0);
        }
    });
}

void CommentPanel::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // scrollToFocused() gives up while the panel is hidden, so a focus set in that time is caught
    // up with here.
    if (m_model->focusedComment())
        scrollToFocused();
}
