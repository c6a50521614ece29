#include "applicationmenus.h"

#include "editorcontroller.h"
#include "holletmodel.h"

#include <QAction>
#include <QApplication>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>

#include <QCoro/QCoroTask>

namespace {

QAction *addAction(QMenu *menu, const QString &title, const QKeySequence &shortcut = {})
{
    QAction *action = menu->addAction(title);
    action->setShortcut(shortcut);
    return action;
}

} // namespace

ApplicationMenus::ApplicationMenus(HolletModel *model, QMainWindow *window)
    : QObject(window), m_model(model), m_window(window)
{
    QMenuBar *bar = window->menuBar();

    QMenu *file = bar->addMenu(QStringLiteral("&File"));
    m_newWorkspace = addAction(file, QStringLiteral("New Workspace…"),
                               QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_N));
    m_openWorkspace =
        addAction(file, QStringLiteral("Open Workspace…"), QKeySequence(Qt::CTRL | Qt::Key_O));
    m_scan = addAction(file, QStringLiteral("Scan Workspace for New Pages"));
    file->addSeparator();
    m_newPage = addAction(file, QStringLiteral("New Page"), QKeySequence(Qt::CTRL | Qt::Key_N));
    m_save = addAction(file, QStringLiteral("Save Page"), QKeySequence(Qt::CTRL | Qt::Key_S));
    file->addSeparator();
    m_quit = addAction(file, QStringLiteral("Quit"), QKeySequence(Qt::CTRL | Qt::Key_Q));
    // Quit works from every window of the application, the licences window too.
    m_quit->setShortcutContext(Qt::ApplicationShortcut);

    QMenu *edit = bar->addMenu(QStringLiteral("&Edit"));
    m_undo = addAction(edit, QStringLiteral("Undo"), QKeySequence(Qt::CTRL | Qt::Key_Z));
    m_redo =
        addAction(edit, QStringLiteral("Redo"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z));

    // Linux keeps the application's About in the Help menu.
    QMenu *help = bar->addMenu(QStringLiteral("&Help"));
    m_about = help->addAction(aboutTitle);
    m_about->setMenuRole(QAction::NoRole);
    m_licenses = help->addAction(QStringLiteral("Open Source Licenses…"));

    connect(m_newWorkspace, &QAction::triggered, this, [this] { m_model->openHollet(true); });
    connect(m_openWorkspace, &QAction::triggered, this, [this] { m_model->openHollet(false); });
    // Commands that wait for the core return at once; their tasks run on.
    connect(m_scan, &QAction::triggered, this, [this] { m_model->scanHollet(); });
    connect(m_newPage, &QAction::triggered, this,
            [this] { m_model->create(newPageParent(*m_model), std::nullopt); });
    connect(m_save, &QAction::triggered, this, [this] { m_model->savePage(); });
    connect(m_quit, &QAction::triggered, this, &ApplicationMenus::quitRequested);
    connect(m_undo, &QAction::triggered, this, [this] {
        if (EditorController *editor = m_model->editor())
            editor->undoOrRedo(false);
    });
    connect(m_redo, &QAction::triggered, this, [this] {
        if (EditorController *editor = m_model->editor())
            editor->undoOrRedo(true);
    });
    connect(m_about, &QAction::triggered, this, &ApplicationMenus::showAbout);
    connect(m_licenses, &QAction::triggered, this, &ApplicationMenus::licensesRequested);

    // Everything the enabled states read.
    for (const auto changed :
         {&HolletModel::snapshotChanged, &HolletModel::holletIDChanged,
          &HolletModel::selectionChanged, &HolletModel::sourceModeChanged,
          &HolletModel::draftStateChanged, &HolletModel::propertyDraftsChanged})
        connect(model, changed, this, &ApplicationMenus::updateEnabled);
    updateEnabled();
}

std::optional<QString> ApplicationMenus::newPageParent(const HolletModel &model)
{
    if (const std::optional<HolletNode> node = model.selected()) {
        if (node->kind == QLatin1String("page") || node->kind == QLatin1String("note"))
            return node->id;
    }
    return model.focusRoot();
}

bool ApplicationMenus::canSave(const HolletModel &model)
{
    if (model.dirty())
        return true;
    const std::optional<HolletNode> content = model.contentNode();
    return content && model.propertyDrafts().contains(content->id);
}

void ApplicationMenus::updateEnabled()
{
    const bool open = m_model->hollet().has_value();
    m_scan->setEnabled(open);
    m_newPage->setEnabled(open);
    m_save->setEnabled(canSave(*m_model));
}

void ApplicationMenus::showAbout()
{
    QMessageBox box(QMessageBox::Information, aboutTitle, QStringLiteral("Ondrel Corvel"),
                    QMessageBox::Ok, m_window);
    box.setTextFormat(Qt::PlainText);
    box.setInformativeText(QStringLiteral("Version %1").arg(QApplication::applicationVersion()));
    box.setIconPixmap(QApplication::windowIcon().pixmap(64, 64));
    box.exec();
}
