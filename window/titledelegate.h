#pragma once

#include "window/nativeoutline.h"

#include <QLineEdit>
#include <QStyledItemDelegate>

#include <functional>

// The title of one row while it is edited in place.
class TitleField : public QLineEdit
{
    Q_OBJECT
public:
    explicit TitleField(QWidget *parent = nullptr) : QLineEdit(parent) {}

    QString itemID;
    // Run on a double click in the field, with itemID.
    std::function<void(const QString &)> keepOpen;
    // An input method is composing: keys belong to it.
    bool composing = false;

protected:
    void mouseDoubleClickEvent(QMouseEvent *event) override;
};

// Titles are edited in a TitleField; the delegate never writes a title into the item model.
class TitleDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    TitleDelegate(NativeOutline::Coordinator *coordinator, QObject *parent = nullptr)
        : QStyledItemDelegate(parent), m_coordinator(coordinator)
    {}

    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option,
                          const QModelIndex &index) const override;
    void setEditorData(QWidget *editor, const QModelIndex &index) const override;
    void setModelData(QWidget *, QAbstractItemModel *, const QModelIndex &) const override {}
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

protected:
    bool eventFilter(QObject *object, QEvent *event) override;

private:
    NativeOutline::Coordinator *m_coordinator;
};
