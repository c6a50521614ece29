// The item model the view reads: rows, what each shows (hot while a large tree is painted), and
// dragging and dropping rows.

#include "window/nativeoutlinecoordinator.h"

#include "core/text.h"
#include "model/holletmodel.h"
#include "model/outlineindex.h"
#include "platform/symbolicons.h"
#include "platform/textstyle.h"
#include "window/nativeoutlineparts.h"

#include <QApplication>
#include <QMimeData>
#include <QPainter>

#include <QCoro/QCoroTask>

using namespace NativeOutlineParts;

namespace {

// A live page or attached folder, which can be dragged. The view asks for every row it lays
// out: the kinds as the core writes them are matched without making a string.
bool movable(const HolletNode &node)
{
    // Built once and kept, as flags() asks this for each row it describes. A deleted node is
    // refused before its kind is looked at.
    static const QString page = QStringLiteral("page");
    static const QString attachment = QStringLiteral("attachment");
    if (node.isDeleted())
        return false;
    return node.kind == page || node.kind == attachment ||
           liveOfKind(node, {u"page", u"attachment"});
}

// A symbol drawn in one colour, as the outline tints its icons; on a selected row in the
// selection's text colour, so that a blue symbol never vanishes on the blue selection.
QIcon tinted(const QString &symbol, const QColor &colour)
{
    // The key holds both colours, for instance "name/#007aff/#ffffff", so a change of palette asks
    // for a new key instead of finding an icon in the old selection colour. Entries are not
    // removed.
    static QHash<QString, QIcon> cache;
    const QColor selected = QApplication::palette().color(QPalette::HighlightedText);
    const QString key = symbol + u'/' + colour.name() + u'/' + selected.name();
    if (const auto found = cache.constFind(key); found != cache.constEnd())
        return *found;
    QIcon result;
    const QIcon source = SymbolIcons::icon(symbol);
    for (const int size : {16, 32}) {
        for (const auto &[mode, fill] : {std::pair{QIcon::Normal, colour},
                                         std::pair{QIcon::Selected, selected}}) {
            QPixmap pixmap = source.pixmap(size, size);
            QPainter painter(&pixmap);
            // SourceIn keeps the symbol's own transparency and replaces only its colour, so the
            // fill of the whole rectangle comes out in the symbol's shape.
            painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
            painter.fillRect(pixmap.rect(), fill);
            // Painting ends before the icon takes the pixmap, so that it is not shared while a
            // painter is still active on it.
            painter.end();
            result.addPixmap(pixmap, mode);
        }
    }
    cache.insert(key, result);
    return result;
}

// Everything is taken by value: the coroutine can outlive the call in dropMimeData that started
// it, and references to that call's locals would dangle after the first wait.
QCoro::Task<> dropTask(QPointer<HolletModel> model, QCoro::Task<> selection, QString hollet,
                       OutlineGroupDrop drop)
{
    co_await std::move(selection);
    // The model may have been destroyed during the wait; the QPointer is then null and the drop
    // ends without a move.
    if (!model)
        co_return;
    // The revisions packed when the drag began may be old by now, so the model is asked for each
    // one after the selection is done and just before the move.
    for (HolletNode &node : drop.nodes)
        node.revision = model->ownRevision(hollet, node.id, node.revision);
    co_await model->moveNodes(drop.nodes, hollet, drop.parent, drop.after);
}

} // namespace

// Finds an item's node through the place it remembers, which is only a hint: the key is checked on
// each read. If an item remembers place 5 and a node before it was removed, place 5 fails the
// check, the node is found at 4, and 4 is remembered. The reference points into m_renderedNodes,
// so do not keep it across a change of that list.
const HolletNode &NativeOutline::Coordinator::nodeOf(const TreeItem *item) const
{
    if (item->at >= 0 && item->at < m_renderedNodes.size()) {
        const HolletNode &node = m_renderedNodes.at(item->at);
        if (hasKey(node, item->key))
            return node;
    }
    // Its place moved: nodes before it left the list, or the list came in another order.
    item->at = -1;
    // The index is used only while it is alive and covers this very list; the subtraction below
    // needs its nodes to lie in the list's own storage.
    if (const auto index = m_renderedIndex.lock(); index && index->covers(m_renderedNodes)) {
        if (const HolletNode *node = index->node(item->key))
            item->at = node - m_renderedNodes.constData();
    } else {
        // Without an index, one map of all places serves every item of the list. It is recognised
        // by the address of the list's data, so code that swaps the list has to clear
        // m_placeOfList, as updateInPlace() does.
        if (m_placeOfList != m_renderedNodes.constData()) {
            m_placeOf.clear();
            // Walked backwards so that the first node of an id wins: with the same key at 2 and 7,
            // 7 is inserted first and then overwritten by 2.
            for (qsizetype i = m_renderedNodes.size() - 1; i >= 0; --i)
                m_placeOf.insert(OutlineIndex::key(m_renderedNodes.at(i).id), i);
            m_placeOfList = m_renderedNodes.constData();
        }
        item->at = m_placeOf.value(item->key, -1);
    }
    if (item->at >= 0)
        return m_renderedNodes.at(item->at);
    // Never reached: an item whose node left the list is dropped with the change.
    static const HolletNode none;
    return none;
}

const TreeItem *NativeOutline::Coordinator::item(const QString &id) const
{
    // (A tree still being made makes the item asked for.)
    return const_cast<Coordinator *>(this)->itemMade(id);
}

TreeItem *NativeOutline::Coordinator::itemAt(const QModelIndex &index) const
{
    // Null comes back for the invalid index too, which callers take as the top of the tree.
    if (!index.isValid() || index.model() != this)
        return nullptr;
    return static_cast<TreeItem *>(index.internalPointer());
}

QModelIndex NativeOutline::Coordinator::indexFor(const TreeItem *item) const
{
    // An item with row -1 belongs to a node that is shown nowhere in the tree, so it has no index.
    // The null item stands for the top, whose index is invalid as well.
    if (!item || item->row < 0)
        return {};
    return createIndex(item->row, 0, const_cast<TreeItem *>(item));
}

QModelIndex NativeOutline::Coordinator::indexOf(const QString &id) const
{
    return indexFor(item(id));
}

QModelIndex NativeOutline::Coordinator::index(int row, int column, const QModelIndex &parent) const
{
    if (column != 0 || row < 0)
        return {};
    TreeItem *parentItem = itemAt(parent);
    // The branch must be filled before its children are read, or a valid row would look out of
    // range.
    if (parentItem && parentItem->pending)
        const_cast<Coordinator *>(this)->fill(parentItem);
    const QList<TreeItem *> &list = parentItem ? parentItem->children : m_roots;
    if (row >= list.size())
        return {};
    return createIndex(row, 0, list.at(row));
}

QModelIndex NativeOutline::Coordinator::parent(const QModelIndex &child) const
{
    const TreeItem *item = itemAt(child);
    return item ? indexFor(item->parent) : QModelIndex();
}

// fill() sends no row signals. That works because a pending branch is filled before its count or
// any child's index is given out, so the view holds no number that could become wrong.
int NativeOutline::Coordinator::rowCount(const QModelIndex &parent) const
{
    if (parent.isValid() && parent.column() != 0)
        return 0;
    TreeItem *item = itemAt(parent);
    // A branch still to make is made when the view first looks into it.
    if (item && item->pending)
        const_cast<Coordinator *>(this)->fill(item);
    return int(item ? item->children.size() : m_roots.size());
}

int NativeOutline::Coordinator::columnCount(const QModelIndex &) const
{
    return 1;
}

bool NativeOutline::Coordinator::hasChildren(const QModelIndex &parent) const
{
    // A branch still to make has children (the index said so) without making them.
    if (const TreeItem *item = itemAt(parent); item && item->pending && parent.column() == 0)
        return true;
    return rowCount(parent) > 0;
}

// Most roles read the look that describe() prepared, so painting a row does not work out its text
// again; only the id and the plain tool tip go back to the node.
QVariant NativeOutline::Coordinator::data(const QModelIndex &index, int role) const
{
    const TreeItem *item = itemAt(index);
    if (!item)
        return {};
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
    case Qt::AccessibleTextRole:
        return item->look.text;
    case Qt::ToolTipRole:
        // describe() leaves the detail null for a row with neither icon nor tool tip. The fallback
        // is the node's own title, even while the row shows a draft.
        return item->look.detail && !item->look.detail->toolTip.isEmpty()
                   ? item->look.detail->toolTip
                   : nodeOf(item).title;
    case Qt::DecorationRole:
        if (!item->look.detail || item->look.detail->iconSymbol.isEmpty())
            return {};
        return tinted(item->look.detail->iconSymbol,
                      item->look.warning ? TextStyle::colour(TextStyle::Colour::orange)
                                         : QColor(0x00, 0x7A, 0xFF));
    case Qt::AccessibleDescriptionRole:
        return item->look.detail ? item->look.detail->iconDescription : QString();
    case Qt::SizeHintRole:
        return QSize(250, 31);
    case idRole:
        return nodeOf(item).id;
    default:
        return {};
    }
}

Qt::ItemFlags NativeOutline::Coordinator::flags(const QModelIndex &index) const
{
    const TreeItem *item = itemAt(index);
    // The empty area outside the rows accepts drops too; drop() turns it into the top or the
    // focused node.
    if (!item)
        return Qt::ItemIsDropEnabled;
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDropEnabled;
    if (item->look.editable)
        flags |= Qt::ItemIsEditable;
    if (movable(nodeOf(item)) && m_model->historyMode() == outlineMode && m_model->holletID())
        flags |= Qt::ItemIsDragEnabled;
    return flags;
}

QStringList NativeOutline::Coordinator::mimeTypes() const
{
    return {dragType};
}

QMimeData *NativeOutline::Coordinator::mimeData(const QModelIndexList &indexes) const
{
    // With null the view starts no drag. The conditions of flags() are tested again because the
    // rows arrive here as a plain list of indexes.
    if (m_model->historyMode() != outlineMode || !m_model->holletID())
        return nullptr;
    QList<OutlineDrag> drags;
    QSet<const TreeItem *> seen;
    for (const QModelIndex &index : indexes) {
        const TreeItem *item = itemAt(index);
        // A mixed selection drags just its live pages and attached folders, each once.
        if (!item || seen.contains(item) || !liveOfKind(nodeOf(item), {u"page", u"attachment"}))
            continue;
        seen.insert(item);
        drags.append({*m_model->holletID(), nodeOf(item).id, nodeOf(item).revision});
    }
    if (drags.isEmpty())
        return nullptr;
    auto *data = new QMimeData;
    data->setData(dragType, OutlineDrag::encodeList(drags));
    return data;
}

Qt::DropActions NativeOutline::Coordinator::supportedDragActions() const
{
    return Qt::MoveAction;
}

Qt::DropActions NativeOutline::Coordinator::supportedDropActions() const
{
    return Qt::MoveAction;
}

// Decides where a drop would land without changing anything. canDropMimeData() and dropMimeData()
// both use it, so hovering and dropping follow the same rules. The row is passed on as Qt gives
// it, -1 when the drop is on the parent itself.
std::optional<OutlineGroupDrop>
NativeOutline::Coordinator::drop(const QMimeData *data, const QModelIndex &parent, int row) const
{
    if (!data || !data->hasFormat(dragType))
        return std::nullopt;
    const std::optional<QList<OutlineDrag>> drags = OutlineDrag::decodeList(data->data(dragType));
    if (!drags)
        return std::nullopt;
    const TreeItem *target = itemAt(parent);
    // A valid index that is not this model's is refused; otherwise its null item would be mistaken
    // for the top.
    if (parent.isValid() && !target)
        return std::nullopt;
    // In a focused outline the top rows are children of the focused node, so a drop at the top
    // goes under that node. Without a focus the parent is empty.
    const std::optional<QString> parentID =
        target ? std::optional<QString>(nodeOf(target).id) : m_model->focusRoot();
    return OutlineGroupDrop::resolve(*drags, *m_model, parentID, row);
}

bool NativeOutline::Coordinator::canDropMimeData(const QMimeData *data, Qt::DropAction action,
                                                 int row, int, const QModelIndex &parent) const
{
    return action == Qt::MoveAction && drop(data, parent, row).has_value();
}

bool NativeOutline::Coordinator::dropMimeData(const QMimeData *data, Qt::DropAction action, int row,
                                              int, const QModelIndex &parent)
{
    if (action != Qt::MoveAction)
        return false;
    std::optional<OutlineGroupDrop> resolved = drop(data, parent, row);
    if (!resolved || !m_model->holletID())
        return false;
    // Copied now, so that the move still goes to the hollet the drop was made in if another is
    // opened during the wait.
    const QString hollet = *m_model->holletID();
    TextSet ids;
    for (const HolletNode &node : resolved->nodes)
        ids.insert(node.id);
    // The first id and the set are taken before the nodes are moved out of the resolved drop
    // below.
    const std::optional<QString> first = resolved->nodes.isEmpty()
                                             ? std::nullopt
                                             : std::optional<QString>(resolved->nodes.first().id);
    QCoro::Task<> selection = m_model->select(first, ids, false);
    // The returned task is not kept: a QCoro coroutine runs on after its task object is gone.
    dropTask(m_model, std::move(selection), hollet, std::move(*resolved));
    // True says that the drop was accepted, not that the nodes have moved already.
    return true;
}
