/*
 * Shows two texts as a coloured line comparison or either one whole, with a row of buttons to
 * switch. setMode records the choice and showPane hides the other panes, building the wanted one
 * on first use. Each pane makes itself as tall as its content and has its own scroll bars off,
 * leaving scrolling to whatever contains the view. For the comparison, DiffRows measures the row
 * heights, the delegate reports and paints them, and DiffList takes their sum as its height.
 * Measuring must therefore come before the list is laid out.
 */
#include "review/comparisonview.h"

#include "platform/textstyle.h"
#include "review/diffline.h"

#include <QAbstractListModel>
#include <QApplication>
#include <QButtonGroup>
#include <QClipboard>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QListView>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QStyledItemDelegate>
#include <QTextBlock>
#include <QToolButton>

#include <algorithm>
#include <vector>

namespace {

constexpr int rowHorizontalInset = 10;
constexpr int rowVerticalInset = 3;
// The position of a mode here is also its button's id and the index of its label, so the three
// orders must stay the same.
const QStringList modes{QStringLiteral("diff"), QStringLiteral("before"), QStringLiteral("after")};

// Used for measuring as well as painting; two different fonts would make the row heights wrong.
QFont rowFont()
{
    return TextStyle::monospaced(TextStyle::Font::callout);
}

// The rows with their heights at the list's present width: a long line wraps, so a row is as tall
// as its wrapped text.
class DiffRows : public QAbstractListModel
{
public:
    using QAbstractListModel::QAbstractListModel;

    void setRows(QList<DiffLine> rows)
    {
        beginResetModel();
        m_rows = std::move(rows);
        // The old heights belong to the old rows. A width of -1 matches no real width, so the next
        // measure cannot return the old total.
        m_heights.clear();
        m_width = -1;
        endResetModel();
    }

    // Measures every row for a text width; the sum is the list's height.
    int measure(int width)
    {
        // Resizes that change just the height land here, which spares measuring thousands of rows
        // again.
        if (width == m_width)
            return m_total;
        m_width = width;
        const QFontMetrics metrics(rowFont());
        // Stays at least 1, so a list narrower than its insets still yields a usable width for
        // wrapping.
        const int textWidth = std::max(1, width - 2 * rowHorizontalInset);
        m_heights.resize(m_rows.size());
        m_total = 0;
        for (qsizetype i = 0; i < m_rows.size(); ++i) {
            const QString &text = m_rows[i].text;
            const int textHeight =
                metrics.horizontalAdvance(text) <= textWidth
                    ? metrics.height()
                    : metrics
                          .boundingRect(QRect(0, 0, textWidth, INT_MAX), Qt::TextWrapAnywhere, text)
                          .height();
            // At a list width of 400 the text gets 380; a line wrapping into three lines of 18
            // makes a row of 3 * 18 + 2 * 3 = 60.
            m_heights[i] = textHeight + 2 * rowVerticalInset;
            m_total += m_heights[i];
        }
        return m_total;
    }

    int height(int row) const
    {
        // The view may ask for sizes between a model reset and the next measure, when there are no
        // heights yet; it then gets the height of one line.
        return row >= 0 && std::size_t(row) < m_heights.size() ? m_heights[row]
                                                               : QFontMetrics(rowFont()).height();
    }

    // The row must exist; unlike height, this does no range check.
    const DiffLine &row(int row) const { return m_rows[row]; }

    int rowCount(const QModelIndex &parent = {}) const override
    {
        // The list is flat: a row has no children.
        return parent.isValid() ? 0 : int(m_rows.size());
    }

    QVariant data(const QModelIndex &index, int role) const override
    {
        if (!index.isValid() || index.row() >= m_rows.size())
            return {};
        if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole)
            return m_rows[index.row()].text;
        return {};
    }

private:
    QList<DiffLine> m_rows;
    std::vector<int> m_heights;
    int m_width = -1;
    int m_total = 0;
};

// Paints a row's text over its colour; no widget per row, so 12,000 rows cost only their data.
class DiffRowDelegate : public QStyledItemDelegate
{
public:
    DiffRowDelegate(DiffRows *rows, QObject *parent) : QStyledItemDelegate(parent), m_rows(rows) {}

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override
    {
        const DiffLine &line = m_rows->row(index.row());
        painter->save();
        // The sign of change picks the tint: negative is red, positive green, and 0 leaves the
        // background as it is.
        if (line.change < 0)
            painter->fillRect(option.rect, TextStyle::withOpacity(
                                               TextStyle::colour(TextStyle::Colour::red), 0.07));
        else if (line.change > 0)
            painter->fillRect(option.rect, TextStyle::withOpacity(
                                               TextStyle::colour(TextStyle::Colour::green), 0.08));
        QColor pen = TextStyle::colour(TextStyle::Colour::primary);
        // Selection is painted after the tint and covers it, and the text colour changes with it
        // to stay readable.
        if (option.state & QStyle::State_Selected) {
            painter->fillRect(option.rect, option.palette.color(QPalette::Highlight));
            pen = option.palette.color(QPalette::HighlightedText);
        }
        painter->setFont(rowFont());
        painter->setPen(pen);
        painter->drawText(option.rect.adjusted(rowHorizontalInset, rowVerticalInset,
                                               -rowHorizontalInset, -rowVerticalInset),
                          Qt::AlignLeading | Qt::AlignTop | Qt::TextWrapAnywhere, line.text);
        painter->restore();
    }

    QSize sizeHint(const QStyleOptionViewItem &, const QModelIndex &index) const override
    {
        // Just the height matters here; a width of 1 keeps long lines from asking for sideways
        // room, as they wrap instead.
        return {1, m_rows->height(index.row())};
    }

private:
    DiffRows *m_rows;
};

// The rows as one tall list that never scrolls itself; Ctrl+C copies the selected rows.
class DiffList : public QListView
{
public:
    explicit DiffList(QWidget *parent) : QListView(parent), m_rows(new DiffRows(this))
    {
        setModel(m_rows);
        setItemDelegate(new DiffRowDelegate(m_rows, this));
        setFrameShape(QFrame::NoFrame);
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setSelectionMode(QAbstractItemView::ExtendedSelection);
        setEditTriggers(QAbstractItemView::NoEditTriggers);
        // Wrapped rows differ in height, so the view must not take the first row's size for all.
        setUniformItemSizes(false);
        setSpacing(0);
        setAutoFillBackground(false);
        viewport()->setAutoFillBackground(false);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setAccessibleName(tr("Changes"));
    }

    void setRows(QList<DiffLine> rows)
    {
        m_rows->setRows(std::move(rows));
        // New rows need a new total even when the width has stayed the same, in which case no
        // resize would bring it about.
        fitHeight();
    }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QListView::resizeEvent(event);
        fitHeight();
    }

    void keyPressEvent(QKeyEvent *event) override
    {
        if (event->matches(QKeySequence::Copy)) {
            QModelIndexList selected = selectionModel()->selectedRows();
            // The selection model returns rows in the order of selection, not of the list:
            // choosing row 5 and then row 2 still has to copy row 2 first.
            std::sort(selected.begin(), selected.end(),
                      [](const QModelIndex &a, const QModelIndex &b) { return a.row() < b.row(); });
            QStringList texts;
            for (const QModelIndex &index : selected)
                texts.append(m_rows->row(index.row()).text);
            // With nothing selected the clipboard keeps its content, though the key is still
            // consumed.
            if (!texts.isEmpty())
                QApplication::clipboard()->setText(texts.join(QLatin1Char('\n')));
            event->accept();
            return;
        }
        QListView::keyPressEvent(event);
    }

    // The list never scrolls itself: the view that embeds it follows the current row instead.
    void currentChanged(const QModelIndex &current, const QModelIndex &previous) override
    {
        QListView::currentChanged(current, previous);
        if (!current.isValid())
            return;
        // Looks upwards for the nearest scroll area whose content holds this list; without one,
        // nothing is scrolled.
        for (QWidget *up = parentWidget(); up; up = up->parentWidget()) {
            auto *area = qobject_cast<QScrollArea *>(up);
            if (area && area->widget() && area->widget()->isAncestorOf(this)) {
                // visualRect is in the viewport's coordinates, while ensureVisible expects those
                // of the scroll area's content.
                const QRect row =
                    visualRect(current).translated(viewport()->mapTo(area->widget(), QPoint()));
                // Aims at the row's centre with half its height as margin, so the whole row comes
                // into view: for a row 60 high, 31 above and below.
                area->ensureVisible(row.left(), row.center().y(), 0, row.height() / 2 + 1);
                return;
            }
        }
    }

private:
    // Measures at the present width, lays the rows out again if that width is new, then takes the
    // total as the fixed height. The order matters because the layout reads its row sizes from the
    // measured heights.
    void fitHeight()
    {
        const int width = viewport()->width();
        const int total = m_rows->measure(width);
        if (width != m_laidOutWidth) {
            m_laidOutWidth = width;
            doItemsLayout();
        }
        const int wanted = total + 2 * frameWidth();
        // The fixed height triggers resizeEvent and so this method once more; by then the width
        // and height match and it stops.
        if (height() != wanted)
            setFixedHeight(wanted);
    }

    DiffRows *m_rows;
    int m_laidOutWidth = -1;
};

// One whole text, read only, as tall as its wrapped lines.
class WholeText : public QPlainTextEdit
{
public:
    WholeText(const QString &text, QWidget *parent) : QPlainTextEdit(parent)
    {
        setReadOnly(true);
        setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        setFrameShape(QFrame::NoFrame);
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setLineWrapMode(QPlainTextEdit::WidgetWidth);
        setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        setFont(rowFont());
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setPlainText(text);
        viewport()->setAutoFillBackground(false);
    }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QPlainTextEdit::resizeEvent(event);
        // Height changes, including the one made below, need no new sum because wrapping depends
        // on the width. The flag lets the first resize through whatever the sizes are.
        if (event->size().width() == event->oldSize().width() && m_fitted)
            return;
        m_fitted = true;
        qreal total = 0;
        const QAbstractTextDocumentLayout *layout = document()->documentLayout();
        // Adds up the pixel heights of the blocks, because a plain text document's own size gives
        // its height in lines.
        for (QTextBlock block = document()->begin(); block.isValid(); block = block.next())
            total += layout->blockBoundingRect(block).height();
        // Rounded up so that the last line is not cut: 100.2 with a document margin of 4 on both
        // sides makes 108.2 and so 109, before the frame and contents margins.
        const int wanted = int(std::ceil(total + 2 * document()->documentMargin())) +
                           2 * frameWidth() + contentsMargins().top() + contentsMargins().bottom();
        if (height() != wanted)
            setFixedHeight(wanted);
    }

private:
    bool m_fitted = false;
};

} // namespace

ComparisonView::ComparisonView(const QString &before, const QString &after,
                               bool currentAndSubmitted, QWidget *parent)
    : QWidget(parent), m_before(before), m_after(after), m_mode(modes.first())
{
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(12);
    m_layout->setAlignment(Qt::AlignTop);

    auto *picker = new QWidget(this);
    picker->setAccessibleName(tr("Show"));
    picker->setFixedWidth(currentAndSubmitted ? 345 : 230);
    auto *row = new QHBoxLayout(picker);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    m_picker = new QButtonGroup(picker);
    m_picker->setExclusive(true);
    m_labels = currentAndSubmitted
                   ? QStringList{tr("Changes"), tr("Current page"), tr("Submitted version")}
                   : QStringList{tr("Changes"), tr("Before"), tr("After")};
    for (int i = 0; i < m_labels.size(); ++i) {
        auto *button = new QToolButton(picker);
        button->setText(m_labels[i]);
        button->setAccessibleName(m_labels[i]);
        button->setCheckable(true);
        button->setChecked(i == 0);
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        m_picker->addButton(button, i);
        row->addWidget(button);
    }
    // idClicked comes from user clicks and not from setChecked, so the call to setChecked in
    // setMode does not lead back here.
    connect(m_picker, &QButtonGroup::idClicked, this, [this](int id) { setMode(modes.value(id)); });
    m_layout->addWidget(picker, 0, Qt::AlignLeading);
    m_layout->addWidget(TextStyle::divider());
    // Called directly because m_mode already holds the first mode, for which setMode would return
    // without showing anything.
    showPane();
}

QString ComparisonView::mode() const
{
    return m_mode;
}

void ComparisonView::setMode(const QString &mode)
{
    if (mode == m_mode)
        return;
    m_mode = mode;
    // Keeps the buttons in line when the mode is set from code; after a click the button is
    // checked already.
    if (QAbstractButton *button = m_picker->button(int(modes.indexOf(mode))))
        button->setChecked(true);
    showPane();
}

void ComparisonView::showPane()
{
    // All existing panes are hidden first, so the one shown below is alone in the layout.
    if (m_diff)
        m_diff->hide();
    if (m_beforeText)
        m_beforeText->hide();
    if (m_afterText)
        m_afterText->hide();
    if (m_mode == QLatin1String("diff")) {
        // The comparison is made anew each time its pane is shown; the texts never change here.
        if (!m_diff) {
            m_diff = new DiffList(this);
            m_layout->addWidget(m_diff);
        }
        // The cast holds because m_diff is assigned in this function alone, and there to a
        // DiffList.
        static_cast<DiffList *>(m_diff)->setRows(DiffLine::lines(m_before, m_after));
        m_diff->show();
    } else if (m_mode == QLatin1String("before")) {
        if (!m_beforeText) {
            // The whole texts are made on first showing and then kept, so returning to them costs
            // no new layout of the text.
            m_beforeText = new WholeText(m_before, this);
            m_beforeText->setAccessibleName(m_labels.value(1));
            m_layout->addWidget(m_beforeText);
        }
        m_beforeText->show();
    } else {
        if (!m_afterText) {
            m_afterText = new WholeText(m_after, this);
            m_afterText->setAccessibleName(m_labels.value(2));
            m_layout->addWidget(m_afterText);
        }
        m_afterText->show();
    }
}
