/*
 * Shows a workspace's tree as a flat, indented checklist and turns ticks into edits of the host's
 * ConnectionAccess. Data goes one way round: a click changes limited or selectedRoots, edited()
 * tells the host, and reload() rebuilds the rows from those values. The rows are therefore a
 * picture of the host's state and hold nothing of their own. The delegate draws the tree depth
 * that each row carries as data. The picker keeps a plain pointer to the access struct, so the
 * host must keep that struct in place while the picker is in use.
 */
#include "connections/connectionaccesspicker.h"

#include "model/nodesymbol.h"
#include "platform/symbolicons.h"
#include "platform/textstyle.h"

#include <QButtonGroup>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QPainterPath>
#include <QStandardItemModel>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

const QString unavailableTip = QStringLiteral(
    "This selection grants no access while unavailable. Keep it for restoration, or uncheck it to "
    "remove access.");
// Holds the node id of a row, which is how a changed item is traced back to selectedRoots. It sits
// one past depthRole, so the two don't overlap.
constexpr Qt::ItemDataRole idRole = Qt::ItemDataRole(Qt::UserRole + 2);

// Indents each row by its depth; only the rows in view are painted.
class IndentDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // Moves the left edge only, so the right edge stays in line and deep rows get less width.
    // Depth 3 gives 3 * 14 = 42 pixels; depth 15 is capped at 12 and gives 168, which leaves room
    // for the title.
    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override
    {
        QStyleOptionViewItem indented(option);
        const int depth = std::min(index.data(ConnectionAccessPicker::depthRole).toInt(),
                                   ConnectionAccessPicker::deepestIndent);
        indented.rect.adjust(depth * ConnectionAccessPicker::indentStep, 0, 0, 0);
        QStyledItemDelegate::paint(painter, indented, index);
    }

    // Must shift the rectangle just as paint() does. The base class finds the check box from this
    // rectangle, so without the shift a click on an indented box would miss it.
    bool editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                     const QModelIndex &index) override
    {
        QStyleOptionViewItem indented(option);
        const int depth = std::min(index.data(ConnectionAccessPicker::depthRole).toInt(),
                                   ConnectionAccessPicker::deepestIndent);
        indented.rect.adjust(depth * ConnectionAccessPicker::indentStep, 0, 0, 0);
        return QStyledItemDelegate::editorEvent(event, model, indented, index);
    }
};

// The tree box: a rounded, faint fill behind the list.
class TreeBox : public QListView
{
public:
    TreeBox() { setViewportMargins(10, 10, 10, 10); }

protected:
    void paintEvent(QPaintEvent *event) override
    {
        {
            // The inner block ends this painter before the base class opens its own on the same
            // viewport; Qt allows only one active painter on a widget at a time.
            QPainter painter(viewport());
            painter.setRenderHint(QPainter::Antialiasing);
            QPainterPath path;
            path.addRoundedRect(QRectF(viewport()->rect()), 8, 8);
            painter.fillPath(path, TextStyle::withOpacity(
                                       TextStyle::colour(TextStyle::Colour::tertiary), 0.35 / 2));
        }
        QListView::paintEvent(event);
    }
};

} // namespace

ConnectionAccessPicker::ConnectionAccessPicker(ConnectionAccess *access, QWidget *parent)
    : QWidget(parent), m_access(access)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);

    auto *segments = new QWidget;
    segments->setAccessibleName(QStringLiteral("Content access"));
    auto *segmentRow = new QHBoxLayout(segments);
    segmentRow->setContentsMargins(0, 0, 0, 0);
    segmentRow->setSpacing(0);
    auto *label = new QLabel(QStringLiteral("Content access"));
    segmentRow->addWidget(label);
    segmentRow->addSpacing(8);
    // Exclusive by default, so checking one segment unchecks the other.
    auto *exclusive = new QButtonGroup(this);
    const auto segment = [&](const QString &text) {
        auto *button = new QToolButton;
        button->setText(text);
        button->setAccessibleName(text);
        button->setCheckable(true);
        exclusive->addButton(button);
        segmentRow->addWidget(button);
        return button;
    };
    m_entire = segment(QStringLiteral("Entire workspace"));
    m_branches = segment(QStringLiteral("Selected branches"));
    segmentRow->addStretch();
    layout->addWidget(segments);
    // Only limited changes here. The selected roots stay, so going to the entire workspace and
    // back brings the earlier ticks up again.
    const auto choose = [this](bool limited) {
        m_access->limited = limited;
        reload();
        Q_EMIT edited();
    };
    // Uses clicked, which setChecked() doesn't emit, so reload() can set the segments without
    // coming back here. The lambda is copied into both connections because the local one ends with
    // the constructor.
    connect(m_entire, &QToolButton::clicked, this, [choose] { choose(false); });
    connect(m_branches, &QToolButton::clicked, this, [choose] { choose(true); });

    m_branchPart = new QWidget;
    auto *branch = new QVBoxLayout(m_branchPart);
    branch->setContentsMargins(0, 0, 0, 0);
    branch->setSpacing(8);
    auto *intro = new QLabel(QStringLiteral(
        "Selected pages and folders include their descendants and source-document notes."));
    intro->setWordWrap(true);
    intro->setTextFormat(Qt::PlainText);
    TextStyle::apply(intro, TextStyle::Font::callout, QFont::Normal, TextStyle::Colour::secondary);
    branch->addWidget(intro);

    m_rows = new QStandardItemModel(this);
    m_tree = new TreeBox;
    m_tree->setAccessibleName(QStringLiteral("Branches"));
    m_tree->setModel(m_rows);
    // The view doesn't take ownership of a delegate, hence the parent.
    m_tree->setItemDelegate(new IndentDelegate(m_tree));
    m_tree->setFixedHeight(175);
    m_tree->setFrameShape(QFrame::NoFrame);
    m_tree->setSpacing(3);
    m_tree->setUniformItemSizes(true);
    m_tree->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_tree->setSelectionMode(QAbstractItemView::NoSelection);
    m_tree->viewport()->setAutoFillBackground(false);
    branch->addWidget(m_tree);
    // Fires for any change of an item, so m_filling separates a user's tick from the changes
    // reload() makes.
    connect(m_rows, &QStandardItemModel::itemChanged, this, [this](QStandardItem *item) {
        if (!m_filling)
            rowToggled(item->data(idRole).toString(), item->checkState() == Qt::Checked);
    });

    auto *outro = new QLabel(QStringLiteral(
        "New descendants are included. Moving a child out removes inherited access. Selected "
        "roots stay granted when you move them; agents cannot move those roots."));
    outro->setWordWrap(true);
    TextStyle::apply(outro, TextStyle::Font::caption, QFont::Normal, TextStyle::Colour::secondary);
    branch->addWidget(outro);
    layout->addWidget(m_branchPart);
    reload();
}

// Leaves selectedRoots alone. A selected id that no longer has a live row moves to the unavailable
// entries instead of being dropped.
void ConnectionAccessPicker::setNodes(const QList<HolletNode> &nodes)
{
    m_nodes = nodes;
    reload();
}

// Keeps the explicit selections minimal: with A above B and B selected, ticking A removes B and
// stores just A, and B is then shown as inherited. Unticking A later leaves neither of them
// selected.
void ConnectionAccessPicker::rowToggled(const QString &id, bool on)
{
    // Looks in the rows of the last reload(), which are the ones on screen when the tick is made.
    const bool listed = std::any_of(m_rowList.begin(), m_rowList.end(),
                                    [&](const AccessSelectionRow &row) { return row.id() == id; });
    QSet<QString> &selected = m_access->selectedRoots;
    if (!listed) {
        // An unavailable entry can only be removed.
        if (!on)
            selected.remove(id);
    } else if (on) {
        // Ticking a parent replaces the explicit selections below it.
        for (const AccessSelectionRow &row : m_rowList)
            if (row.ancestors.contains(id))
                selected.remove(row.id());
        selected.insert(id);
    } else {
        selected.remove(id);
    }
    // The item that changed is still being set: the rows are rebuilt once that is over.
    QMetaObject::invokeMethod(this, &ConnectionAccessPicker::reload, Qt::QueuedConnection);
    // The host's values are already new at this point, though the rows still wait for the queued
    // reload.
    Q_EMIT edited();
}

// Can be called at any time to bring the display back in line with the host's values. It emits
// nothing, so a host may call it after its own changes without an echo.
void ConnectionAccessPicker::reload()
{
    // The group refuses to uncheck its checked button, so when limited turns true this call does
    // nothing and the next one moves the check.
    m_entire->setChecked(!m_access->limited);
    m_branches->setChecked(m_access->limited);
    m_branchPart->setVisible(m_access->limited);

    m_filling = true;
    m_rows->clear();
    m_rowList = AccessSelectionRow::rows(m_nodes);
    const QSet<QString> &selected = m_access->selectedRoots;
    QSet<QString> rowIDs;
    for (const AccessSelectionRow &row : m_rowList) {
        rowIDs.insert(row.id());
        const bool inherited = row.inherited(selected);
        auto *item = new QStandardItem(SymbolIcons::icon(symbol(row.node)), row.node.title);
        item->setData(row.id(), idRole);
        item->setData(int(row.ancestors.size()), depthRole);
        item->setCheckable(true);
        // An inherited row looks ticked although its id isn't in selectedRoots.
        item->setCheckState(inherited || selected.contains(row.id()) ? Qt::Checked : Qt::Unchecked);
        Qt::ItemFlags flags = Qt::ItemIsUserCheckable | Qt::ItemNeverHasChildren;
        // A row without the enabled flag can't be toggled. An inherited row has to be freed by
        // unticking the selected ancestor.
        if (!inherited)
            flags |= Qt::ItemIsEnabled;
        item->setFlags(flags);
        const QString tip =
            inherited ? row.path + QStringLiteral(" · Included by selected parent") : row.path;
        item->setToolTip(tip);
        item->setData(tip, Qt::AccessibleTextRole);
        m_rows->appendRow(item);
    }
    QStringList unavailable;
    // What is left in the selection without a live row, such as a deleted node, would otherwise
    // still be sent without the user seeing it.
    for (const QString &id : selected)
        if (!rowIDs.contains(id))
            unavailable.append(id);
    // A QSet has no stable order; sorting keeps these entries from changing places between
    // reloads.
    std::sort(unavailable.begin(), unavailable.end());
    for (const QString &id : unavailable) {
        // A node that is still in the list, though not as a live row, keeps its title; an id that
        // isn't there at all gets the general label.
        const auto node = std::find_if(m_nodes.begin(), m_nodes.end(),
                                       [&](const HolletNode &n) { return n.id == id; });
        const QString label = node != m_nodes.end()
                                  ? node->title + QStringLiteral(" (unavailable)")
                                  : QStringLiteral("Selected branch (unavailable)");
        auto *item =
            new QStandardItem(SymbolIcons::icon(QStringLiteral("exclamationmark.folder")), label);
        item->setData(id, idRole);
        item->setData(0, depthRole);
        item->setCheckable(true);
        item->setCheckState(Qt::Checked);
        item->setFlags(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled | Qt::ItemNeverHasChildren);
        item->setToolTip(unavailableTip);
        item->setData(label, Qt::AccessibleTextRole);
        m_rows->appendRow(item);
    }
    m_filling = false;
}
