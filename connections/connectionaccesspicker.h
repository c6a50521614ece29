#pragma once

#include "connections/connectionaccess.h"

#include <QWidget>

class QLabel;
class QListView;
class QStandardItemModel;
class QToolButton;
class QVBoxLayout;

// Entire workspace or selected branches of its tree. It writes the host's `limited` and
// `selectedRoots` in place and emits edited(); it sends nothing.
class ConnectionAccessPicker : public QWidget
{
    Q_OBJECT
public:
    static constexpr int indentStep = 14;
    static constexpr int deepestIndent = 12;
    static constexpr Qt::ItemDataRole depthRole = Qt::ItemDataRole(Qt::UserRole + 1);

    ConnectionAccessPicker(ConnectionAccess *access, QWidget *parent = nullptr);

    // The workspace's nodes, every one (deleted nodes and notes included).
    void setNodes(const QList<HolletNode> &nodes);
    // Shows the host's values again.
    void reload();

    QListView *tree() const { return m_tree; }
    QStandardItemModel *rowModel() const { return m_rows; }

Q_SIGNALS:
    void edited();

private:
    void rowToggled(const QString &id, bool on);

    ConnectionAccess *m_access;
    QList<HolletNode> m_nodes;
    QList<AccessSelectionRow> m_rowList;
    QToolButton *m_entire;
    QToolButton *m_branches;
    QWidget *m_branchPart;
    QListView *m_tree;
    QStandardItemModel *m_rows;
    bool m_filling = false;
};
