#pragma once

#include <QObject>
#include <QString>

#include <optional>

class HolletModel;
class QAction;
class QMainWindow;

// The menu bar of the main window: File (workspaces, pages, Quit), Edit (Undo, Redo through the
// editor host) and Help (About, licences). Enabled states follow the model at all times, so a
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
    QAction *aboutAction() const { return m_about; }
    QAction *licensesAction() const { return m_licenses; }

signals:
    void quitRequested();
    // "Open Source Licenses…": the licences window is shown by whoever listens.
    void licensesRequested();

private:
    void updateEnabled();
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
    QAction *m_about = nullptr;
    QAction *m_licenses = nullptr;
};
