/*
 * Shows the processing rows in a table. The model holds the list and a map from row id to
 * position, the delegate paints the preview and document cells, and the view fixes the geometry
 * and turns a click or Space on a preview cell into previewRequested. Rows enter only through
 * setRows, which resets the model, so a row number, including the one the signal carries, is good
 * only until a different list arrives.
 */
#include "processing/processingqueuetable.h"

#include "core/reviewdate.h"
#include "platform/symbolicons.h"
#include "platform/textstyle.h"
#include "processing/processingcatalogue.h"

#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPainter>
#include <QTimeZone>

namespace {

const QString previewHelp = QStringLiteral("Compare the original and processed text");
const QString emDash = QStringLiteral("\u2014");

} // namespace

ProcessingQueueModel::ProcessingQueueModel(QObject *parent)
    : QAbstractTableModel(parent), m_updatedFont(TextStyle::font(TextStyle::Font::callout))
{}

void ProcessingQueueModel::setRows(QList<ProcessingRow> rows)
{
    // Rows compare field by field, so an equal list returns before the reset, which would drop the
    // view's selection and current cell.
    if (rows == m_rows)
        return;
    beginResetModel();
    m_rows = std::move(rows);
    // Rebuilt within the reset, so that whoever reacts to its end finds the map and the rows in
    // step. If an id repeats, the last row wins: ids a, b, a leave a at 2.
    m_index.clear();
    m_index.reserve(m_rows.size());
    for (int i = 0; i < m_rows.size(); ++i)
        m_index.insert(m_rows[i].id, i);
    endResetModel();
}

int ProcessingQueueModel::rowCount(const QModelIndex &parent) const
{
    // A flat table has rows only under the invalid root index; a cell as parent must report 0, or
    // views could take it for a tree node.
    return parent.isValid() ? 0 : int(m_rows.size());
}

int ProcessingQueueModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant ProcessingQueueModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const ProcessingRow &row = m_rows[index.row()];
    // Answered before the switch on columns, so a cell of whichever column gives its row number.
    if (role == RowRole)
        return QVariant::fromValue(index.row());
    switch (index.column()) {
    case Preview:
        if (role == Qt::AccessibleTextRole)
            return QStringLiteral("Preview ") + row.title;
        if (role == Qt::ToolTipRole)
            return previewHelp;
        return {};
    case Document:
        if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole)
            return row.title;
        // The cell cuts long titles and folders with an ellipsis; the tooltip carries both in
        // full.
        if (role == Qt::ToolTipRole)
            return row.title + u'\n' + row.folder;
        return {};
    case Status:
        if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole)
            return processingState(row.state);
        return {};
    case Processor:
        if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole || role == Qt::ToolTipRole)
            return processorName(row.processor);
        return {};
    case By:
        if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole)
            return row.actor.isEmpty() ? emDash : row.actor;
        return {};
    case Updated:
        if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole)
            return ReviewDate::text(row.updated_at, QLocale::system(), QTimeZone::systemTimeZone());
        // The stock delegate picks this font up through initStyleOption, so the column needs no
        // painting of its own.
        if (role == Qt::FontRole)
            return m_updatedFont;
        return {};
    default:
        return {};
    }
}

QVariant ProcessingQueueModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    // In the order of the Column enum, since the section number is the position in this list. A
    // section outside it yields an empty string.
    static const QStringList headers{QStringLiteral("Preview"), QStringLiteral("Document"),
                                     QStringLiteral("Status"),  QStringLiteral("Processor"),
                                     QStringLiteral("By"),      QStringLiteral("Updated")};
    return headers.value(section);
}

// Members initialise in the order the header declares them, so both fonts must stay declared above
// the metrics built from them.
ProcessingQueueDelegate::ProcessingQueueDelegate(QObject *parent)
    : QStyledItemDelegate(parent), m_glass(SymbolIcons::icon(QStringLiteral("magnifyingglass"))),
      m_titleFont(TextStyle::font(TextStyle::Font::body, QFont::Medium)),
      m_captionFont(TextStyle::font(TextStyle::Font::caption)), m_titleMetrics(m_titleFont),
      m_captionMetrics(m_captionFont)
{}

void ProcessingQueueDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                                    const QModelIndex &index) const
{
    if (index.column() != ProcessingQueueModel::Preview &&
        index.column() != ProcessingQueueModel::Document) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    // initStyleOption fills in the model's text and icon; both are cleared so that the style draws
    // just the background, selection and focus, and the cell's own content goes on top.
    QStyleOptionViewItem base = option;
    initStyleOption(&base, index);
    base.text.clear();
    base.icon = QIcon();
    const QWidget *widget = option.widget;
    QStyle *style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &base, painter, widget);

    const bool selected = option.state & QStyle::State_Selected;
    const QPalette::ColorRole textRole = selected ? QPalette::HighlightedText : QPalette::Text;
    painter->save();
    if (index.column() == ProcessingQueueModel::Preview) {
        // Centres a 16 by 16 box: a cell 60 wide and 34 high at the origin has its centre at (29,
        // 16), so the box starts at (21, 8).
        const QRect box(option.rect.center() - QPoint(8, 8), QSize(16, 16));
        m_glass.paint(painter, box);
    } else {
        // The cast is unchecked: the view must have a ProcessingQueueModel set directly, because a
        // proxy model in between would make both the pointer and the row number wrong.
        const auto *model = static_cast<const ProcessingQueueModel *>(index.model());
        const ProcessingRow &row = model->rows()[index.row()];
        const QRect inner = option.rect.adjusted(6, 3, -6, -3);
        const QFontMetrics &titleMetrics = m_titleMetrics;
        painter->setFont(m_titleFont);
        painter->setPen(option.palette.color(QPalette::Active, textRole));
        QRect titleRect = inner;
        if (!row.folder.isEmpty()) {
            const QFontMetrics &captionMetrics = m_captionMetrics;
            const int total = titleMetrics.height() + captionMetrics.height();
            // Centres the two lines as one block. With line heights 17 and 14 the table makes the
            // row 41 high, inner is 35, and the block of 31 starts 2 below its top.
            const int top = inner.top() + (inner.height() - total) / 2;
            titleRect = QRect(inner.left(), top, inner.width(), titleMetrics.height());
            const QRect folderRect(inner.left(), top + titleMetrics.height(), inner.width(),
                                   captionMetrics.height());
            painter->drawText(titleRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                              titleMetrics.elidedText(row.title, Qt::ElideRight, inner.width()));
            painter->setFont(m_captionFont);
            painter->setPen(selected ? option.palette.color(QPalette::Active, textRole)
                                     : TextStyle::colour(TextStyle::Colour::secondary));
            painter->drawText(folderRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                              captionMetrics.elidedText(row.folder, Qt::ElideRight, inner.width()));
        } else {
            painter->drawText(titleRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                              titleMetrics.elidedText(row.title, Qt::ElideRight, inner.width()));
        }
    }
    // The painter is shared with the cells drawn next, so the font and pen set here must not
    // outlast this cell.
    painter->restore();
}

QSize ProcessingQueueDelegate::sizeHint(const QStyleOptionViewItem &option,
                                        const QModelIndex &index) const
{
    return QStyledItemDelegate::sizeHint(option, index);
}

ProcessingQueueTable::ProcessingQueueTable(QWidget *parent)
    : QTableView(parent), m_queue(new ProcessingQueueModel(this))
{
    // The model comes first: the header has no sections until then, and the calls below that name
    // a section need it to exist.
    setModel(m_queue);
    setItemDelegate(new ProcessingQueueDelegate(this));
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSortingEnabled(false);
    setShowGrid(false);
    setWordWrap(false);
    setTextElideMode(Qt::ElideRight);
    setAlternatingRowColors(true);
    setAccessibleName(QStringLiteral("Processing queue"));
    // Fixed heights: a reply of thousands of rows never measures a cell.
    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // Uses the delegate's two fonts, so a change of font there must be made here too. Of the extra
    // 10, the delegate's insets take 6 and 4 remain as air.
    const int twoLines =
        QFontMetrics(TextStyle::font(TextStyle::Font::body, QFont::Medium)).height() +
        QFontMetrics(TextStyle::font(TextStyle::Font::caption)).height() + 10;
    verticalHeader()->setDefaultSectionSize(std::max(twoLines, 34));
    QHeaderView *header = horizontalHeader();
    header->setSortIndicatorShown(false);
    header->setSectionsClickable(false);
    header->setHighlightSections(false);
    header->setMinimumSectionSize(60);
    header->setSectionResizeMode(QHeaderView::Interactive);
    // Must follow the call for the whole header, which would otherwise set this column back to
    // Interactive.
    header->setSectionResizeMode(ProcessingQueueModel::Preview, QHeaderView::Fixed);
    // One width for each Column value, in enum order; the loop reads ColumnCount entries, so a new
    // column needs a width here. The 240 for Document is only a start, as resizeEvent replaces it.
    const int widths[] = {60, 240, 120, 170, 120, 170};
    for (int c = 0; c < ProcessingQueueModel::ColumnCount; ++c)
        header->resizeSection(c, widths[c]);
    connect(this, &QAbstractItemView::clicked, this, [this](const QModelIndex &index) {
        if (index.column() == ProcessingQueueModel::Preview)
            emit previewRequested(index.row());
    });
}

void ProcessingQueueTable::resizeEvent(QResizeEvent *event)
{
    QTableView::resizeEvent(event);
    // The document column takes the room the others leave, but never less than 140.
    QHeaderView *header = horizontalHeader();
    // With the starting widths the others add up to 640: a viewport of 1000 gives the document
    // column 360, while one of 700 would leave 60, so it gets 140 and the table scrolls sideways.
    // A column dragged by hand counts at the next resize.
    int others = 0;
    for (int c = 0; c < ProcessingQueueModel::ColumnCount; ++c) {
        if (c != ProcessingQueueModel::Document)
            others += header->sectionSize(c);
    }
    header->resizeSection(ProcessingQueueModel::Document,
                          std::max(140, viewport()->width() - others));
}

void ProcessingQueueTable::keyPressEvent(QKeyEvent *event)
{
    const QModelIndex current = currentIndex();
    // The current cell decides, not the selection, and Space with a modifier keeps its usual
    // selection meaning. Returning early keeps the base class from also treating the key as a
    // selection command.
    if (event->key() == Qt::Key_Space && event->modifiers() == Qt::NoModifier &&
        current.isValid() && current.column() == ProcessingQueueModel::Preview) {
        emit previewRequested(current.row());
        event->accept();
        return;
    }
    QTableView::keyPressEvent(event);
}
