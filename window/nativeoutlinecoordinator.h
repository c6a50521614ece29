#pragma once

#include "core/snapshot.h"
#include "model/outlineindex.h"
#include "window/nativeoutline.h"
#include "window/outlinedrop.h"
#include "window/titledelegate.h"

#include <QAbstractItemModel>
#include <QHash>
#include <QMenu>
#include <QPointer>
#include <QSet>

#include <memory>
#include <optional>

class HolletModel;
class QSettings;
class QTimer;

// What one row shows.
struct RowLook
{
    // What few rows have, kept apart so that a large workspace's plain rows stay small.
    struct Detail
    {
        QString toolTip;
        QString iconSymbol; // empty: no icon
        QString iconDescription;

        friend bool operator==(const Detail &, const Detail &) = default;
    };

    QString text;                         // the title, its draft or " · Detached"
    std::unique_ptr<const Detail> detail; // none: no icon, and the node's title as tool tip
    bool warning = false;                 // the icon is the orange warning, else the blue folder
    bool editable = false;

    friend bool operator==(const RowLook &a, const RowLook &b)
    {
        return a.text == b.text && a.warning == b.warning && a.editable == b.editable &&
               (a.detail && b.detail ? *a.detail == *b.detail : !a.detail && !b.detail);
    }
};

// One node of the tree, with what its row shows. The node itself stays in the list the tree was
// drawn from (Coordinator::nodeOf): a copy for each of a large workspace's nodes would cost as
// much as the list again.
struct TreeItem
{
    QString key; // the node id as items are keyed
    // The node's place in the list drawn; checked against key when read, as places shift when
    // nodes come or go before it in a list applied in place.
    mutable qsizetype at = -1;
    TreeItem *parent = nullptr; // none: a root
    QList<TreeItem *> children;
    int row = -1; // among its parent's children (or the roots); −1 without a row
    RowLook look;
    bool drafted = false; // the row showed a title draft
    bool pending = false; // it has children whose items are not made yet
};

// The item model behind the view: builds the tree from the model's snapshot and changes it in
// place, keeps selection and expansion in step, edits titles, fills the context menu and
// resolves drops.
class NativeOutline::Coordinator : public QAbstractItemModel
{
    Q_OBJECT
public:
    static inline const QString dragType = QStringLiteral("app.ondrel.hollet.outline-item");
    static constexpr int idRole = Qt::UserRole + 1;

    Coordinator(HolletModel *model, QSettings *settings, QObject *parent = nullptr);
    ~Coordinator() override;

    void setOutline(HolletOutlineView *outline);
    HolletModel *model() const { return m_model; }

    // "expanded." and the current workspace id.
    QString expansionKey() const;
    // Brings the tree, selection and title focus in line with the model.
    void update();
    // Runs update once, after the current pass of the event loop.
    void scheduleUpdate();
    // Builds every row anew (a reset) and expands the stored set again, as a first update does;
    // the benchmark compares it with the in-place rebuild.
    void rebuildFromScratch();

    QModelIndex indexOf(const QString &id) const;
    // How often the tree was built from the whole list; a refresh applied in place leaves it.
    quint64 treeBuilds() const { return m_treeBuilds; }
    // The item of a visible node, with or without a row.
    const TreeItem *item(const QString &id) const;
    // The node an item shows, as the list drawn last has it.
    const HolletNode &nodeOf(const TreeItem *item) const;
    const QList<TreeItem *> &roots() const { return m_roots; }
    // Whether every item of the tree is made: a first build makes the rest as they are needed
    // and while the window is idle, unless that is held (as tests hold it to reach a tree half
    // made).
    bool treeComplete() const { return !m_lazyIndex; }
    void holdIdleFill(bool held);
    bool isEditingTitle() const { return !m_editingField.isNull(); }
    TitleField *editingField() const { return m_editingField; }

    // Outline commands from keys; "trash" trashes the selected row.
    void perform(const QString &command);

    // The context menu for a row (the clicked one, else the selected one); empty for no row.
    void fillMenu(QMenu *menu, const QModelIndex &clicked);
    void menuAction(const QStringList &data);
    // The menu opened last, while it is open.
    QMenu *contextMenu() const { return m_menu; }

    // Title editing, from the delegate.
    void beginEditing(TitleField *field);
    void titleEdited(TitleField *field);
    // Tab, Backtab, Return or Escape typed in a title; false to leave the key to the field.
    bool titleCommand(TitleField *field, QKeyEvent *event);
    void editingEnded(QWidget *editor);
    QString shownTitle(const HolletNode &node) const;

    // QAbstractItemModel
    QModelIndex index(int row, int column, const QModelIndex &parent = {}) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    bool hasChildren(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    QStringList mimeTypes() const override;
    QMimeData *mimeData(const QModelIndexList &indexes) const override;
    Qt::DropActions supportedDragActions() const override;
    Qt::DropActions supportedDropActions() const override;
    bool canDropMimeData(const QMimeData *data, Qt::DropAction action, int row, int column,
                         const QModelIndex &parent) const override;
    bool dropMimeData(const QMimeData *data, Qt::DropAction action, int row, int column,
                      const QModelIndex &parent) override;

private:
    struct Wanted; // the tree a snapshot asks for
    Wanted wanted(QList<HolletNode> nodes, QString scope) const;
    void rebuild(const Wanted &w, bool selectionChanged);
    // Applies a node list to the items in place, in one walk that also finds that nothing
    // changed; Reshaped when the tree must be built again.
    // With the model's index of the list and the nodes it changed, added or removed since the
    // list drawn before (found off the window's thread), only those nodes are looked at, and rows
    // that come, go or move are placed in the branches they leave and join.
    // Same: nothing a row shows or reads changed, and the changes were listed: the list is
    // taken as the one drawn, so that the next list's changes, listed against it, apply too.
    // Redrawn: rows were drawn again where they are; none came, went or moved, so the expansion
    // stays as it is.
    enum class InPlace { Unchanged, Same, Redrawn, Updated, Reshaped };
    InPlace updateInPlace(const QList<HolletNode> &nodes, const OutlineIndex *index = nullptr,
                          const QList<OutlineIndex::Change> *changes = nullptr);
    void resetTree(const Wanted &w);
    // A workspace's first tree is built from the index of its list, a branch at a time: the top
    // level, the expanded branches and the selection's ancestors at once, every other branch
    // when the view or a caller first needs it, else in short slices while the window is idle.
    // The in-place paths run on a whole tree (completeTree).
    void resetLazily(std::shared_ptr<const OutlineIndex> index);
    TreeItem *lazyItem(const HolletNode &node, TreeItem *parent);
    // Makes the items of a pending item's children (without their own children).
    void fill(TreeItem *item);
    // The item of a node, made (with its ancestors' branches) when the tree has yet to make it.
    TreeItem *itemMade(const QString &id);
    void fillSome();
    void completeTree();
    void syncTree(const Wanted &w);
    // The item of node (its own, or a new one) set up as a row under parent, without children.
    TreeItem *freshItem(const HolletNode &node, TreeItem *parent);
    // Points an item at a node of the list drawn (node is one of its nodes).
    void place(TreeItem *item, const HolletNode &node) const;
    // The node the item showed in the list drawn before, while a new list is applied; none when
    // unknown (a new item, or its place moved).
    const HolletNode *shownBefore(const TreeItem *item) const;
    TreeItem *makeItem(const HolletNode &node, TreeItem *parent, const Wanted &w);
    TreeItem *makeItem(const HolletNode &node, TreeItem *parent, const OutlineIndex &index);
    // The title order of a parent's children, from the list's index; none: by position.
    static std::optional<QString> sortOf(const HolletNode &parent, const OutlineIndex &index);
    void syncChildren(TreeItem *parent, const QList<const HolletNode *> &nodes, const Wanted &w);
    void dropItem(TreeItem *item);
    void renumber(QList<TreeItem *> &list);
    void markDrafted(TreeItem *item, bool drafted);
    RowLook describe(const HolletNode &node) const;
    void applyExpansion(bool selectionChanged);
    void syncSelection(bool selectionChanged);
    void scheduleTitleFocus();
    void focusTitle(const QString &id);
    void selectionChangedByUser();
    void rememberExpansion(const QModelIndex &index, bool expanded);
    void activateSelectedRow(const QModelIndex &index);
    void keepSelectedRow(const QModelIndex &index);
    void showMenu(const QPoint &position);
    void endEditingFromCommand(TitleField *field);
    std::optional<OutlineGroupDrop> drop(const QMimeData *data, const QModelIndex &parent,
                                         int row) const;
    TreeItem *itemAt(const QModelIndex &index) const;
    QModelIndex indexFor(const TreeItem *item) const;
    QStringList storedExpansion() const;

    HolletModel *m_model;
    QSettings *m_settings;
    QPointer<HolletOutlineView> m_outline;
    QList<TreeItem *> m_roots;
    QHash<QString, TreeItem *> m_items; // by id key; owns the items
    // While the first build is still making items: the index it is made from, the items whose
    // children are still to make, and how far the list was walked for nodes without a row.
    std::shared_ptr<const OutlineIndex> m_lazyIndex;
    QList<TreeItem *> m_unfilled;
    qsizetype m_rowlessFrom = 0;
    QTimer *m_fillTimer = nullptr;
    bool m_fillHeld = false;
    bool m_anyDrafted = false;          // some item may show a title draft
    QPointer<TitleField> m_editingField;
    bool m_rebuilding = false;
    bool m_handlingCommand = false;
    // What the tree was built from last: scope and node list; rows change only when these do.
    QString m_renderedScope;
    QList<HolletNode> m_renderedNodes;
    std::weak_ptr<const OutlineIndex> m_renderedIndex; // the model's index of that list, if any
    // The list drawn before, while a list applied in place takes over (released by update).
    QList<HolletNode> m_replacedNodes;
    // The place of each id key in the list drawn, made only when an item's place is stale and
    // no index of the list is at hand.
    mutable QHash<QString, qsizetype> m_placeOf;
    mutable const HolletNode *m_placeOfList = nullptr;
    bool m_built = false;
    quint64 m_treeBuilds = 0;
    QString m_revealedSelectionKey;
    QString m_scope; // workspace, focus root and history mode of the tree built last
    std::optional<std::pair<int, int>> m_titleSelectionToRestore; // start, length (UTF-16)
    QSet<QString> m_viewExpanded; // ids of rows the view shows expanded
    bool m_updatePending = false;
    QPointer<QMenu> m_menu;
    // The last title order of each attached folder's branch, by parent key: the order a list of
    // (id, title) pairs sorted to, reused while the list is the same.
    struct TitleOrder
    {
        QString signature;
        QList<int> order;
    };
    mutable QHash<QString, TitleOrder> m_titleOrders;
};
