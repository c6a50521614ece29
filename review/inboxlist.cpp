/*
 * Holds the rows of the inbox list and draws them. The model compares incoming rows and selection
 * with what it has and signals just the differences to the view. The delegate bypasses the roles
 * for a row's content and reads the InboxRow straight from the model. paint and sizeHint share
 * layout, so what is drawn fits the height reserved for it as long as both get the same width.
 */
#include "review/inboxlist.h"

#include "platform/textstyle.h"
#include "review/changebadge.h"

#include <QAbstractItemView>
#include <QFontMetrics>
#include <QPainter>

namespace {

constexpr int padX = 10;
constexpr int padY = 8;
constexpr int gap = 4;
constexpr int titleLines = 3;

QFont titleFont()
{
    return TextStyle::font(TextStyle::Font::body, QFont::Medium);
}

QFont detailFont()
{
    return TextStyle::font(TextStyle::Font::caption);
}

// The title's height: wrapped at width, at most three lines.
int titleHeight(const QString &title, int width)
{
    // The height is clamped between one line and three: with a line height of 16 and a line
    // spacing of 18, a wrapped height of 90 becomes 54. The rectangle is so tall that only the
    // width limits the measurement.
    const QFontMetrics metrics(titleFont());
    const int wrapped =
        metrics.boundingRect(QRect(0, 0, width, 100000), Qt::TextWordWrap, title).height();
    return std::clamp(wrapped, metrics.height(), metrics.lineSpacing() * titleLines);
}

} // namespace

QString InboxRow::text() const
{
    QStringList lines;
    lines.append(page ? caption : ChangeBadge::text(source, documentText));
    lines.append(title);
    lines.append(details);
    return lines.join(u'\n');
}

// The list is flat, so a valid parent, which is itself a row, has no children.
int InboxListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant InboxListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const InboxRow &row = m_rows.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return row.text();
    case IdRole:
        return row.id;
    case SelectedRole:
        // An empty selection means none; without the first test a row with an empty id would count
        // as selected.
        return !m_selected.isEmpty() && row.id == m_selected;
    default:
        return {};
    }
}

void InboxListModel::setRows(const QList<InboxRow> &rows)
{
    if (rows == m_rows)
        return;
    // Counts calls that changed something, not rows: three rows altered in one call add one.
    ++m_changes;
    // A different length resets the whole model. At equal length rows are compared by position, so
    // [a, b] to [a, c] signals one row, but [a, b, c] to [d, a, b] signals three.
    if (rows.size() != m_rows.size()) {
        beginResetModel();
        m_rows = rows;
        endResetModel();
        return;
    }
    for (qsizetype i = 0; i < rows.size(); ++i) {
        if (rows.at(i) == m_rows.at(i))
            continue;
        m_rows[i] = rows.at(i);
        emit dataChanged(index(int(i)), index(int(i)));
    }
}

void InboxListModel::setSelected(const QString &id)
{
    if (id == m_selected)
        return;
    // The new id is stored before the signals go out, so a view that asks again gets the new
    // answer. Only the rows losing or gaining the highlight are signalled.
    const QString former = std::exchange(m_selected, id);
    for (qsizetype i = 0; i < m_rows.size(); ++i) {
        if (m_rows.at(i).id == former || m_rows.at(i).id == id)
            emit dataChanged(index(int(i)), index(int(i)), {SelectedRole});
    }
}

// Rectangles are relative to the row's top left corner, and y runs down as parts are placed. A
// badge of 18, a title of 16 and two details of 14 give 8+18+4+16+4+14+4+14+8 = 90.
InboxRowDelegate::Layout InboxRowDelegate::layout(const InboxRow &row, int width)
{
    Layout out;
    // The floor of 40 keeps the text width positive in a very narrow list.
    const int inner = std::max(width - 2 * padX, 40);
    int y = padY;
    if (row.page) {
        const QFontMetrics metrics(detailFont());
        out.caption = QRect(padX, y, inner, metrics.height());
        y += metrics.height() + gap;
    } else {
        const QSize badge = ChangeBadge::size(row.source, row.documentText);
        out.badge = QRect(QPoint(padX, y), badge);
        y += badge.height() + gap;
    }
    const int title = titleHeight(row.title, inner);
    out.title = QRect(padX, y, inner, title);
    y += title;
    const QFontMetrics metrics(detailFont());
    for (qsizetype i = 0; i < row.details.size(); ++i) {
        y += gap;
        out.details.append(QRect(padX, y, inner, metrics.height()));
        y += metrics.height();
    }
    out.height = y + padY;
    return out;
}

void InboxRowDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                             const QModelIndex &index) const
{
    // The cast needs the view to use InboxListModel directly; behind a proxy model nothing would
    // be painted.
    const auto *model = qobject_cast<const InboxListModel *>(index.model());
    if (!model || index.row() >= model->rows().size())
        return;
    const InboxRow &row = model->rows().at(index.row());
    painter->save();
    painter->translate(option.rect.topLeft());
    const Layout at = layout(row, option.rect.width());
    if (index.data(InboxListModel::SelectedRole).toBool())
        painter->fillRect(
            QRect(0, 0, option.rect.width(), option.rect.height()),
            TextStyle::withOpacity(TextStyle::colour(TextStyle::Colour::accent), 0.1));

    const QColor secondary = TextStyle::colour(TextStyle::Colour::secondary);
    if (row.page) {
        painter->setFont(detailFont());
        painter->setPen(secondary);
        painter->drawText(at.caption, Qt::AlignLeading | Qt::AlignVCenter, row.caption);
    } else {
        ChangeBadge::paint(painter, at.badge, row.source, row.documentText);
    }
    painter->setFont(titleFont());
    painter->setPen(TextStyle::colour(TextStyle::Colour::primary));
    // Title lines past the third are cut off here without an ellipsis, unlike the details, which
    // are elided.
    painter->setClipRect(at.title);
    painter->drawText(at.title, Qt::AlignLeading | Qt::AlignTop | Qt::TextWordWrap, row.title);
    painter->setClipping(false);

    painter->setFont(detailFont());
    painter->setPen(secondary);
    const QFontMetrics metrics(detailFont());
    for (qsizetype i = 0; i < row.details.size(); ++i) {
        const QRect &rect = at.details.at(i);
        painter->drawText(rect, Qt::AlignLeading | Qt::AlignVCenter,
                          metrics.elidedText(row.details.at(i), Qt::ElideRight, rect.width()));
    }
    // The divider after each row.
    painter->setPen(TextStyle::withOpacity(secondary, 0.25));
    painter->drawLine(0, option.rect.height() - 1, option.rect.width(), option.rect.height() - 1);
    painter->restore();
}

QSize InboxRowDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const auto *model = qobject_cast<const InboxListModel *>(index.model());
    if (!model || index.row() >= model->rows().size())
        return {};
    int width = option.rect.width();
    // The title wraps to the width, so the height depends on it; the viewport's width is preferred
    // and option.rect serves only without a view.
    if (const auto *view = qobject_cast<const QAbstractItemView *>(option.widget))
        width = view->viewport()->width();
    return QSize(width, layout(model->rows().at(index.row()), width).height);
}
