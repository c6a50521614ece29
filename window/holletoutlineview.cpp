#include "window/holletoutlineview.h"

#include "window/nativeoutlinecoordinator.h"
#include "window/nativeoutlineparts.h"

#include <QDrag>
#include <QDragMoveEvent>
#include <QKeyEvent>
#include <QMimeData>

#include <algorithm>

using namespace NativeOutlineParts;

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

QPoint HolletOutlineView::dropPoint(QPoint at) const
{
    // Left of a row's title (its disclosure arrow and indentation) the tree finds the row but
    // not its rectangle: it would show no indicator and drop on the empty viewport, the end of
    // the top level. There the row is meant, at the same height.
    const QModelIndex row = indexAt(at);
    if (!row.isValid())
        return at;
    const QRect rect = visualRect(row);
    // Strictly inside: the tree reads a point on the rectangle's edge as outside the row.
    if (rect.width() < 3 || rect.contains(at, true))
        return at;
    return {std::clamp(at.x(), rect.left() + 1, rect.right() - 1), at.y()};
}

void HolletOutlineView::dragMoveEvent(QDragMoveEvent *event)
{
    if (event->source() != this) {
        event->ignore();
        return;
    }
    const QPoint at = event->position().toPoint();
    const QPoint point = dropPoint(at);
    if (point == at) {
        QTreeView::dragMoveEvent(event);
        return;
    }
    // The indicator and the drop read the same point (see dropEvent).
    QDragMoveEvent moved(point, event->possibleActions(), event->mimeData(), event->buttons(),
                         event->modifiers());
    moved.setDropAction(event->dropAction());
    QTreeView::dragMoveEvent(&moved);
    event->setDropAction(moved.dropAction());
    event->setAccepted(moved.isAccepted());
}

void HolletOutlineView::dropEvent(QDropEvent *event)
{
    if (event->source() != this) {
        event->ignore();
        return;
    }
    const QPoint at = event->position().toPoint();
    const QPoint point = dropPoint(at);
    if (point == at) {
        QTreeView::dropEvent(event);
        return;
    }
    QDropEvent moved(point, event->possibleActions(), event->mimeData(), event->buttons(),
                     event->modifiers());
    moved.setDropAction(event->dropAction());
    QTreeView::dropEvent(&moved);
    event->setDropAction(moved.dropAction());
    event->setAccepted(moved.isAccepted());
}
