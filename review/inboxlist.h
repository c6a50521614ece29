#pragma once

#include <QAbstractListModel>
#include <QList>
#include <QString>
#include <QStyledItemDelegate>

// One row of the inbox list as it is shown: a proposal (its badge, title, author and date, and the
// decision line of an applied one) or a page with changed sources.
struct InboxRow
{
    QString id; // the proposal's id, or the page's document_id
    bool page = false;
    bool source = false;       // the badge of a source check
    bool documentText = false; // the badge of a document text
    QString caption;           // "Changed sources" on a page row
    QString title;
    QStringList details; // the secondary lines under the title

    bool operator==(const InboxRow &) const = default;
    // Every line, in order, as the row's accessible text.
    QString text() const;
};

// The rows of the inbox list. Setting rows that are equal to the shown ones changes nothing, and
// rows that differ in place change only those rows, so a poll that brings the same list every
// 3 s makes no churn.
class InboxListModel : public QAbstractListModel
{
    Q_OBJECT

public:
    enum Role { RowRole = Qt::UserRole + 1, IdRole, SelectedRole };

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;

    void setRows(const QList<InboxRow> &rows);
    const QList<InboxRow> &rows() const { return m_rows; }
    // The highlighted row: the open proposal or page (empty: none).
    void setSelected(const QString &id);
    const QString &selected() const { return m_selected; }
    // How often the list was replaced whole or rows changed, for tests of churn.
    int changes() const { return m_changes; }

private:
    QList<InboxRow> m_rows;
    QString m_selected;
    int m_changes = 0;
};

// Paints an inbox row: the kind badge or the "Changed sources" caption, the title in medium
// weight on at most three lines, the secondary lines, and the accent behind the open row.
class InboxRowDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

private:
    struct Layout
    {
        QRect badge;
        QRect caption;
        QRect title;
        QList<QRect> details;
        int height = 0;
    };
    static Layout layout(const InboxRow &row, int width);
};
