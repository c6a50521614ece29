#pragma once

#include "app/editcommands.h"

#include <QKeySequence>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>

class HolletModel;
class QAction;
class QMainWindow;
class QMenu;

// The menu bar of the main window: File (workspaces, pages, Quit), Edit (Undo, Redo through the
// editor host; Cut, Copy, Paste, Delete, Select All on the focused widget) and Help (About,
// licences). Enabled states follow the model at all times, so a
// disabled command's shortcut does nothing either.
class ApplicationMenus : public QObject
{
    Q_OBJECT
public:
    static inline const QString aboutTitle = QStringLiteral("About Ondrel Corvel");

    ApplicationMenus(HolletModel *model, QMainWindow *window);

    // The parent of "New Page", decided when its task runs: the selected page or note, else the
    // node the outline is focused on (none: the top level).
    static std::optional<QString> newPageParent(const HolletModel &model);
    // "Save Page" is enabled: the open page has a body draft or its node a property draft.
    static bool canSave(const HolletModel &model);

    QAction *newWorkspaceAction() const { return m_newWorkspace; }
    QAction *openWorkspaceAction() const { return m_openWorkspace; }
    QAction *scanAction() const { return m_scan; }
    QAction *newPageAction() const { return m_newPage; }
    QAction *saveAction() const { return m_save; }
    QAction *quitAction() const { return m_quit; }
    QAction *undoAction() const { return m_undo; }
    QAction *redoAction() const { return m_redo; }
    QAction *cutAction() const { return m_cut; }
    QAction *copyAction() const { return m_copy; }
    QAction *pasteAction() const { return m_paste; }
    QAction *deleteAction() const { return m_delete; }
    QAction *selectAllAction() const { return m_selectAll; }
    QAction *aboutAction() const { return m_about; }
    QAction *licensesAction() const { return m_licenses; }

signals:
    void quitRequested();
    // "Open Source Licenses…": the licences window is shown by whoever listens.
    void licensesRequested();

private:
    void updateEnabled();
    QAction *addEditAction(QMenu *menu, const QString &title, QKeySequence::StandardKey key,
                           EditCommands::Command command);
    // The edit commands are enabled while the focused widget takes them.
    void updateEditEnabled();
    void showAbout();

    HolletModel *m_model;
    QMainWindow *m_window;
    QAction *m_newWorkspace = nullptr;
    QAction *m_openWorkspace = nullptr;
    QAction *m_scan = nullptr;
    QAction *m_newPage = nullptr;
    QAction *m_save = nullptr;
    QAction *m_quit = nullptr;
    QAction *m_undo = nullptr;
    QAction *m_redo = nullptr;
    QAction *m_cut = nullptr;
    QAction *m_copy = nullptr;
    QAction *m_paste = nullptr;
    QAction *m_delete = nullptr;
    QAction *m_selectAll = nullptr;
    // The widget the edit commands act on: the focused one, not counting the menus.
    QPointer<QWidget> m_editTarget;
    QAction *m_about = nullptr;
    QAction *m_licenses = nullptr;
};
