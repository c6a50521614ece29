/*
 * Edits a row's title in place, with a line edit that the delegate opens and the coordinator
 * oversees. createEditor builds the field, wires it and announces it to the coordinator, then
 * setEditorData fills it once. The view installs the delegate as the editor's event filter, so
 * keys pass through eventFilter before the field sees them, and those that end an edit go to the
 * coordinator.
 */
#include "window/titledelegate.h"

#include "model/holletmodel.h"
#include "window/nativeoutlinecoordinator.h"

#include <QInputMethodEvent>
#include <QKeyEvent>

void TitleField::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (keepOpen)
        keepOpen(itemID);
    QLineEdit::mouseDoubleClickEvent(event);
}

QWidget *TitleDelegate::createEditor(QWidget *parent, const QStyleOptionViewItem &,
                                     const QModelIndex &index) const
{
    auto *field = new TitleField(parent);
    field->setFrame(false);
    field->itemID = index.data(NativeOutline::Coordinator::idRole).toString();
    field->setAccessibleName(index.data(Qt::DisplayRole).toString());
    const QPointer<HolletModel> model = m_coordinator->model();
    // The callback holds a guarded pointer, so a double click after the model is destroyed does
    // nothing.
    field->keepOpen = [model](const QString &id) {
        if (model)
            model->keepTab(id, std::nullopt);
    };
    const QPointer<NativeOutline::Coordinator> coordinator = m_coordinator;
    // textEdited, unlike textChanged, stays silent on setText, so filling the field in
    // setEditorData does not count as typing.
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
        // A non-empty preedit string means composition is under way; a commit or cancel brings an
        // empty one and gives the keys back.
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
            // Accepting the override stops a shortcut from taking the key. Escape thus comes
            // twice: here first, then as the KeyPress passed to titleCommand.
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
