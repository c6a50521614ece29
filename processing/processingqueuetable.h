#pragma once

// The queue table: its item model over the shown rows and the delegate that paints the preview
// button and the two-line document cell.

#include "processing/processingrecords.h"

#include <QAbstractTableModel>
#include <QStyledItemDelegate>
#include <QTableView>

class ProcessingQueueModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum Column { Preview, Document, Status, Processor, By, Updated, ColumnCount };
    // The row a cell shows, for the delegate.
    static constexpr int RowRole = Qt::UserRole + 1;

    explicit ProcessingQueueModel(QObject *parent = nullptr);

    const QList<ProcessingRow> &rows() const { return m_rows; }
    // Replaces the rows; equal rows change nothing and emit nothing.
    void setRows(QList<ProcessingRow> rows);
    // The row of an id, or -1.
    int rowOf(const QString &id) const { return m_index.value(id, -1); }

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    QList<ProcessingRow> m_rows;
    QHash<QString, int> m_index;
    QFont m_updatedFont;
};

// Paints the preview cell as a borderless magnifying-glass button and the document cell as the
// title over its folder.
class ProcessingQueueDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    explicit ProcessingQueueDelegate(QObject *parent = nullptr);

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

private:
    // Made once: the table repaints on every keystroke of the search.
    QIcon m_glass;
    QFont m_titleFont;
    QFont m_captionFont;
    QFontMetrics m_titleMetrics;
    QFontMetrics m_captionMetrics;
};

// The table itself: fixed row heights, no sorting, and Space or a click on a preview cell asks
// for that row's trial sheet.
class ProcessingQueueTable : public QTableView
{
    Q_OBJECT
public:
    explicit ProcessingQueueTable(QWidget *parent = nullptr);

    ProcessingQueueModel *queue() const { return m_queue; }

signals:
    void previewRequested(int row);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    ProcessingQueueModel *m_queue;
};
