#pragma once

#include <QTreeView>

#include <functional>

// The outline's tree view: its keys (Return, Tab, Shift+Tab, Delete) run outline commands, and it
// takes drags only from itself.
class HolletOutlineView : public QTreeView
{
    Q_OBJECT
public:
    explicit HolletOutlineView(QWidget *parent = nullptr);

    // Runs an outline command ("sibling", "child", "indent", "outdent", "trash"); may be empty.
    std::function<void(const QString &)> command;
    // Called when a title editor closes, before Qt releases it.
    std::function<void(QWidget *)> editorClosing;

    // Ends the editing of a title without the delegate's commit.
    void endEditing(QWidget *editor);
    // Whether a title editor is open.
    bool isEditing() const { return state() == QAbstractItemView::EditingState; }

protected:
    bool event(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void closeEditor(QWidget *editor, QAbstractItemDelegate::EndEditHint hint) override;
    void startDrag(Qt::DropActions supportedActions) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    // Where a drag at the point at is read: over a row, a point inside its rectangle.
    QPoint dropPoint(QPoint at) const;
};
