#include "nativeoutline.h"

#include "holletmodel.h"
#include "nodesymbol.h"
#include "symbolicons.h"
#include "text.h"

#include <QHeaderView>
#include <QStandardItemModel>

namespace {
constexpr int idRole = Qt::UserRole + 1;
}

NativeOutline::NativeOutline(HolletModel *model, QWidget *parent)
    : QTreeView(parent), m_model(model), m_items(new QStandardItemModel(this))
{
    setAccessibleName(QStringLiteral("Pages"));
    setModel(m_items);
    setHeaderHidden(true);
    setFrameShape(QFrame::NoFrame);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setUniformRowHeights(true);
    setIconSize(QSize(16, 16));
    viewport()->setAutoFillBackground(false);
    connect(this, &QTreeView::expanded, this,
            [this](const QModelIndex &index) { m_expanded.insert(index.data(idRole).toString()); });
    connect(this, &QTreeView::collapsed, this,
            [this](const QModelIndex &index) { m_expanded.remove(index.data(idRole).toString()); });
    connect(this, &QTreeView::clicked, this,
            [this](const QModelIndex &index) { m_model->select(index.data(idRole).toString()); });
    for (auto signal : {&HolletModel::snapshotChanged, &HolletModel::holletIDChanged,
                        &HolletModel::focusRootChanged, &HolletModel::historyModeChanged})
        connect(model, signal, this, &NativeOutline::rebuild);
    connect(model, &HolletModel::selectionChanged, this, &NativeOutline::showSelection);
    rebuild();
}

QList<NativeOutline::Row> NativeOutline::rows() const
{
    QList<Row> out;
    const std::optional<HolletInfo> hollet = m_model->hollet();
    if (!hollet)
        return out;
    if (m_model->historyMode() == QLatin1String("trash")) {
        QList<HolletNode> deleted;
        for (const HolletNode &node : hollet->nodes) {
            if (node.isDeleted())
                deleted.append(node);
        }
        for (const HolletNode &node : HolletModel::ordered(deleted, std::nullopt))
            out.append({node.id, QString(), node.title, symbol(node)});
        return out;
    }
    // Depth first, so that a parent's row always comes before its children's. The seen set
    // stops a cyclic parent chain from walking forever.
    QSet<QString> seen;
    std::function<void(const std::optional<QString> &)> walk =
        [&](const std::optional<QString> &parent) {
            for (const HolletNode &node : m_model->orderedChildren(parent)) {
                if (seen.contains(node.id))
                    continue;
                seen.insert(node.id);
                out.append({node.id, parent.value_or(QString()), node.title, symbol(node)});
                walk(node.id);
            }
        };
    walk(m_model->focusRoot());
    return out;
}

void NativeOutline::rebuild()
{
    const QList<Row> next = rows();
    if (next == m_rows)
        return; // a refresh that changes nothing shown leaves the tree alone
    m_rows = next;
    const QSet<QString> expanded = m_expanded;
    m_items->clear();
    m_byId.clear();
    const QString focus = m_model->focusRoot().value_or(QString());
    for (const Row &row : m_rows) {
        auto *item = new QStandardItem(SymbolIcons::icon(row.symbol), row.title);
        item->setData(row.id, idRole);
        item->setToolTip(row.title);
        QStandardItem *parent = row.parent.isEmpty() || row.parent == focus
                                    ? m_items->invisibleRootItem()
                                    : m_byId.value(row.parent, m_items->invisibleRootItem());
        parent->appendRow(item);
        m_byId.insert(row.id, item);
    }
    for (const QString &id : expanded) {
        if (QStandardItem *item = m_byId.value(id))
            expand(item->index());
    }
    m_expanded = expanded;
    showSelection();
}

QModelIndex NativeOutline::indexOf(const QString &id) const
{
    QStandardItem *item = m_byId.value(id);
    return item ? item->index() : QModelIndex();
}

void NativeOutline::showSelection()
{
    const std::optional<QString> selection = m_model->selection();
    const QModelIndex index = selection ? indexOf(*selection) : QModelIndex();
    if (!index.isValid()) {
        selectionModel()->clearSelection();
        return;
    }
    for (QModelIndex parent = index.parent(); parent.isValid(); parent = parent.parent())
        expand(parent);
    selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
    scrollTo(index);
}
