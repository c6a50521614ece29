#pragma once

#include <QSet>
#include <QTreeView>

class HolletModel;
class QStandardItem;
class QStandardItemModel;

// The page tree of the current workspace in its least form: the live nodes under the focus root in
// outline order (in the trash: the deleted nodes, flat), each with its title and icon. A click
// selects; the model's selection is shown; expanded branches stay expanded across refreshes.
class NativeOutline : public QTreeView
{
    Q_OBJECT
public:
    explicit NativeOutline(HolletModel *model, QWidget *parent = nullptr);

    // The row of a node, invalid when it is not shown.
    QModelIndex indexOf(const QString &id) const;

private:
    struct Row
    {
        QString id, parent, title, symbol;
        bool operator==(const Row &) const = default;
    };
    QList<Row> rows() const;
    void rebuild();
    void showSelection();

    HolletModel *m_model;
    QStandardItemModel *m_items;
    QList<Row> m_rows;
    QSet<QString> m_expanded;
    QHash<QString, QStandardItem *> m_byId;
};
