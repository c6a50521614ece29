#include "window/nativeoutline.h"

#include "core/text.h"
#include "model/holletlink.h"
#include "model/holletmodel.h"
#include "model/nodesymbol.h"
#include "model/outlineindex.h"
#include "platform/allocatorsettings.h"
#include "platform/symbolicons.h"
#include "platform/textstyle.h"

#include <QApplication>
#include <QClipboard>
#include <QDrag>
#include <QDragMoveEvent>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QSettings>
#include <QThreadPool>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

#include <QCoro/QCoroTask>

namespace {

// Node lists at least this long are released on a pool thread.
constexpr qsizetype releaseElsewhereNodes = 500;
// Lists this long are compared through the model's index, which lists the nodes that changed.
constexpr qsizetype listedChangesNodes = 500;

const QString outlineMode = QStringLiteral("outline");
const QString trashMode = QStringLiteral("trash");
const QString documentPane = QStringLiteral("document");

bool liveOfKind(const HolletNode &node, std::initializer_list<const char16_t *> kinds)
{
    if (node.isDeleted())
        return false;
    for (const char16_t *kind : kinds) {
        if (isKind(node, kind))
            return true;
    }
    return false;
}

// A live page or attached folder, which can be dragged. The view asks for every row it lays
// out: the kinds as the core writes them are matched without making a string.
bool movable(const HolletNode &node)
{
    static const QString page = QStringLiteral("page");
    static const QString attachment = QStringLiteral("attachment");
    if (node.isDeleted())
        return false;
    return node.kind == page || node.kind == attachment ||
           liveOfKind(node, {u"page", u"attachment"});
}

// The node of an id in the list's index when it is shown in the plain outline: live, not a note.
const HolletNode *shownNode(const OutlineIndex &index, const QString &id)
{
    const HolletNode *node = index.node(id);
    return node && !isKind(*node, u"note") && !node->isDeleted() ? node : nullptr;
}

bool sameWorkspace(const std::optional<QString> &a, const std::optional<QString> &b)
{
    return Text::same(a, b);
}

// A symbol drawn in one colour, as the outline tints its icons; on a selected row in the
// selection's text colour, so that a blue symbol never vanishes on the blue selection.
QIcon tinted(const QString &symbol, const QColor &colour)
{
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
            painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
            painter.fillRect(pixmap.rect(), fill);
            painter.end();
            result.addPixmap(pixmap, mode);
        }
    }
    cache.insert(key, result);
    return result;
}

// Outline commands and menu actions run as tasks nobody waits for. Each holds the outline
// weakly and checks that the workspace it was chosen in is still the current one.

QCoro::Task<> trashTask(QPointer<HolletModel> model, std::optional<QString> hollet, HolletNode node)
{
    if (!model || !sameWorkspace(model->holletID(), hollet))
        co_return;
    if (hollet)
        node.revision = model->ownRevision(*hollet, node.id, node.revision);
    const QString method = QStringLiteral("page.trash");
    co_await model->action(method, node);
}

QCoro::Task<> outlineActionTask(QPointer<HolletModel> model, QString command)
{
    if (!model)
        co_return;
    const std::optional<QString> id = model->selection();
    co_await model->outlineAction(command, id);
}

// A menu action waits for the selection it started: leaving the open page saves it, which raises
// its revision. The node's revision then follows that save (and only this model's own changes).
QCoro::Task<> menuTask(QPointer<HolletModel> model, std::optional<QCoro::Task<>> selection,
                       QString hollet, HolletNode node, QString action)
{
    if (selection)
        co_await std::move(*selection);
    if (!model || !model->holletID() || !Text::same(*model->holletID(), hollet))
        co_return;
    node.revision = model->ownRevision(hollet, node.id, node.revision);
    const QJsonObject none;
    if (action == QStringLiteral("focus")) {
        model->setFocusRoot(node.id);
    } else if (action == QStringLiteral("reconnect")) {
        co_await model->reconnect(node);
    } else if (action == QStringLiteral("reveal")) {
        co_await model->reveal(node);
    } else if (action == QStringLiteral("child") || action == QStringLiteral("sibling") ||
               action == QStringLiteral("indent") || action == QStringLiteral("outdent")) {
        co_await model->outlineAction(action, node.id);
    } else {
        static const QHash<QString, std::pair<QString, QJsonObject>> methods = {
            {QStringLiteral("trash"), {QStringLiteral("page.trash"), {}}},
            {QStringLiteral("restore"), {QStringLiteral("page.restore"), {}}},
            {QStringLiteral("detach"), {QStringLiteral("source.detach"), {}}},
            {QStringLiteral("archive"), {QStringLiteral("source.archive"), {}}},
            {QStringLiteral("refresh"), {QStringLiteral("source.refresh"), {}}},
            {QStringLiteral("retry"),
             {QStringLiteral("source.retry"), {{QStringLiteral("forceOCR"), false}}}},
            {QStringLiteral("ocr"),
             {QStringLiteral("source.retry"), {{QStringLiteral("forceOCR"), true}}}},
            {QStringLiteral("pause"),
             {QStringLiteral("source.pause"), {{QStringLiteral("paused"), true}}}},
            {QStringLiteral("resume"),
             {QStringLiteral("source.pause"), {{QStringLiteral("paused"), false}}}},
        };
        const auto found = methods.constFind(action);
        if (found == methods.constEnd())
            co_return;
        const QString method = found->first;
        const QJsonObject extra = found->second;
        co_await model->action(method, node, extra);
    }
}

QCoro::Task<> dropTask(QPointer<HolletModel> model, QCoro::Task<> selection, QString hollet,
                       OutlineGroupDrop drop)
{
    co_await std::move(selection);
    if (!model)
        co_return;
    for (HolletNode &node : drop.nodes)
        node.revision = model->ownRevision(hollet, node.id, node.revision);
    co_await model->moveNodes(drop.nodes, hollet, drop.parent, drop.after);
}

} // namespace

// --- TitleField, HolletOutlineView -----------------------------------------------------------

void TitleField::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (keepOpen)
        keepOpen(itemID);
    QLineEdit::mouseDoubleClickEvent(event);
}

HolletOutlineView::HolletOutlineView(QWidget *parent) : QTreeView(parent)
{
    setHeaderHidden(true);
    setFrameShape(QFrame::NoFrame);
    setIndentation(16);
    setUniformRowHeights(true);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setExpandsOnDoubleClick(false);
    setEditTriggers(QAbstractItemView::SelectedClicked);
    setIconSize(QSize(16, 16));
    setAccessibleName(QStringLiteral("Corvel knowledge outline"));
    setContextMenuPolicy(Qt::CustomContextMenu);
    setDragEnabled(true);
    setAcceptDrops(true);
    setDropIndicatorShown(true);
    setDragDropMode(QAbstractItemView::DragDrop);
    setDefaultDropAction(Qt::MoveAction);
    // Shown while the rows overflow, as the desktop's scroll bars are.
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    setStyleSheet(QStringLiteral("QTreeView { background: transparent; }"));
}

bool HolletOutlineView::event(QEvent *event)
{
    // Tab and Shift+Tab would move the keyboard focus; here they move pages.
    if (event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) {
            const bool out =
                key->key() == Qt::Key_Backtab || key->modifiers().testFlag(Qt::ShiftModifier);
            if (command)
                command(out ? QStringLiteral("outdent") : QStringLiteral("indent"));
            event->accept();
            return true;
        }
    }
    return QTreeView::event(event);
}

void HolletOutlineView::keyPressEvent(QKeyEvent *event)
{
    const Qt::KeyboardModifiers held =
        event->modifiers() &
        (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    switch (event->key()) {
    case Qt::Key_Backspace:
    case Qt::Key_Delete: {
        const QModelIndexList rows =
            selectionModel() ? selectionModel()->selectedRows() : QModelIndexList();
        const auto *coordinator = qobject_cast<NativeOutline::Coordinator *>(model());
        const TreeItem *item =
            coordinator && rows.size() == 1
                ? coordinator->item(
                      rows.first().data(NativeOutline::Coordinator::idRole).toString())
                : nullptr;
        if (held == Qt::NoModifier && hasFocus() && !isEditing() && item &&
            liveOfKind(coordinator->nodeOf(item), {u"page", u"attachment"})) {
            if (command)
                command(QStringLiteral("trash"));
            event->accept();
            return;
        }
        break;
    }
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (command)
            command(held.testFlag(Qt::AltModifier) ? QStringLiteral("child")
                                                   : QStringLiteral("sibling"));
        event->accept();
        return;
    default:
        break;
    }
    QTreeView::keyPressEvent(event);
}

// The right button only opens the context menu, whose actions name the clicked row themselves:
// a press that selected the row would open it and end the editing of the page on screen before the
// menu even shows. Inside a multiple selection the selection stays, as the menu's indent and
// outdent act on it.
void HolletOutlineView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::RightButton) {
        event->accept();
        return;
    }
    QTreeView::mousePressEvent(event);
}

void HolletOutlineView::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::RightButton) {
        event->accept();
        return;
    }
    QTreeView::mouseReleaseEvent(event);
}

void HolletOutlineView::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() == Qt::RightButton) {
        event->accept();
        return;
    }
    QTreeView::mouseDoubleClickEvent(event);
}

void HolletOutlineView::endEditing(QWidget *editor)
{
    closeEditor(editor, QAbstractItemDelegate::NoHint);
}

void HolletOutlineView::closeEditor(QWidget *editor, QAbstractItemDelegate::EndEditHint hint)
{
    if (editorClosing)
        editorClosing(editor);
    QTreeView::closeEditor(editor, QAbstractItemDelegate::NoHint);
    Q_UNUSED(hint)
}

void HolletOutlineView::startDrag(Qt::DropActions)
{
    // The rows stay where they are: the move shows with the next snapshot.
    const QModelIndexList rows = selectionModel()->selectedRows();
    QModelIndexList draggable;
    for (const QModelIndex &row : rows) {
        if (model()->flags(row).testFlag(Qt::ItemIsDragEnabled))
            draggable.append(row);
    }
    if (draggable.isEmpty())
        return;
    QMimeData *data = model()->mimeData(draggable);
    if (!data)
        return;
    auto *drag = new QDrag(this);
    drag->setMimeData(data);
    drag->exec(Qt::MoveAction, Qt::MoveAction);
}

void HolletOutlineView::dragEnterEvent(QDragEnterEvent *event)
{
    if (event->source() != this) {
        event->ignore();
        return;
    }
    QTreeView::dragEnterEvent(event);
}

void HolletOutlineView::dragMoveEvent(QDragMoveEvent *event)
{
    if (event->source() != this) {
        event->ignore();
        return;
    }
    QTreeView::dragMoveEvent(event);
}

void HolletOutlineView::dropEvent(QDropEvent *event)
{
    if (event->source() != this) {
        event->ignore();
        return;
    }
    QTreeView::dropEvent(event);
}

// --- NativeOutline ---------------------------------------------------------------------------

NativeOutline::NativeOutline(HolletModel *model, QSettings *settings, QWidget *parent)
    : QWidget(parent)
{
    if (!settings) {
        m_ownSettings = std::make_unique<QSettings>();
        settings = m_ownSettings.get();
    }
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_view = new HolletOutlineView(this);
    layout->addWidget(m_view);
    m_coordinator = new Coordinator(model, settings, this);
    m_coordinator->setOutline(m_view);
}

NativeOutline::~NativeOutline()
{
    // The view goes first, so that nothing it does on the way out reaches the coordinator.
    delete m_view;
}

QModelIndex NativeOutline::indexOf(const QString &id) const
{
    return m_coordinator->indexOf(id);
}

// --- The tree a snapshot asks for ------------------------------------------------------------

struct NativeOutline::Coordinator::Wanted
{
    QString scope;
    QList<HolletNode> nodes;                            // the snapshot's list; pointers below
    QList<const HolletNode *> visible;                  // in list order
    QHash<QString, const HolletNode *> visibleAt;       // by id key
    QHash<QString, QList<const HolletNode *>> children; // by parent key, ordered
    QList<const HolletNode *> roots;                    // ordered
    QHash<QString, QString> placedUnder;                // id key → parent key ("" for a root)

    const QList<const HolletNode *> &childrenOf(const QString &key) const
    {
        static const QList<const HolletNode *> none;
        const auto found = children.constFind(key);
        return found == children.constEnd() ? none : *found;
    }
};

namespace {

// The fields a row is built from: equal lists draw the same tree.
bool drawsSame(const HolletNode &a, const HolletNode &b)
{
    return a.id == b.id && a.parent_id == b.parent_id && a.title == b.title &&
           a.status == b.status && a.position == b.position && a.deleted == b.deleted &&
           a.revision == b.revision && a.source_sort == b.source_sort;
}

// Every field the outline reads of a node it keeps.
bool readsSame(const HolletNode &a, const HolletNode &b)
{
    return drawsSame(a, b) && a.kind == b.kind && a.error == b.error &&
           a.attachment_id == b.attachment_id;
}

// The fields that decide whether a node has a row and where it goes, compared exactly: when none
// of them changed in any node, the tree keeps its shape (titles aside, which order the rows of an
// attached folder).
bool placesSame(const HolletNode &a, const HolletNode &b)
{
    return a.id == b.id && a.parent_id == b.parent_id && a.position == b.position &&
           a.deleted == b.deleted && a.kind == b.kind && a.attachment_id == b.attachment_id &&
           a.source_sort == b.source_sort;
}

} // namespace

NativeOutline::Coordinator::Coordinator(HolletModel *model, QSettings *settings, QObject *parent)
    : QAbstractItemModel(parent), m_model(model), m_settings(settings),
      m_fillTimer(new QTimer(this))
{
    m_fillTimer->setInterval(0);
    connect(m_fillTimer, &QTimer::timeout, this, &Coordinator::fillSome);
    const auto schedule = [this] { scheduleUpdate(); };
    connect(model, &HolletModel::snapshotChanged, this, schedule);
    connect(model, &HolletModel::holletIDChanged, this, schedule);
    connect(model, &HolletModel::selectionChanged, this, schedule);
    connect(model, &HolletModel::selectedIDsChanged, this, schedule);
    connect(model, &HolletModel::focusRootChanged, this, schedule);
    connect(model, &HolletModel::historyModeChanged, this, schedule);
    connect(model, &HolletModel::destinationChanged, this, schedule);
    connect(model, &HolletModel::navigationGenerationChanged, this, schedule);
    connect(model, &HolletModel::titleDraftsChanged, this, schedule);
    connect(model, &HolletModel::titleToFocusChanged, this, schedule);
}

NativeOutline::Coordinator::~Coordinator()
{
    qDeleteAll(m_items);
}

void NativeOutline::Coordinator::setOutline(HolletOutlineView *outline)
{
    m_outline = outline;
    outline->setModel(this);
    outline->setItemDelegate(new TitleDelegate(this, outline));
    const QPointer<Coordinator> self(this);
    outline->command = [self](const QString &command) {
        if (self)
            self->perform(command);
    };
    outline->editorClosing = [self](QWidget *editor) {
        if (self)
            self->editingEnded(editor);
    };
    connect(outline->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &Coordinator::selectionChangedByUser);
    connect(outline, &QTreeView::expanded, this, [this](const QModelIndex &index) {
        m_viewExpanded.insert(OutlineIndex::key(index.data(idRole).toString()));
        rememberExpansion(index, true);
    });
    connect(outline, &QTreeView::collapsed, this, [this](const QModelIndex &index) {
        m_viewExpanded.remove(OutlineIndex::key(index.data(idRole).toString()));
        rememberExpansion(index, false);
    });
    connect(outline, &QAbstractItemView::clicked, this, &Coordinator::activateSelectedRow);
    connect(outline, &QAbstractItemView::doubleClicked, this, &Coordinator::keepSelectedRow);
    connect(outline, &QWidget::customContextMenuRequested, this, &Coordinator::showMenu);
    update();
}

QString NativeOutline::Coordinator::expansionKey() const
{
    return QStringLiteral("expanded.") + m_model->holletID().value_or(QString());
}

void NativeOutline::Coordinator::scheduleUpdate()
{
    if (m_updatePending)
        return;
    m_updatePending = true;
    QTimer::singleShot(0, this, [this] {
        m_updatePending = false;
        update();
    });
}

void NativeOutline::Coordinator::rebuildFromScratch()
{
    m_scope.clear();
    m_built = false;
    update();
}

NativeOutline::Coordinator::Wanted NativeOutline::Coordinator::wanted(QList<HolletNode> nodes,
                                                                      QString scope) const
{
    Wanted w;
    w.scope = std::move(scope);
    w.nodes = std::move(nodes);
    const QString mode = m_model->historyMode();
    const std::optional<QString> focus = m_model->focusRoot();
    const bool trash = mode == trashMode;
    w.visible.reserve(w.nodes.size());
    w.visibleAt.reserve(w.nodes.size());
    w.placedUnder.reserve(w.nodes.size());
    for (const HolletNode &node : std::as_const(w.nodes)) {
        if (isKind(node, u"note") || node.isDeleted() != trash)
            continue;
        const QString key = OutlineIndex::key(node.id);
        if (w.visibleAt.contains(key))
            continue; // the first node of an id is the one shown
        w.visibleAt.insert(key, &node);
        w.visible.append(&node);
    }
    const auto visibleNode = [&w](const QString &id) -> const HolletNode * {
        return w.visibleAt.value(OutlineIndex::key(id), nullptr);
    };

    if (mode == outlineMode) {
        for (const HolletNode *node : std::as_const(w.visible)) {
            if (node->parent_id && visibleNode(*node->parent_id))
                w.children[OutlineIndex::key(*node->parent_id)].append(node);
            if (Text::same(node->parent_id, focus))
                w.roots.append(node);
        }
        for (auto it = w.children.begin(); it != w.children.end(); ++it) {
            std::optional<QString> sort;
            if (const HolletNode *parent = w.visibleAt.value(it.key(), nullptr)) {
                const std::optional<HolletNode> folder = attachedFolder(*parent, visibleNode);
                if (folder)
                    sort = folder->sourceSort();
            }
            if (!sort) {
                OutlineIndex::sort(*it, sort);
                continue;
            }
            // Sorting by title collates every pair: reuse the last order of an unchanged list.
            QString signature = *sort;
            for (const HolletNode *child : std::as_const(*it))
                signature += u'\x1f' + child->id + u'\x1e' + child->title;
            TitleOrder &cached = m_titleOrders[it.key()];
            QList<const HolletNode *> sorted;
            sorted.reserve(it->size());
            if (cached.signature == signature && cached.order.size() == it->size()) {
                for (const int at : std::as_const(cached.order))
                    sorted.append(it->at(at));
            } else {
                QHash<const HolletNode *, int> place;
                for (int i = 0; i < it->size(); ++i)
                    place.insert(it->at(i), i);
                sorted = *it;
                OutlineIndex::sort(sorted, sort);
                cached.signature = std::move(signature);
                cached.order.clear();
                for (const HolletNode *child : std::as_const(sorted))
                    cached.order.append(place.value(child));
            }
            *it = std::move(sorted);
        }
    } else {
        w.roots = w.visible;
    }
    OutlineIndex::sort(w.roots, std::nullopt);

    // Where each node with a row sits; a node reached twice (a cycle) keeps its first place.
    QList<std::pair<QString, const QList<const HolletNode *> *>> pending{{QString(), &w.roots}};
    while (!pending.isEmpty()) {
        const auto [parentKey, list] = pending.takeLast();
        for (const HolletNode *node : *list) {
            const QString key = OutlineIndex::key(node->id);
            if (w.placedUnder.contains(key))
                continue;
            w.placedUnder.insert(key, parentKey);
            const auto children = w.children.constFind(key);
            if (children != w.children.constEnd())
                pending.append({key, &*children});
        }
    }
    return w;
}

void NativeOutline::Coordinator::update()
{
    if (!m_outline || m_editingField)
        return;

    // The tree is built again only when what its rows are made of changed.
    const std::optional<HolletInfo> hollet = m_model->hollet();
    QList<HolletNode> nodes = hollet ? hollet->nodes : QList<HolletNode>();
    QString scope = m_model->holletID().value_or(QString()) + u'\n' +
                    m_model->focusRoot().value_or(QString()) + u'\n' + m_model->historyMode();
    std::optional<Wanted> w;
    const bool sameScope = m_built && scope == m_renderedScope;
    // A tree that keeps its shape is changed in place, without building the wanted tree.
    InPlace found = InPlace::Reshaped;
    // The model's index of the list knows the nodes that changed since the list drawn before,
    // when that list was indexed too.
    std::shared_ptr<const OutlineIndex> listIndex;
    if (hollet && nodes.size() >= listedChangesNodes) {
        listIndex = m_model->outlineIndex();
        if (listIndex && !listIndex->covers(nodes))
            listIndex.reset();
    }
    if (sameScope) {
        const bool sameList = nodes.constData() == m_renderedNodes.constData() &&
                              nodes.size() == m_renderedNodes.size();
        // Changes are applied to a whole tree.
        if (!sameList)
            completeTree();
        const QList<OutlineIndex::Change> *changes =
            listIndex ? listIndex->changesSince(m_renderedIndex) : nullptr;
        found = sameList ? InPlace::Unchanged
                         : updateInPlace(nodes, changes ? listIndex.get() : nullptr, changes);
    }
    const bool differs = found != InPlace::Unchanged;
    const bool inPlace = found == InPlace::Updated || found == InPlace::Redrawn;
    if (differs) {
        m_renderedIndex = listIndex;
        // (A list applied in place took over already.) The list drawn before is kept until the
        // tree is built: items compare what they showed with the new list's nodes.
        if (m_renderedNodes.constData() != nodes.constData() ||
            m_renderedNodes.size() != nodes.size())
            m_replacedNodes = std::exchange(m_renderedNodes, nodes);
        m_placeOfList = nullptr;
        m_placeOf.clear();
    }
    // A new workspace, focus or mode (or a first list) in the plain outline is built lazily,
    // from the index of its list, when no id is given twice (the index then places every node
    // as the wanted tree does).
    std::shared_ptr<const OutlineIndex> lazyIndex;
    if (found == InPlace::Reshaped) {
        m_built = true;
        m_renderedScope = scope;
        ++m_treeBuilds;
        if (hollet && (scope != m_scope || (m_roots.isEmpty() && m_items.isEmpty())) &&
            m_model->historyMode() == outlineMode && !m_model->focusRoot()) {
            lazyIndex = listIndex ? listIndex : m_model->outlineIndex();
            if (lazyIndex && (!lazyIndex->covers(nodes) || !lazyIndex->idsUnique()))
                lazyIndex.reset();
        }
        if (lazyIndex)
            m_scope = std::move(scope);
        else
            w.emplace(wanted(std::move(nodes), std::move(scope)));
    }

    // The selection key: every navigation counts as a change, also to the same node. Parents
    // come from the tree about to be shown, else from the whole node list.
    std::shared_ptr<const OutlineIndex> index;
    const auto parentOf = [&](const QString &id, bool &found) -> std::optional<QString> {
        const HolletNode *node = nullptr;
        if (w)
            node = w->visibleAt.value(OutlineIndex::key(id), nullptr);
        else if (lazyIndex)
            node = shownNode(*lazyIndex, id);
        else if (const TreeItem *shown = item(id))
            node = &nodeOf(shown);
        if (!node) {
            if (!index)
                index = m_model->outlineIndex();
            node = index ? index->node(id) : nullptr;
        }
        found = node != nullptr;
        return node ? node->parent_id : std::nullopt;
    };
    QStringList chain;
    for (std::optional<QString> id = m_model->selection(); id;) {
        if (chain.contains(*id))
            break;
        chain.append(*id);
        bool found = false;
        id = parentOf(*id, found);
        if (!found)
            break;
    }
    const QString selectionKey =
        QStringList{m_model->holletID().value_or(QString()),
                    m_model->focusRoot().value_or(QString()), m_model->historyMode(),
                    QString::number(m_model->navigationGeneration())}
            .join(u'/') +
        u'/' + chain.join(u'/');
    const bool selectionChanged = selectionKey != m_revealedSelectionKey;
    m_revealedSelectionKey = selectionKey;

    if (w) {
        rebuild(*w, selectionChanged);
    } else if (lazyIndex) {
        m_rebuilding = true;
        resetLazily(std::move(lazyIndex));
        applyExpansion(selectionChanged);
        m_rebuilding = false;
    } else if (inPlace && (found == InPlace::Updated || selectionChanged)) {
        // Rows drawn again in place (a save's new revision) leave every row's children and the
        // stored set as they were: the walk over the expanded rows would change nothing.
        m_rebuilding = true;
        applyExpansion(selectionChanged);
        m_rebuilding = false;
    }
    syncSelection(selectionChanged);
    scheduleTitleFocus();

    // The list drawn before may be the last holder of an earlier snapshot's nodes: tens of
    // thousands of records are freed on a pool thread, not between two frames.
    QList<HolletNode> old = std::exchange(m_replacedNodes, {});
    if (old.size() >= releaseElsewhereNodes)
        QThreadPool::globalInstance()->start([old = std::move(old)]() mutable {
            old = {};
            // The allocator's arenas keep freed pages (see the model's refresh).
            AllocatorSettings::trimWhenQuiet();
        });
}

NativeOutline::Coordinator::InPlace
NativeOutline::Coordinator::updateInPlace(const QList<HolletNode> &nodes,
                                          const OutlineIndex *index,
                                          const QList<OutlineIndex::Change> *changes)
{
    // A refresh after a save, a retitle, a move, a trash or a new page changes a few nodes;
    // finding them is a walk of plain comparisons, where building the wanted tree hashes every id
    // several times. Without listed changes, the lists are compared place by place.
    if (!changes && nodes.size() != m_renderedNodes.size())
        return InPlace::Reshaped;
    const bool trash = m_model->historyMode() == trashMode;
    // Rows are placed anew in place only in the plain outline (no focus, not the trash), with
    // the index of the list to find a branch's children and the changes listed (ids unique).
    const bool replaces =
        index && changes && m_model->historyMode() == outlineMode && !m_model->focusRoot();
    const auto shownIn = [trash](const HolletNode &node) {
        return !isKind(node, u"note") && node.isDeleted() == trash;
    };
    // Only a change a row draws counts: a list whose nodes all draw the same leaves the tree
    // alone, whatever else changed. Once the shape is known to change, the walk only looks for
    // such a change.
    constexpr qsizetype mostChanged = 32;
    // With the index, each changed row is found without a walk of the list.
    const qsizetype mostChangedRows = index ? OutlineIndex::mostChangesListed : mostChanged;
    QList<std::pair<qsizetype, qsizetype>> changedAt; // places now and in the list drawn before
    // Nodes whose row may come, go or move: by id key, with the node now (none: not shown).
    QList<std::pair<QString, const HolletNode *>> placed;
    QList<QString> retitled; // keys of nodes whose title orders their siblings' rows
    bool drawn = false;
    bool reshaped = false;
    bool readSame = true; // no shown node changed in a field the outline reads
    // Nodes not listed as changed are the same in every field.
    const qsizetype count = changes ? changes->size() : nodes.size();
    for (qsizetype c = 0; c < count; ++c) {
        const qsizetype i = changes ? changes->at(c).at : c;
        const qsizetype was = changes ? changes->at(c).was : c;
        if (i < 0) {
            // A removed node loses the row it had.
            const HolletNode &before = m_renderedNodes.at(was);
            if (!shownIn(before))
                continue;
            drawn = true;
            if (!replaces)
                reshaped = true;
            else if (!reshaped)
                placed.append({OutlineIndex::key(before.id), nullptr});
        } else if (was < 0) {
            // An added node draws a row when it is shown.
            const HolletNode &now = nodes.at(i);
            if (!shownIn(now))
                continue;
            drawn = true;
            if (!replaces)
                reshaped = true;
            else if (!reshaped)
                placed.append({OutlineIndex::key(now.id), &now});
        } else {
            const HolletNode &now = nodes.at(i);
            const HolletNode &before = m_renderedNodes.at(was);
            const bool draws = drawsSame(now, before);
            drawn = drawn || !draws;
            if ((shownIn(now) || shownIn(before)) && !readsSame(now, before))
                readSame = false;
            if (!reshaped) {
                if (!placesSame(now, before)) {
                    // A new parent, place or liveness; any other field that places rows
                    // builds the tree again.
                    HolletNode moved = before;
                    moved.parent_id = now.parent_id;
                    moved.position = now.position;
                    moved.deleted = now.deleted;
                    if (!replaces || !placesSame(now, moved))
                        reshaped = true;
                    else if (shownIn(now) || shownIn(before))
                        placed.append({OutlineIndex::key(now.id), shownIn(now) ? &now : nullptr});
                }
                // (A row that comes or goes is made or dropped whole.)
                if (!reshaped && shownIn(now) && shownIn(before) &&
                    (!draws || !readsSame(now, before))) {
                    if (changedAt.size() == mostChangedRows)
                        reshaped = true;
                    else
                        changedAt.append({i, was});
                }
            }
        }
        if (reshaped && drawn)
            return InPlace::Reshaped;
    }
    if (!drawn)
        return changes && readSame ? InPlace::Same : InPlace::Unchanged;
    if (reshaped)
        return InPlace::Reshaped;

    // Each changed node must be the first of its id (the one an item shows), and its title must
    // not order its siblings, unless their branch is ordered again.
    if (index) {
        // The index shares the list: its first node of an id is that node itself.
        for (const auto &[at, was] : std::as_const(changedAt)) {
            if (index->node(nodes.at(at).id) != &nodes.at(at))
                return InPlace::Reshaped;
        }
    } else if (!changedAt.isEmpty()) {
        QList<QString> changedKeys;
        for (const auto &[at, was] : std::as_const(changedAt))
            changedKeys.append(OutlineIndex::key(nodes.at(at).id));
        for (qsizetype i = 0; i < changedAt.last().first; ++i) {
            const QString key = OutlineIndex::key(nodes.at(i).id);
            for (qsizetype c = 0; c < changedAt.size(); ++c) {
                if (changedAt.at(c).first > i && key == changedKeys.at(c))
                    return InPlace::Reshaped;
            }
        }
    }
    QList<TreeItem *> items;
    for (const auto &[at, was] : std::as_const(changedAt)) {
        const HolletNode &now = nodes.at(at);
        TreeItem *shown =
            shownIn(now) ? m_items.value(OutlineIndex::key(now.id), nullptr) : nullptr;
        if (shown && now.title != m_renderedNodes.at(was).title && shown->parent) {
            const HolletNode &parent = nodeOf(shown->parent);
            if (isKind(parent, u"attachment") || parent.attachment_id) {
                if (!replaces)
                    return InPlace::Reshaped;
                retitled.append(shown->key);
            }
        }
        items.append(shown);
    }

    // The branches whose rows change: the one each placed node leaves and the one it joins,
    // where that branch has rows before and after. A branch that gains its rows is built whole
    // with its parent's row; one that loses them goes with its parent's row.
    // Whether a shown node has a row: its parents lead to the top (a cycle never does).
    const auto rowNow = [&](const HolletNode *node) {
        for (qsizetype steps = 0; node && steps <= nodes.size(); ++steps) {
            if (!node->parent_id)
                return true;
            node = shownNode(*index, *node->parent_id);
        }
        return false;
    };
    const auto rowBefore = [this](const QString &key) {
        const TreeItem *item = m_items.value(key, nullptr);
        return item && item->row >= 0;
    };
    QList<TreeItem *> branches; // parent items; none for the top
    bool topBranch = false;
    const auto addBranch = [&](const QString &key) {
        // The top, or a row that stays a row.
        if (key.isEmpty()) {
            topBranch = true;
            return true;
        }
        TreeItem *parent = m_items.value(key, nullptr);
        const HolletNode *node = shownNode(*index, key);
        if (!parent || parent->row < 0 || !node || !rowNow(node))
            return true;
        if (!branches.contains(parent)) {
            if (branches.size() == mostChanged)
                return false;
            branches.append(parent);
        }
        return true;
    };
    for (const auto &[key, now] : std::as_const(placed)) {
        const TreeItem *item = m_items.value(key, nullptr);
        const bool hadRow = item && item->row >= 0;
        const bool hasRow = now && rowNow(now);
        if (hadRow && !addBranch(item->parent ? item->parent->key : QString()))
            return InPlace::Reshaped;
        if (!hasRow)
            continue;
        const QString parentKey = now->parent_id ? OutlineIndex::key(*now->parent_id) : QString();
        // A row that moves into a branch built whole would be built there a second time.
        if (hadRow && !parentKey.isEmpty() && !rowBefore(parentKey))
            return InPlace::Reshaped;
        if (!addBranch(parentKey))
            return InPlace::Reshaped;
    }
    for (const QString &key : std::as_const(retitled)) {
        if (!addBranch(m_items.value(key)->parent->key))
            return InPlace::Reshaped;
    }

    m_rebuilding = true;
    // From here on the items show the new list: those of unchanged nodes keep their places,
    // checked as they are read (the index finds any that moved in the list).
    m_replacedNodes = std::exchange(m_renderedNodes, nodes);
    m_placeOfList = nullptr;
    m_placeOf.clear();
    if (index)
        m_renderedIndex = index->weak_from_this();
    const TextMap &drafts = m_model->titleDrafts();
    const auto show = [&](TreeItem *item, const HolletNode &node) {
        place(item, node);
        RowLook look = describe(node);
        const bool looksSame = look == item->look;
        item->look = std::move(look);
        if (item->row < 0)
            return;
        markDrafted(item, drafts.contains(node.id));
        if (!looksSame) {
            const QModelIndex index = createIndex(item->row, 0, item);
            emit dataChanged(index, index);
        }
    };
    for (qsizetype c = 0; c < changedAt.size(); ++c) {
        if (TreeItem *item = items.at(c))
            show(item, nodes.at(changedAt.at(c).first));
    }
    // Rows that show a title draft, or showed one, are drawn again as a rebuild draws them
    // (without drafts now or before, there are none to look for).
    // The drafts are few: each finds its row, rather than every row being looked up in them.
    if (!drafts.isEmpty() || m_anyDrafted) {
        QList<TreeItem *> redrawn;
        for (TreeItem *item : std::as_const(m_items)) {
            if (item->row >= 0 && item->drafted)
                redrawn.append(item);
        }
        for (auto it = drafts.constBegin(); it != drafts.constEnd(); ++it) {
            TreeItem *item = m_items.value(OutlineIndex::key(it.key()), nullptr);
            if (item && item->row >= 0 && !item->drafted && nodeOf(item).id == it.key())
                redrawn.append(item);
        }
        for (TreeItem *item : std::as_const(redrawn))
            show(item, nodeOf(item));
        bool any = false;
        for (const TreeItem *item : std::as_const(m_items))
            any = any || item->drafted;
        m_anyDrafted = any;
    }
    // Every shown node keeps an item, with or without a row.
    for (const auto &[key, now] : std::as_const(placed)) {
        if (!now)
            continue;
        TreeItem *&item = m_items[key];
        if (!item) {
            item = new TreeItem;
            item->key = key;
            place(item, *now);
            item->look = describe(*now);
        }
    }

    // Each branch is laid out as a rebuild orders it: rows that stay are moved, rows from
    // another branch are moved over with their own rows, new rows are built with theirs. Rows
    // left over at a branch's end go once every branch is laid out, as one may be moved away.
    if (topBranch)
        branches.prepend(nullptr);
    QList<bool> hadChildren;
    for (TreeItem *parent : std::as_const(branches))
        hadChildren.append(parent && !parent->children.isEmpty());
    QList<qsizetype> kept;
    for (TreeItem *parent : std::as_const(branches)) {
        QList<TreeItem *> &list = parent ? parent->children : m_roots;
        const QModelIndex parentIndex = indexFor(parent);
        QList<const HolletNode *> wanted =
            index->childNodes(parent ? std::optional<QString>(nodeOf(parent).id) : std::nullopt);
        OutlineIndex::sort(wanted, parent ? sortOf(nodeOf(parent), *index) : std::nullopt);
        for (qsizetype at = 0; at < wanted.size(); ++at) {
            const QString key = OutlineIndex::key(wanted.at(at)->id);
            if (at < list.size() && list.at(at)->key == key)
                continue;
            TreeItem *item = m_items.value(key, nullptr);
            if (item && item->row >= 0) {
                QList<TreeItem *> &from = item->parent ? item->parent->children : m_roots;
                const int row = item->row;
                beginMoveRows(indexFor(item->parent), row, row, parentIndex, int(at));
                from.removeAt(row);
                renumber(from);
                list.insert(at, item);
                item->parent = parent;
                renumber(list);
                endMoveRows();
            } else {
                item = makeItem(*wanted.at(at), parent, *index);
                beginInsertRows(parentIndex, int(at), int(at));
                list.insert(at, item);
                renumber(list);
                endInsertRows();
            }
        }
        kept.append(wanted.size());
    }
    for (qsizetype b = 0; b < branches.size(); ++b) {
        TreeItem *parent = branches.at(b);
        QList<TreeItem *> &list = parent ? parent->children : m_roots;
        if (list.size() > kept.at(b)) {
            beginRemoveRows(indexFor(parent), int(kept.at(b)), int(list.size() - 1));
            const QList<TreeItem *> gone = list.mid(kept.at(b));
            list.resize(kept.at(b));
            for (TreeItem *item : gone)
                dropItem(item);
            endRemoveRows();
        }
        if (parent && hadChildren.at(b) != !parent->children.isEmpty()) {
            const QModelIndex index = createIndex(parent->row, 0, parent);
            emit dataChanged(index, index); // the expand arrow comes or goes
        }
    }
    // Nodes no longer shown lose their items, their rows gone with a branch above.
    for (const auto &[key, now] : std::as_const(placed)) {
        if (!now)
            delete m_items.take(key);
    }
    m_rebuilding = false;
    return branches.isEmpty() ? InPlace::Redrawn : InPlace::Updated;
}

std::optional<QString> NativeOutline::Coordinator::sortOf(const HolletNode &parent,
                                                          const OutlineIndex &index)
{
    // Children of an attached folder, or of a folder inside one, go by title.
    const std::optional<HolletNode> folder =
        attachedFolder(parent, [&index](const QString &id) { return shownNode(index, id); });
    return folder ? std::optional<QString>(folder->sourceSort()) : std::nullopt;
}

TreeItem *NativeOutline::Coordinator::makeItem(const HolletNode &node, TreeItem *parent,
                                               const OutlineIndex &index)
{
    // As a rebuild makes a row and its branch, from the index of the list shown.
    TreeItem *item = freshItem(node, parent);
    QList<const HolletNode *> children = index.childNodes(node.id);
    OutlineIndex::sort(children, sortOf(node, index));
    for (const HolletNode *child : std::as_const(children))
        item->children.append(makeItem(*child, item, index));
    renumber(item->children);
    return item;
}

void NativeOutline::Coordinator::rebuild(const Wanted &w, bool selectionChanged)
{
    m_rebuilding = true;
    if (w.scope != m_scope) {
        m_scope = w.scope;
        resetTree(w);
    } else {
        completeTree();
        syncTree(w);
    }
    // Visible nodes without a row keep an item too.
    for (const HolletNode *node : w.visible) {
        TreeItem *&item = m_items[OutlineIndex::key(node->id)];
        if (!item) {
            item = new TreeItem;
            item->key = OutlineIndex::key(node->id);
        }
        if (item->row < 0) {
            const HolletNode *before = shownBefore(item);
            if (!before || !readsSame(*before, *node))
                item->look = describe(*node);
            place(item, *node);
        }
    }
    for (auto it = m_items.begin(); it != m_items.end();) {
        if (!w.visibleAt.contains(it.key())) {
            delete *it;
            it = m_items.erase(it);
        } else {
            ++it;
        }
    }
    applyExpansion(selectionChanged);
    m_rebuilding = false;
}

RowLook NativeOutline::Coordinator::describe(const HolletNode &node) const
{
    RowLook look;
    RowLook::Detail detail;
    const bool attachment = isKind(node, u"attachment");
    const bool detached = Text::same(node.status, QStringLiteral("detached"));
    const bool away = detached || Text::same(node.status, QStringLiteral("archived"));
    const bool missing = Text::same(node.status, QStringLiteral("missing"));
    if (Text::same(node.status, QStringLiteral("failed")) || missing) {
        detail.iconSymbol = QStringLiteral("exclamationmark.triangle");
        detail.iconDescription = node.status;
        look.warning = true;
    } else if (attachment) {
        detail.iconSymbol = symbol(node);
        detail.iconDescription =
            away ? QStringLiteral("Detached source folder") : QStringLiteral("Connected folder");
    }
    look.text =
        attachment && detached ? node.title + QStringLiteral(" · Detached") : shownTitle(node);
    if (missing)
        detail.toolTip = QStringLiteral("Original unavailable. Retained text can still be opened.");
    else if (attachment)
        detail.toolTip =
            away ? QStringLiteral("Detached source folder")
                 : QStringLiteral("Attached folder · structure follows the file manager");
    else if (!node.error.isEmpty())
        detail.toolTip = node.error;
    if (!detail.toolTip.isEmpty() || !detail.iconSymbol.isEmpty())
        look.detail = std::make_unique<const RowLook::Detail>(std::move(detail));
    look.editable = liveOfKind(node, {u"page", u"note"});
    return look;
}

QString NativeOutline::Coordinator::shownTitle(const HolletNode &node) const
{
    const auto draft = m_model->titleDrafts().constFind(node.id);
    return draft != m_model->titleDrafts().constEnd() ? *draft : node.title;
}

TreeItem *NativeOutline::Coordinator::makeItem(const HolletNode &node, TreeItem *parent,
                                               const Wanted &w)
{
    TreeItem *item = freshItem(node, parent);
    const QString &key = item->key;
    for (const HolletNode *child : w.childrenOf(key)) {
        if (w.placedUnder.value(OutlineIndex::key(child->id)) == key)
            item->children.append(makeItem(*child, item, w));
    }
    renumber(item->children);
    return item;
}

TreeItem *NativeOutline::Coordinator::freshItem(const HolletNode &node, TreeItem *parent)
{
    const QString key = OutlineIndex::key(node.id);
    TreeItem *&slot = m_items[key];
    if (!slot)
        slot = new TreeItem;
    TreeItem *item = slot;
    item->key = key;
    place(item, node);
    item->parent = parent;
    item->children.clear();
    item->pending = false;
    item->look = describe(node);
    markDrafted(item, m_model->titleDrafts().contains(node.id));
    return item;
}

void NativeOutline::Coordinator::place(TreeItem *item, const HolletNode &node) const
{
    // A node from elsewhere is found by its id when read.
    const HolletNode *begin = m_renderedNodes.constData();
    const std::less<const HolletNode *> before;
    item->at =
        !before(&node, begin) && before(&node, begin + m_renderedNodes.size()) ? &node - begin : -1;
}

namespace {

// Whether a node of a list is the one an item of this key shows.
bool hasKey(const HolletNode &node, const QString &key)
{
    return node.id == key || OutlineIndex::key(node.id) == key;
}

} // namespace

const HolletNode &NativeOutline::Coordinator::nodeOf(const TreeItem *item) const
{
    if (item->at >= 0 && item->at < m_renderedNodes.size()) {
        const HolletNode &node = m_renderedNodes.at(item->at);
        if (hasKey(node, item->key))
            return node;
    }
    // Its place moved: nodes before it left the list, or the list came in another order.
    item->at = -1;
    if (const auto index = m_renderedIndex.lock(); index && index->covers(m_renderedNodes)) {
        if (const HolletNode *node = index->node(item->key))
            item->at = node - m_renderedNodes.constData();
    } else {
        if (m_placeOfList != m_renderedNodes.constData()) {
            m_placeOf.clear();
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

const HolletNode *NativeOutline::Coordinator::shownBefore(const TreeItem *item) const
{
    if (item->at < 0 || item->at >= m_replacedNodes.size())
        return nullptr;
    const HolletNode &node = m_replacedNodes.at(item->at);
    return hasKey(node, item->key) ? &node : nullptr;
}

void NativeOutline::Coordinator::markDrafted(TreeItem *item, bool drafted)
{
    item->drafted = drafted;
    m_anyDrafted = m_anyDrafted || drafted;
}

void NativeOutline::Coordinator::renumber(QList<TreeItem *> &list)
{
    for (int i = 0; i < list.size(); ++i)
        list[i]->row = i;
}

void NativeOutline::Coordinator::dropItem(TreeItem *item)
{
    // The item and its branch lose their rows; items of nodes still visible are reused.
    item->row = -1;
    item->parent = nullptr;
    item->pending = false;
    m_viewExpanded.remove(item->key);
    for (TreeItem *child : std::as_const(item->children))
        dropItem(child);
    item->children.clear();
}

void NativeOutline::Coordinator::resetTree(const Wanted &w)
{
    beginResetModel();
    m_lazyIndex.reset();
    m_unfilled.clear();
    m_fillTimer->stop();
    for (TreeItem *item : std::as_const(m_items)) {
        item->row = -1;
        item->parent = nullptr;
        item->children.clear();
        item->pending = false;
    }
    m_roots.clear();
    m_viewExpanded.clear();
    for (const HolletNode *node : w.roots) {
        if (w.placedUnder.value(OutlineIndex::key(node->id)) == QString())
            m_roots.append(makeItem(*node, nullptr, w));
    }
    renumber(m_roots);
    endResetModel();
}

void NativeOutline::Coordinator::resetLazily(std::shared_ptr<const OutlineIndex> index)
{
    beginResetModel();
    m_unfilled.clear();
    // No item of the tree before is kept: the new one makes its items as it needs them.
    qDeleteAll(m_items);
    m_items.clear();
    m_roots.clear();
    m_viewExpanded.clear();
    m_lazyIndex = std::move(index);
    QList<const HolletNode *> roots = m_lazyIndex->childNodes(std::nullopt);
    OutlineIndex::sort(roots, std::nullopt);
    m_roots.reserve(roots.size());
    for (const HolletNode *node : std::as_const(roots))
        m_roots.append(lazyItem(*node, nullptr));
    renumber(m_roots);
    m_rowlessFrom = 0;
    endResetModel();
    if (!m_fillHeld)
        m_fillTimer->start();
}

TreeItem *NativeOutline::Coordinator::lazyItem(const HolletNode &node, TreeItem *parent)
{
    TreeItem *item = freshItem(node, parent);
    if (m_lazyIndex->hasChildren(node.id)) {
        item->pending = true;
        m_unfilled.append(item);
    }
    return item;
}

void NativeOutline::Coordinator::fill(TreeItem *item)
{
    if (!item->pending)
        return;
    item->pending = false;
    QList<const HolletNode *> children = m_lazyIndex->childNodes(nodeOf(item).id);
    OutlineIndex::sort(children, sortOf(nodeOf(item), *m_lazyIndex));
    item->children.reserve(children.size());
    for (const HolletNode *child : std::as_const(children))
        item->children.append(lazyItem(*child, item));
    renumber(item->children);
}

TreeItem *NativeOutline::Coordinator::itemMade(const QString &id)
{
    const QString key = OutlineIndex::key(id);
    if (TreeItem *found = m_items.value(key, nullptr); found || !m_lazyIndex)
        return found;
    const HolletNode *node = shownNode(*m_lazyIndex, id);
    if (!node)
        return nullptr;
    // A node whose parents lead to the top has a row: its ancestors' branches are made from the
    // top down. Any other shown node (under a missing or deleted parent, or in a cycle) has an
    // item without a row.
    QList<const HolletNode *> ancestors; // nearest first
    bool top = true;
    for (const HolletNode *at = node; at->parent_id;) {
        at = shownNode(*m_lazyIndex, *at->parent_id);
        if (!at || ancestors.size() > m_renderedNodes.size()) {
            top = false;
            break;
        }
        ancestors.append(at);
    }
    if (top) {
        for (qsizetype i = ancestors.size() - 1; i >= 0; --i) {
            if (TreeItem *ancestor = m_items.value(OutlineIndex::key(ancestors.at(i)->id), nullptr))
                fill(ancestor);
        }
        return m_items.value(key, nullptr);
    }
    auto *item = new TreeItem;
    item->key = key;
    place(item, *node);
    item->look = describe(*node);
    m_items.insert(key, item);
    return item;
}

void NativeOutline::Coordinator::holdIdleFill(bool held)
{
    m_fillHeld = held;
    if (held)
        m_fillTimer->stop();
    else if (m_lazyIndex)
        m_fillTimer->start();
}

void NativeOutline::Coordinator::fillSome()
{
    // Slices short enough that the window answers between them.
    constexpr qint64 sliceNs = 4'000'000;
    QElapsedTimer slice;
    slice.start();
    while (m_lazyIndex && slice.nsecsElapsed() < sliceNs) {
        if (!m_unfilled.isEmpty()) {
            for (int i = 0; i < 64 && !m_unfilled.isEmpty(); ++i)
                fill(m_unfilled.takeLast());
            continue;
        }
        // Once every row has its item, the shown nodes without a row get theirs.
        const qsizetype end = std::min(m_rowlessFrom + 1024, m_renderedNodes.size());
        for (; m_rowlessFrom < end; ++m_rowlessFrom) {
            const HolletNode &node = m_renderedNodes.at(m_rowlessFrom);
            if (!isKind(node, u"note") && !node.isDeleted())
                itemMade(node.id);
        }
        if (m_rowlessFrom == m_renderedNodes.size()) {
            m_lazyIndex.reset();
            m_fillTimer->stop();
        }
    }
}

void NativeOutline::Coordinator::completeTree()
{
    while (!m_unfilled.isEmpty())
        fill(m_unfilled.takeLast());
    if (m_lazyIndex) {
        for (; m_rowlessFrom < m_renderedNodes.size(); ++m_rowlessFrom) {
            const HolletNode &node = m_renderedNodes.at(m_rowlessFrom);
            if (!isKind(node, u"note") && !node.isDeleted())
                itemMade(node.id);
        }
    }
    m_lazyIndex.reset();
    m_fillTimer->stop();
}

void NativeOutline::Coordinator::syncTree(const Wanted &w)
{
    // First every row whose place is gone or elsewhere leaves, with its branch.
    std::function<void(TreeItem *, QList<TreeItem *> &)> prune = [&](TreeItem *parent,
                                                                     QList<TreeItem *> &list) {
        const QString parentKey = parent ? parent->key : QString();
        for (int i = int(list.size()) - 1; i >= 0; --i) {
            TreeItem *child = list.at(i);
            const auto place = w.placedUnder.constFind(child->key);
            if (place == w.placedUnder.constEnd() || *place != parentKey) {
                beginRemoveRows(indexFor(parent), i, i);
                list.removeAt(i);
                dropItem(child);
                renumber(list);
                endRemoveRows();
            } else {
                prune(child, child->children);
            }
        }
    };
    prune(nullptr, m_roots);
    syncChildren(nullptr, w.roots, w);
}

void NativeOutline::Coordinator::syncChildren(TreeItem *parent,
                                              const QList<const HolletNode *> &nodes,
                                              const Wanted &w)
{
    QList<TreeItem *> &list = parent ? parent->children : m_roots;
    const QString parentKey = parent ? parent->key : QString();
    const QModelIndex parentIndex = indexFor(parent);
    const TextMap &drafts = m_model->titleDrafts();
    int at = 0;
    for (const HolletNode *node : nodes) {
        const QString key = OutlineIndex::key(node->id);
        if (w.placedUnder.value(key, QStringLiteral("\n")) != parentKey)
            continue;
        if (at >= list.size() || list.at(at)->key != key) {
            int from = -1;
            for (int j = at + 1; j < list.size(); ++j) {
                if (list.at(j)->key == key) {
                    from = j;
                    break;
                }
            }
            if (from < 0) {
                TreeItem *item = makeItem(*node, parent, w);
                beginInsertRows(parentIndex, at, at);
                list.insert(at, item);
                renumber(list);
                endInsertRows();
                ++at;
                continue;
            }
            beginMoveRows(parentIndex, from, from, parentIndex, at);
            list.move(from, at);
            renumber(list);
            endMoveRows();
        }
        TreeItem *item = list.at(at);
        const bool drafted = drafts.contains(node->id);
        const HolletNode *before = shownBefore(item);
        place(item, *node);
        if (drafted || item->drafted || !before || !readsSame(*before, *node)) {
            markDrafted(item, drafted);
            RowLook look = describe(*node);
            if (!(look == item->look)) {
                item->look = std::move(look);
                const QModelIndex index = createIndex(item->row, 0, item);
                emit dataChanged(index, index);
            }
        }
        const bool hadChildren = !item->children.isEmpty();
        syncChildren(item, w.childrenOf(key), w);
        if (hadChildren != !item->children.isEmpty()) {
            const QModelIndex index = createIndex(item->row, 0, item);
            emit dataChanged(index, index); // the expand arrow comes or goes
        }
        ++at;
    }
}

QStringList NativeOutline::Coordinator::storedExpansion() const
{
    return m_settings->value(expansionKey()).toStringList();
}

void NativeOutline::Coordinator::applyExpansion(bool selectionChanged)
{
    QStringList stored = storedExpansion();
    const qsizetype storedBefore = stored.size();
    QSet<QString> set;
    for (const QString &id : std::as_const(stored))
        set.insert(OutlineIndex::key(id));
    if (selectionChanged && m_model->selection()) {
        const TreeItem *selected = item(*m_model->selection());
        std::optional<QString> id = selected ? nodeOf(selected).parent_id : std::nullopt;
        QSet<QString> seen;
        while (id) {
            const TreeItem *ancestor = item(*id);
            const QString key = OutlineIndex::key(*id);
            if (!ancestor || seen.contains(key))
                break;
            seen.insert(key);
            if (!set.contains(key)) {
                set.insert(key);
                stored.append(*id);
            }
            id = nodeOf(ancestor).parent_id;
        }
    }
    // Written only when it changed: each write saves the settings file and waits for the disk on
    // this thread, after every refresh of the outline.
    if (m_model->historyMode() == outlineMode &&
        (stored.size() != storedBefore || !m_settings->contains(expansionKey())))
        m_settings->setValue(expansionKey(), stored);

    // Expanded: the rows in the set whose ancestors are expanded too; every other row collapsed.
    QSet<QString> expand;
    QList<TreeItem *> walk = m_roots;
    while (!walk.isEmpty()) {
        TreeItem *item = walk.takeLast();
        const QString &key = item->key;
        if (!set.contains(key))
            continue;
        fill(item);
        if (item->children.isEmpty())
            continue;
        expand.insert(key);
        walk.append(item->children);
    }
    const QSet<QString> shown = m_viewExpanded;
    for (const QString &key : shown) {
        if (expand.contains(key))
            continue;
        const TreeItem *item = m_items.value(key);
        if (item && item->row >= 0)
            m_outline->collapse(indexFor(item));
        m_viewExpanded.remove(key);
    }
    for (const QString &key : std::as_const(expand)) {
        const TreeItem *item = m_items.value(key);
        const QModelIndex index = indexFor(item);
        if (!m_outline->isExpanded(index))
            m_outline->expand(index);
        m_viewExpanded.insert(key);
    }
}

void NativeOutline::Coordinator::syncSelection(bool selectionChanged)
{
    QItemSelectionModel *selection = m_outline->selectionModel();
    if (m_model->destination() != documentPane) {
        m_rebuilding = true;
        selection->clearSelection();
        m_rebuilding = false;
        return;
    }
    const std::optional<QString> selectedID = m_model->selection();
    const TreeItem *selected = selectedID ? item(*selectedID) : nullptr;
    if (!selected)
        return;
    if (selectionChanged) {
        QList<const TreeItem *> ancestors;
        QSet<QString> seen;
        for (std::optional<QString> id = nodeOf(selected).parent_id; id;) {
            const TreeItem *ancestor = item(*id);
            if (!ancestor || seen.contains(OutlineIndex::key(*id)))
                break;
            seen.insert(OutlineIndex::key(*id));
            ancestors.prepend(ancestor);
            id = nodeOf(ancestor).parent_id;
        }
        // Not flagged: in the outline these expansions are remembered like the user's.
        for (const TreeItem *ancestor : std::as_const(ancestors)) {
            if (ancestor->row >= 0 && !m_outline->isExpanded(indexFor(ancestor)))
                m_outline->expand(indexFor(ancestor));
        }
    }
    if (selected->row < 0)
        return;
    QSet<QString> wantedIDs = m_model->selectedIDs();
    if (wantedIDs.isEmpty())
        wantedIDs.insert(*selectedID);
    QItemSelection wantedRows;
    QSet<QModelIndex> wantedSet;
    for (const QString &id : std::as_const(wantedIDs)) {
        const TreeItem *wantedItem = item(id);
        if (!wantedItem || wantedItem->row < 0)
            continue;
        const QModelIndex index = indexFor(wantedItem);
        wantedRows.select(index, index);
        wantedSet.insert(index);
    }
    const QModelIndexList current = selection->selectedRows();
    const QSet<QModelIndex> currentSet(current.begin(), current.end());
    if (currentSet != wantedSet) {
        m_rebuilding = true;
        selection->select(wantedRows,
                          QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        selection->setCurrentIndex(indexFor(selected), QItemSelectionModel::NoUpdate);
        m_rebuilding = false;
    }
    if (selectionChanged)
        m_outline->scrollTo(indexFor(selected));
}

void NativeOutline::Coordinator::scheduleTitleFocus()
{
    const std::optional<QString> id = m_model->titleToFocus();
    if (!id || !item(*id))
        return;
    const QPointer<Coordinator> self(this);
    const QString wanted = *id;
    QTimer::singleShot(0, this, [self, wanted] {
        if (self)
            self->focusTitle(wanted);
    });
}

void NativeOutline::Coordinator::focusTitle(const QString &id)
{
    if (!m_model->titleToFocus() || !Text::same(*m_model->titleToFocus(), id) || !m_outline)
        return;
    m_model->setTitleToFocus(std::nullopt);
    const TreeItem *target = item(id);
    if (!target || target->row < 0 || !target->look.editable)
        return;
    const QModelIndex index = indexFor(target);
    // A row under a collapsed one has no place on screen to edit.
    for (QModelIndex up = index.parent(); up.isValid(); up = up.parent()) {
        if (!m_outline->isExpanded(up))
            return;
    }
    m_outline->scrollTo(index);
    m_outline->setFocus();
    m_outline->edit(index);
    TitleField *field = m_editingField;
    if (field) {
        field->setFocus();
        field->selectAll();
        if (m_titleSelectionToRestore) {
            const int length = int(field->text().size());
            const int start = std::min(m_titleSelectionToRestore->first, length);
            const int count = std::min(m_titleSelectionToRestore->second, length - start);
            if (count > 0)
                field->setSelection(start, count);
            else
                field->setCursorPosition(start);
        }
    }
    m_titleSelectionToRestore.reset();
}

// --- Selection, clicks, expansion memory ----------------------------------------------------

void NativeOutline::Coordinator::selectionChangedByUser()
{
    if (m_rebuilding || !m_outline)
        return;
    QItemSelectionModel *selection = m_outline->selectionModel();
    const QModelIndexList rows = selection->selectedRows();
    QModelIndex latest = selection->currentIndex();
    if (!latest.isValid() || !selection->isSelected(latest))
        latest = rows.isEmpty() ? QModelIndex() : rows.last();
    const TreeItem *picked = itemAt(latest);
    if (!picked)
        return; // an emptied selection leaves the model alone
    TextSet ids;
    for (const QModelIndex &row : rows) {
        if (const TreeItem *selected = itemAt(row))
            ids.insert(nodeOf(selected).id);
    }
    if (m_model->selection() && Text::same(*m_model->selection(), nodeOf(picked).id) &&
        m_model->destination() == documentPane) {
        m_model->setSelectedIDs(ids);
        return;
    }
    m_model->select(nodeOf(picked).id, ids, false);
}

void NativeOutline::Coordinator::activateSelectedRow(const QModelIndex &index)
{
    if (m_model->destination() == documentPane)
        return;
    if (const TreeItem *clicked = itemAt(index))
        m_model->select(nodeOf(clicked).id, std::nullopt, false);
}

void NativeOutline::Coordinator::keepSelectedRow(const QModelIndex &index)
{
    if (const TreeItem *clicked = itemAt(index))
        m_model->select(nodeOf(clicked).id, std::nullopt, true);
}

void NativeOutline::Coordinator::rememberExpansion(const QModelIndex &index, bool expanded)
{
    if (m_rebuilding || m_model->historyMode() != outlineMode)
        return;
    const TreeItem *changed = itemAt(index);
    if (!changed)
        return;
    QStringList stored = storedExpansion();
    stored.removeIf([&](const QString &id) { return Text::same(id, nodeOf(changed).id); });
    if (expanded)
        stored.append(nodeOf(changed).id);
    m_settings->setValue(expansionKey(), stored);
}

// --- Keys, title editing, context menu -------------------------------------------------------

void NativeOutline::Coordinator::perform(const QString &command)
{
    if (command == QStringLiteral("trash") && m_outline) {
        const QModelIndexList rows = m_outline->selectionModel()->selectedRows();
        QModelIndex latest = m_outline->selectionModel()->currentIndex();
        if (!latest.isValid() || !m_outline->selectionModel()->isSelected(latest))
            latest = rows.isEmpty() ? QModelIndex() : rows.last();
        if (const TreeItem *selected = itemAt(latest)) {
            trashTask(m_model, m_model->holletID(), nodeOf(selected));
            return;
        }
    }
    outlineActionTask(m_model, command);
}

void NativeOutline::Coordinator::beginEditing(TitleField *field)
{
    m_editingField = field;
}

void NativeOutline::Coordinator::titleEdited(TitleField *field)
{
    m_model->keepTab(field->itemID, std::nullopt);
    TextMap drafts = m_model->titleDrafts();
    drafts.insert(field->itemID, field->text());
    m_model->setTitleDrafts(std::move(drafts));
}

void NativeOutline::Coordinator::editingEnded(QWidget *editor)
{
    auto *field = qobject_cast<TitleField *>(editor);
    if (editor == m_editingField)
        m_editingField.clear();
    if (!m_handlingCommand && field)
        m_model->rename(field->itemID, field->text());
    // Changes that arrived while the title was typed are shown now.
    scheduleUpdate();
}

void NativeOutline::Coordinator::endEditingFromCommand(TitleField *field)
{
    m_handlingCommand = true;
    if (m_outline) {
        m_outline->endEditing(field);
        m_outline->setFocus();
    }
    m_handlingCommand = false;
}

namespace {

QCoro::Task<> titleCommandTask(QPointer<NativeOutline::Coordinator> coordinator,
                               QPointer<HolletModel> model, QString command, QString id,
                               QString text, std::optional<QString> hollet,
                               std::function<void()> restore)
{
    if (!model)
        co_return;
    if (command == QStringLiteral("indent") || command == QStringLiteral("outdent")) {
        co_await model->outlineAction(command, id);
        if (!model || !coordinator || !sameWorkspace(model->holletID(), hollet) ||
            !model->selection() || !Text::same(*model->selection(), id))
            co_return;
        restore();
        model->setTitleToFocus(id);
        co_return;
    }
    const bool renamed = co_await model->rename(id, text);
    if (!renamed || !model)
        co_return;
    co_await model->outlineAction(command, id);
}

} // namespace

bool NativeOutline::Coordinator::titleCommand(TitleField *field, QKeyEvent *event)
{
    QString command;
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        command = event->modifiers().testFlag(Qt::AltModifier) ? QStringLiteral("child")
                                                               : QStringLiteral("sibling");
        break;
    case Qt::Key_Tab:
        command = event->modifiers().testFlag(Qt::ShiftModifier) ? QStringLiteral("outdent")
                                                                 : QStringLiteral("indent");
        break;
    case Qt::Key_Backtab:
        command = QStringLiteral("outdent");
        break;
    case Qt::Key_Escape: {
        TextMap drafts = m_model->titleDrafts();
        if (drafts.remove(field->itemID) > 0)
            m_model->setTitleDrafts(std::move(drafts));
        if (const TreeItem *shown = item(field->itemID))
            field->setText(nodeOf(shown).title);
        endEditingFromCommand(field);
        return true;
    }
    default:
        return false;
    }
    const QString id = field->itemID;
    const QString text = field->text();
    const std::pair<int, int> range =
        field->hasSelectedText()
            ? std::pair{field->selectionStart(), int(field->selectedText().size())}
            : std::pair{field->cursorPosition(), 0};
    const std::optional<QString> hollet = m_model->holletID();
    if (command == QStringLiteral("indent") || command == QStringLiteral("outdent")) {
        TextMap drafts = m_model->titleDrafts();
        drafts.insert(id, text);
        m_model->setTitleDrafts(std::move(drafts));
    }
    endEditingFromCommand(field);
    const QPointer<Coordinator> self(this);
    titleCommandTask(self, m_model, command, id, text, hollet, [self, range] {
        if (self)
            self->m_titleSelectionToRestore = range;
    });
    return true;
}

void NativeOutline::Coordinator::showMenu(const QPoint &position)
{
    if (!m_outline)
        return;
    auto *menu = new QMenu(m_outline);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    fillMenu(menu, m_outline->indexAt(position));
    if (menu->isEmpty()) {
        delete menu;
        return;
    }
    m_menu = menu;
    menu->popup(m_outline->viewport()->mapToGlobal(position));
}

void NativeOutline::Coordinator::fillMenu(QMenu *menu, const QModelIndex &clicked)
{
    menu->clear();
    if (!m_outline)
        return;
    QModelIndex row = clicked;
    if (!row.isValid()) {
        const QModelIndex current = m_outline->selectionModel()->currentIndex();
        if (current.isValid() && m_outline->selectionModel()->isSelected(current))
            row = current;
    }
    const TreeItem *target = itemAt(row);
    if (!target)
        return;
    const HolletNode &node = nodeOf(target);
    using Entry = std::pair<const char *, const char *>;
    QList<Entry> entries;
    const bool attachment = isKind(node, u"attachment");
    const bool detached = Text::same(node.status, QStringLiteral("detached"));
    const bool archived = Text::same(node.status, QStringLiteral("archived"));
    const auto folderAway = [&] {
        const std::optional<HolletNode> folder = m_model->attachment(node);
        return folder && isKind(*folder, u"attachment") &&
               (Text::same(folder->status, QStringLiteral("detached")) ||
                Text::same(folder->status, QStringLiteral("archived")));
    };
    if (node.isDeleted()) {
        entries = {{"Restore", "restore"}};
    } else if (isKind(node, u"page") || isKind(node, u"note")) {
        entries = {{"Add child", "child"},       {"Add sibling", "sibling"},
                   {"Indent", "indent"},         {"Outdent", "outdent"},
                   {"Focus on branch", "focus"}, {"Move to Trash", "trash"}};
    } else if (attachment && detached) {
        entries = {{"Reconnect folder…", "reconnect"},
                   {"Hide detached reminder", "archive"},
                   {"Move to Trash", "trash"}};
    } else if (attachment && archived) {
        entries = {{"Reconnect folder…", "reconnect"}, {"Move to Trash", "trash"}};
    } else if (attachment) {
        entries = {{"Refresh folder", "refresh"}, {"Pause", "pause"},
                   {"Resume", "resume"},          {"Reveal in File Manager", "reveal"},
                   {"Detach folder", "detach"},   {"Move to Trash", "trash"}};
    } else if (folderAway()) {
        entries = {};
    } else if (isKind(node, u"source")) {
        entries = {{"Reveal in File Manager", "reveal"},
                   {"Retry extraction", "retry"},
                   {"Retry with OCR", "ocr"}};
    } else {
        entries = {{"Reveal in File Manager", "reveal"}};
    }
    entries.append(Entry{"Copy Link", "copyLink"});
    for (const auto &[label, action] : entries) {
        QAction *item = menu->addAction(QString::fromUtf8(label));
        item->setData(QStringList{node.id, QString::fromLatin1(action)});
    }
    connect(menu, &QMenu::triggered, this,
            [this](QAction *action) { menuAction(action->data().toStringList()); });
}

void NativeOutline::Coordinator::menuAction(const QStringList &data)
{
    if (data.size() != 2)
        return;
    const TreeItem *chosen = item(data.at(0));
    if (!chosen || !m_model->holletID())
        return;
    const HolletNode node = nodeOf(chosen);
    const QString action = data.at(1);
    const QString hollet = *m_model->holletID();
    if (action == QStringLiteral("copyLink")) {
        QGuiApplication::clipboard()->setText(HolletLink::markdown(node.title, hollet, node.id));
        return;
    }
    std::optional<QCoro::Task<>> selection;
    const bool keepsSelection =
        (action == QStringLiteral("indent") || action == QStringLiteral("outdent")) &&
        std::any_of(m_model->selectedIDs().begin(), m_model->selectedIDs().end(),
                    [&](const QString &id) { return Text::same(id, node.id); });
    if (!keepsSelection)
        selection.emplace(m_model->select(node.id, std::nullopt, false));
    menuTask(m_model, std::move(selection), hollet, node, action);
}

// --- Item model ------------------------------------------------------------------------------

const TreeItem *NativeOutline::Coordinator::item(const QString &id) const
{
    // (A tree still being made makes the item asked for.)
    return const_cast<Coordinator *>(this)->itemMade(id);
}

TreeItem *NativeOutline::Coordinator::itemAt(const QModelIndex &index) const
{
    if (!index.isValid() || index.model() != this)
        return nullptr;
    return static_cast<TreeItem *>(index.internalPointer());
}

QModelIndex NativeOutline::Coordinator::indexFor(const TreeItem *item) const
{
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
    if (m_model->historyMode() != outlineMode || !m_model->holletID())
        return nullptr;
    QList<OutlineDrag> drags;
    QSet<const TreeItem *> seen;
    for (const QModelIndex &index : indexes) {
        const TreeItem *item = itemAt(index);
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

std::optional<OutlineGroupDrop>
NativeOutline::Coordinator::drop(const QMimeData *data, const QModelIndex &parent, int row) const
{
    if (!data || !data->hasFormat(dragType))
        return std::nullopt;
    const std::optional<QList<OutlineDrag>> drags = OutlineDrag::decodeList(data->data(dragType));
    if (!drags)
        return std::nullopt;
    const TreeItem *target = itemAt(parent);
    if (parent.isValid() && !target)
        return std::nullopt;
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
    const QString hollet = *m_model->holletID();
    TextSet ids;
    for (const HolletNode &node : resolved->nodes)
        ids.insert(node.id);
    const std::optional<QString> first = resolved->nodes.isEmpty()
                                             ? std::nullopt
                                             : std::optional<QString>(resolved->nodes.first().id);
    QCoro::Task<> selection = m_model->select(first, ids, false);
    dropTask(m_model, std::move(selection), hollet, std::move(*resolved));
    return true;
}

// --- TitleDelegate ---------------------------------------------------------------------------

QWidget *TitleDelegate::createEditor(QWidget *parent, const QStyleOptionViewItem &,
                                     const QModelIndex &index) const
{
    auto *field = new TitleField(parent);
    field->setFrame(false);
    field->itemID = index.data(NativeOutline::Coordinator::idRole).toString();
    field->setAccessibleName(index.data(Qt::DisplayRole).toString());
    const QPointer<HolletModel> model = m_coordinator->model();
    field->keepOpen = [model](const QString &id) {
        if (model)
            model->keepTab(id, std::nullopt);
    };
    const QPointer<NativeOutline::Coordinator> coordinator = m_coordinator;
    connect(field, &QLineEdit::textEdited, field, [coordinator, field] {
        if (coordinator)
            coordinator->titleEdited(field);
    });
    m_coordinator->beginEditing(field);
    return field;
}

void TitleDelegate::setEditorData(QWidget *editor, const QModelIndex &index) const
{
    auto *field = qobject_cast<TitleField *>(editor);
    // Only when the editor opens: later item changes never overwrite what is typed.
    if (!field || field->property("filled").toBool())
        return;
    field->setProperty("filled", true);
    if (const TreeItem *item =
            m_coordinator->item(index.data(NativeOutline::Coordinator::idRole).toString()))
        field->setText(m_coordinator->shownTitle(m_coordinator->nodeOf(item)));
}

QSize TitleDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    size.setHeight(31);
    return size;
}

bool TitleDelegate::eventFilter(QObject *object, QEvent *event)
{
    auto *field = qobject_cast<TitleField *>(object);
    if (!field)
        return QStyledItemDelegate::eventFilter(object, event);
    if (event->type() == QEvent::InputMethod) {
        field->composing = !static_cast<QInputMethodEvent *>(event)->preeditString().isEmpty();
        return false;
    }
    if (event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride) {
        auto *key = static_cast<QKeyEvent *>(event);
        if (field->composing)
            return false;
        switch (key->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Tab:
        case Qt::Key_Backtab:
        case Qt::Key_Escape:
            if (event->type() == QEvent::ShortcutOverride) {
                event->accept();
                return true;
            }
            return m_coordinator->titleCommand(field, key);
        default:
            break;
        }
    }
    return QStyledItemDelegate::eventFilter(object, event);
}
