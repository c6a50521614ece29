#pragma once

// What the window's tests share: a window over a model of the scripted core, snapshots set
// straight into the model, and controls found by their accessible names.

#include "detailpane.h"
#include "documentarea.h"
#include "plaintexteditor.h"
#include "scriptedmodel.h"
#include "sidebar.h"
#include "workspaceview.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>

// The first widget of type T named name that would show while root shows.
template <class T = QWidget> T *shown(QWidget *root, const QString &name)
{
    for (T *widget : root->findChildren<T *>()) {
        if (widget->accessibleName() == name && widget->isVisibleTo(root))
            return widget;
    }
    return nullptr;
}

inline QString labelText(QWidget *root, const QString &name)
{
    QLabel *label = shown<QLabel>(root, name);
    return label ? label->text() : QStringLiteral("<hidden>");
}

inline QJsonObject page(const QString &id, qint64 revision, const QString &body)
{
    return {{"id", id}, {"body", body}, {"revision", revision}};
}

struct WindowFixture
{
    ScriptedModel s;
    std::unique_ptr<WorkspaceView> view;

    HolletModel &m() { return *s.model; }

    void start()
    {
        s.start(false);
        s.model->setEditorFactory([](HolletModel *m) { return new PlainTextEditor(m); });
        view = std::make_unique<WorkspaceView>(s.model.get());
        view->show();
    }
    // Puts a snapshot into the model as a refresh would.
    void setSnapshot(const QJsonArray &hollets, const QJsonObject &extra = {})
    {
        QJsonObject snapshot = Fixture::snapshot(hollets);
        for (auto it = extra.begin(); it != extra.end(); ++it)
            snapshot.insert(it.key(), it.value());
        m().setSnapshot(Snapshot::decode(snapshot));
    }
    // Shows node id of workspace hollet as selected, without asking the core.
    void showSelected(const QString &hollet, const std::optional<QString> &id)
    {
        m().setHolletID(hollet);
        m().setSelection(id);
    }
    QAbstractButton *button(const QString &name)
    {
        return shown<QAbstractButton>(view.get(), name);
    }
    DetailPane *pane() { return view->detailPane(); }
    DocumentArea *area() { return pane()->documentArea(); }
};
