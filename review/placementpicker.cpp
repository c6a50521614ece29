/*
 * Lets a reviewer choose where a passage goes on a page by line number, and hands the choice on as
 * a zero-based, half-open range. The mode buttons and the two fields are the input: a change to
 * them leads to render(), which asks location() for the range and sets the row marks, the preview
 * and the Accept button from it. The constructor builds everything with empty fields, and the
 * first show fills them from the initial placement. Accepting reads location() once more, calls
 * the callback and then closes the dialog if it still exists.
 */
#include "review/placementpicker.h"

#include "platform/textstyle.h"

#include <QAbstractListModel>
#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QClipboard>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <limits>

namespace {

constexpr int rowSpacing = 2;
constexpr int numberGap = 10;
constexpr qint64 int64Max = std::numeric_limits<qint64>::max();

QFont numberFont()
{
    return TextStyle::monospaced(TextStyle::Font::body);
}

// s + 1 without overflowing at the top of the range.
qint64 next(qint64 s)
{
    return s == int64Max ? s : s + 1;
}

} // namespace

// The page's lines, one row each, with the rows of the chosen range marked.
class PlacementLines : public QAbstractListModel
{
public:
    PlacementLines(QStringList lines, QObject *parent)
        : QAbstractListModel(parent), m_lines(std::move(lines))
    {}

    int rowCount(const QModelIndex &parent = {}) const override
    {
        return parent.isValid() ? 0 : int(m_lines.size());
    }

    QVariant data(const QModelIndex &index, int role) const override
    {
        if (!index.isValid() || index.row() >= m_lines.size())
            return {};
        const QString &line = m_lines[index.row()];
        switch (role) {
        case Qt::DisplayRole:
            // An empty line still shows as a row.
            return line.isEmpty() ? QStringLiteral(" ") : line;
        // The delegate paints the number apart from the display text, so a screen reader gets both
        // here.
        case Qt::AccessibleTextRole:
            return QString::number(index.row() + 1) + QLatin1Char(' ') + line;
        case Qt::UserRole:
            return index.row() + 1;
        case Qt::BackgroundRole:
            if (marked(index.row()))
                return TextStyle::withOpacity(TextStyle::colour(TextStyle::Colour::red), 0.12);
            return {};
        default:
            return {};
        }
    }

    bool marked(int row) const { return m_start <= row && row < m_end; }

    void mark(qint64 start, qint64 end)
    {
        if (start == m_start && end == m_end)
            return;
        m_start = start;
        m_end = end;
        // The signal covers the whole list because rows of the old range lose their colour while
        // rows of the new one gain it. An empty page has no first or last index to name.
        if (!m_lines.isEmpty())
            emit dataChanged(index(0), index(int(m_lines.size()) - 1), {Qt::BackgroundRole});
    }

private:
    QStringList m_lines;
    qint64 m_start = 0;
    qint64 m_end = 0;
};

namespace {

// Paints a row as its number in equal-width digits, then its text, wrapped at the list's width.
class LineDelegate : public QStyledItemDelegate
{
public:
    // The number column is as wide as `digits` zeros, so the text of every row starts at the same
    // place. A page of 120 lines passes 3.
    LineDelegate(QListView *view, int digits) : QStyledItemDelegate(view), m_view(view)
    {
        m_numberWidth = QFontMetrics(numberFont()).horizontalAdvance(QString(digits, u'0'));
    }

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override
    {
        painter->save();
        const QVariant background = index.data(Qt::BackgroundRole);
        // The range mark goes down first and the selection is filled over it, so a row that has
        // both shows as selected.
        if (background.isValid())
            painter->fillRect(option.rect, background.value<QColor>());
        QColor pen = TextStyle::colour(TextStyle::Colour::primary);
        QColor numberPen = TextStyle::colour(TextStyle::Colour::secondary);
        if (option.state & QStyle::State_Selected) {
            painter->fillRect(option.rect, option.palette.color(QPalette::Highlight));
            pen = numberPen = option.palette.color(QPalette::HighlightedText);
        }
        const QRect area = option.rect.adjusted(4, 0, -4, 0);
        painter->setFont(numberFont());
        painter->setPen(numberPen);
        painter->drawText(QRect(area.left(), area.top(), m_numberWidth, area.height()),
                          Qt::AlignRight | Qt::AlignTop, index.data(Qt::UserRole).toString());
        painter->setFont(TextStyle::font(TextStyle::Font::body));
        painter->setPen(pen);
        painter->drawText(textRect(area), Qt::AlignLeading | Qt::AlignTop | Qt::TextWrapAnywhere,
                          index.data(Qt::DisplayRole).toString());
        painter->restore();
    }

    // Text wraps at the viewport's width, so the height is measured against that and not against
    // the option. The 8 is the two 4-pixel insets that paint() takes from a row; changing one
    // without the other would clip text or leave blank space.
    QSize sizeHint(const QStyleOptionViewItem &, const QModelIndex &index) const override
    {
        const int width = std::max(1, m_view->viewport()->width() - 8);
        const QRect text = textRect(QRect(0, 0, width, 1));
        const QFontMetrics metrics(TextStyle::font(TextStyle::Font::body));
        const int height =
            metrics
                .boundingRect(QRect(0, 0, std::max(1, text.width()), INT_MAX), Qt::TextWrapAnywhere,
                              index.data(Qt::DisplayRole).toString())
                .height();
        return {width, std::max(height, QFontMetrics(numberFont()).height())};
    }

private:
    QRect textRect(const QRect &area) const
    {
        return area.adjusted(m_numberWidth + numberGap, 0, 0, 0);
    }

    QListView *m_view;
    int m_numberWidth = 0;
};

} // namespace

PlacementPicker::PlacementPicker(QStringList lines, ReviewPlacement initial, QStringList proposed,
                                 std::function<void(ReviewPlacement)> select, QWidget *parent)
    : QDialog(parent), m_lines(std::move(lines)), m_initial(initial),
      m_proposed(std::move(proposed)), m_select(std::move(select))
{
    setWindowModality(Qt::WindowModal);
    setWindowTitle(QStringLiteral("Choose a location on the current page"));
    setFixedSize(620, 540);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(12);

    auto *title = TextStyle::plainLabel(QStringLiteral("Choose a location on the current page"));
    title->setFont(TextStyle::font(TextStyle::Font::headline));
    column->addWidget(title);

    // The mode: two exclusive segments.
    auto *mode = new QWidget;
    mode->setAccessibleName(QStringLiteral("Placement"));
    auto *modeRow = new QHBoxLayout(mode);
    modeRow->setContentsMargins(0, 0, 0, 0);
    modeRow->setSpacing(0);
    modeRow->addWidget(TextStyle::plainLabel(QStringLiteral("Placement")));
    modeRow->addSpacing(8);
    auto *segments = new QButtonGroup(this);
    auto segment = [&](const QString &text) {
        auto *button = new QToolButton;
        button->setText(text);
        button->setAccessibleName(text);
        button->setCheckable(true);
        button->setAutoRaise(false);
        segments->addButton(button);
        modeRow->addWidget(button);
        return button;
    };
    m_insertButton = segment(QStringLiteral("Insert before line"));
    m_replaceButton = segment(QStringLiteral("Replace lines"));
    // Checked before the signals are connected: setInsertMode() would otherwise run now and use
    // labels and fields that do not exist yet.
    m_insertButton->setChecked(true);
    modeRow->addStretch(1);
    column->addWidget(mode);
    // A switch toggles both buttons, one off and one on; acting only on "on" handles it once.
    connect(m_insertButton, &QToolButton::toggled, this, [this](bool on) {
        if (on)
            setInsertMode(true);
    });
    connect(m_replaceButton, &QToolButton::toggled, this, [this](bool on) {
        if (on)
            setInsertMode(false);
    });

    // The fields: the second one only in replace mode, keeping its text while hidden.
    auto *fields = new QHBoxLayout;
    fields->setSpacing(8);
    m_startLabel = TextStyle::plainLabel(QStringLiteral("Before line"));
    m_start = new QLineEdit;
    m_start->setPlaceholderText(QStringLiteral("Line number"));
    m_start->setAccessibleName(QStringLiteral("Before line"));
    m_startLabel->setBuddy(m_start);
    fields->addWidget(m_startLabel);
    fields->addWidget(m_start);
    m_endField = new QWidget;
    auto *endRow = new QHBoxLayout(m_endField);
    endRow->setContentsMargins(12, 0, 0, 0);
    endRow->setSpacing(8);
    auto *endLabel = TextStyle::plainLabel(QStringLiteral("Through line"));
    m_end = new QLineEdit;
    m_end->setPlaceholderText(QStringLiteral("Last line"));
    m_end->setAccessibleName(QStringLiteral("Through line"));
    endLabel->setBuddy(m_end);
    endRow->addWidget(endLabel);
    endRow->addWidget(m_end);
    fields->addWidget(m_endField);
    fields->addStretch(1);
    m_endField->hide();
    column->addLayout(fields);
    connect(m_start, &QLineEdit::textChanged, this, [this] {
        render();
        centre();
    });
    connect(m_end, &QLineEdit::textChanged, this, &PlacementPicker::render);

    // The page's lines.
    m_rows = new PlacementLines(m_lines, this);
    m_list = new QListView;
    m_list->setAccessibleName(QStringLiteral("Page lines"));
    m_list->setModel(m_rows);
    m_list->setItemDelegate(new LineDelegate(
        m_list, int(QString::number(std::max<qsizetype>(1, m_lines.size())).size())));
    m_list->setResizeMode(QListView::Adjust);
    m_list->setUniformItemSizes(false);
    m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Each row keeps half the gap on either side: two points between rows.
    m_list->setSpacing(rowSpacing / 2);
    // Selected lines copy as plain text.
    auto *copy = new QAction(m_list);
    copy->setShortcut(QKeySequence::Copy);
    copy->setShortcutContext(Qt::WidgetShortcut);
    connect(copy, &QAction::triggered, this, [this] {
        // Selected indexes come in no promised order, so they are sorted to copy in page order.
        // The text is read from m_lines because the model's display text turns an empty line into
        // a space.
        QModelIndexList rows = m_list->selectionModel()->selectedIndexes();
        std::sort(rows.begin(), rows.end(),
                  [](const QModelIndex &a, const QModelIndex &b) { return a.row() < b.row(); });
        QStringList text;
        for (const QModelIndex &row : rows)
            text.append(m_lines.value(row.row()));
        if (!text.isEmpty())
            QApplication::clipboard()->setText(text.join(QLatin1Char('\n')));
    });
    m_list->addAction(copy);
    column->addWidget(m_list, 1);

    column->addWidget(TextStyle::divider());
    auto *previewTitle = TextStyle::plainLabel(QStringLiteral("Result preview"));
    QFont previewFont = TextStyle::font(TextStyle::Font::callout, QFont::DemiBold);
    previewTitle->setFont(previewFont);
    column->addWidget(previewTitle);
    m_preview = new QPlainTextEdit;
    m_preview->setAccessibleName(QStringLiteral("Result preview"));
    m_preview->setReadOnly(true);
    m_preview->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_preview->setFixedHeight(95);
    m_preview->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    column->addWidget(m_preview);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto *cancel = new QPushButton(QStringLiteral("Cancel"));
    cancel->setAutoDefault(false);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(cancel);
    m_accept = new QPushButton(QStringLiteral("Accept at this location"));
    m_accept->setDefault(true);
    connect(m_accept, &QPushButton::clicked, this, &PlacementPicker::acceptLocation);
    buttons->addWidget(m_accept);
    column->addLayout(buttons);

    // Comes last because render() uses the rows, the preview and the Accept button. The fields are
    // still empty, so Accept stays disabled until showEvent() fills them.
    render();
}

// The whole text must be one number: a space, an empty text or a lone sign gives none. Leading
// zeros are fine, so "+07" is 7, and "-3" is read as -3, which location() then turns down.
std::optional<qint64> PlacementPicker::lineNumber(QStringView text)
{
    qsizetype at = 0;
    bool negative = false;
    if (at < text.size() && (text[at] == u'+' || text[at] == u'-')) {
        negative = text[at] == u'-';
        ++at;
    }
    if (at == text.size())
        return std::nullopt;
    // Accumulated as a negative number, which reaches one further than a positive one.
    constexpr qint64 lowest = std::numeric_limits<qint64>::min();
    qint64 value = 0;
    for (; at < text.size(); ++at) {
        const char16_t c = text[at].unicode();
        if (c < u'0' || c > u'9')
            return std::nullopt;
        const int digit = c - u'0';
        // Tested before multiplying, so nothing overflows. With value at -922337203685477580, the
        // bound for digit 8 is that same number and the step lands exactly on the lowest value;
        // for digit 9 the bound is -922337203685477579, so the text is refused.
        if (value < (lowest + digit) / 10)
            return std::nullopt;
        value = value * 10 - digit;
    }
    if (negative)
        return value;
    // 9223372036854775808 without a minus sign gets this far, but negating it would overflow.
    if (value == lowest)
        return std::nullopt;
    return -value;
}

std::optional<ReviewPlacement> PlacementPicker::location() const
{
    const qint64 count = m_lines.size();
    const std::optional<qint64> n = lineNumber(m_start->text());
    if (!n || *n < 1 || *n > (m_insert ? count + 1 : count))
        return std::nullopt;
    if (m_insert)
        return ReviewPlacement{*n - 1, *n - 1};
    const std::optional<qint64> m = lineNumber(m_end->text());
    if (!m || *m < *n || *m > count)
        return std::nullopt;
    return ReviewPlacement{*n - 1, *m};
}

void PlacementPicker::setInsertMode(bool insert)
{
    m_insert = insert;
    {
        // When the call comes from code, the buttons still have to be brought into line; blocking
        // their signals keeps that from calling this method again.
        const QSignalBlocker a(m_insertButton);
        const QSignalBlocker b(m_replaceButton);
        m_insertButton->setChecked(insert);
        m_replaceButton->setChecked(!insert);
    }
    const QString label = insert ? QStringLiteral("Before line") : QStringLiteral("First line");
    m_startLabel->setText(label);
    m_start->setAccessibleName(label);
    m_endField->setVisible(!insert);
    render();
}

void PlacementPicker::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Filled on the first show only, so a later show keeps what the reviewer typed.
    if (!m_filled) {
        m_filled = true;
        fill();
        // Filling may leave the first field as it was, which is no change: centre once anyway.
        centre();
    }
}

// The mode is set first because the limit on the first field depends on it. With 10 lines and a
// passage to place, {2, 5} opens as replacing 3 through 5. {4, 4} opens as inserting before 5,
// with 5 also in the hidden second field, so switching to replace starts from that one line. An
// empty passage opens in replace mode.
void PlacementPicker::fill()
{
    const qint64 count = m_lines.size();
    const qint64 s = m_initial.start;
    const qint64 e = m_initial.end;
    setInsertMode(s == e && !m_proposed.isEmpty());
    // A start beyond the page is pulled back: 50 on a page of 10 lines becomes 11 when inserting
    // and 10 when replacing.
    m_start->setText(QString::number(std::min(next(s), m_insert ? count + 1 : count)));
    m_end->setText(QString::number(std::max<qint64>(1, std::min(std::max(next(s), e), count))));
}

void PlacementPicker::render()
{
    const std::optional<ReviewPlacement> at = location();
    if (at)
        m_rows->mark(at->start, at->end);
    else
        m_rows->mark(0, 0);
    // Inserting an empty passage is refused, while replacing lines with one is allowed and the
    // preview shows them gone.
    m_accept->setEnabled(at && !(m_insert && m_proposed.isEmpty()));

    if (!at) {
        m_preview->setPlainText(QStringLiteral("Enter a valid line number or range."));
        return;
    }
    const qint64 count = m_lines.size();
    QStringList preview;
    for (qint64 i = std::max<qint64>(0, at->start - 2); i < at->start; ++i)
        preview.append(m_lines[i]);
    preview.append(m_proposed);
    for (qint64 i = at->end; i < std::min(at->end + 2, count); ++i)
        preview.append(m_lines[i]);
    m_preview->setPlainText(preview.join(QLatin1Char('\n')));
}

void PlacementPicker::centre()
{
    const std::optional<ReviewPlacement> at = location();
    if (!at || m_lines.isEmpty())
        return;
    // An insertion after the last line starts at the line count, which is no row, so the last row
    // is centred instead.
    const qint64 row = std::min<qint64>(m_lines.size() - 1, at->start);
    m_list->scrollTo(m_rows->index(int(row)), QAbstractItemView::PositionAtCenter);
}

void PlacementPicker::acceptLocation()
{
    // Repeats the condition under which render() enables the button, so the two have to change
    // together.
    const std::optional<ReviewPlacement> at = location();
    if (!at || (m_insert && m_proposed.isEmpty()))
        return;
    // `select` may start work that outlives this sheet; the sheet closes only if it still stands.
    QPointer<PlacementPicker> self(this);
    if (m_select)
        m_select(*at);
    if (self)
        accept();
}
