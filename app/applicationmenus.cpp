/*
 * Builds the File, Edit and Help menus once, in the constructor, and ties each command to the
 * model, to the focused widget or to a signal that others act on. Enabled states take two separate
 * paths: model signals lead to updateEnabled(), while focus changes and the opening of the Edit
 * menu lead to updateEditEnabled(). Cut, Copy, Paste, Delete and Select All share m_editTarget,
 * which decides both whether they are enabled and where they act.
 */
#include "app/applicationmenus.h"

#include "app/editcommands.h"
#include "model/editorcontroller.h"
#include "model/holletmodel.h"
#include "platform/textstyle.h"

#include <QAction>
#include <QApplication>
#include <QBoxLayout>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>

#include <QCoro/QCoroTask>

namespace {

// The menu owns the new action. With the default empty sequence the action simply has no shortcut.
QAction *addAction(QMenu *menu, const QString &title, const QKeySequence &shortcut = {})
{
    QAction *action = menu->addAction(title);
    action->setShortcut(shortcut);
    return action;
}

} // namespace

// The window is the parent, so this object goes with it. The model is only borrowed: the handlers
// below use the pointer unchecked, so it must outlive the menus.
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
    edit->addSeparator();
    using EditCommands::Command;
    m_cut = addEditAction(edit, QStringLiteral("Cut"), QKeySequence::Cut, Command::cut);
    m_copy = addEditAction(edit, QStringLiteral("Copy"), QKeySequence::Copy, Command::copy);
    m_paste = addEditAction(edit, QStringLiteral("Paste"), QKeySequence::Paste, Command::paste);
    m_delete = addEditAction(edit, QStringLiteral("Delete"), QKeySequence::Delete, Command::remove);
    edit->addSeparator();
    m_selectAll = addEditAction(edit, QStringLiteral("Select All"), QKeySequence::SelectAll,
                                Command::selectAll);
    // focusChanged reports only later changes, so the widget that already has the focus, if there
    // is one, is picked up here.
    m_editTarget = QApplication::focusWidget();
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget *, QWidget *now) {
        // The menu bar takes the focus while a menu is open from the keyboard or after Escape;
        // the commands still mean the widget the user was in.
        if (qobject_cast<QMenuBar *>(now) || qobject_cast<QMenu *>(now))
            return;
        // This is null when no widget of the application has the focus; the five edit commands are
        // then disabled until one gets it again.
        m_editTarget = now;
        updateEditEnabled();
    });
    // A field can become read-only, or editable again, without a change of focus, so the states
    // are worked out afresh each time the menu opens.
    connect(edit, &QMenu::aboutToShow, this, &ApplicationMenus::updateEditEnabled);
    updateEditEnabled();

    // Linux keeps the application's About in the Help menu.
    QMenu *help = bar->addMenu(QStringLiteral("&Help"));
    m_about = help->addAction(aboutTitle);
    // Under the default role Qt may move an action to another menu on some platforms, judging by
    // its title.
    m_about->setMenuRole(QAction::NoRole);
    m_licenses = help->addAction(QStringLiteral("Open Source Licenses…"));

    connect(m_newWorkspace, &QAction::triggered, this, [this] { m_model->openHollet(true); });
    connect(m_openWorkspace, &QAction::triggered, this, [this] { m_model->openHollet(false); });
    // Commands that wait for the core return at once; their tasks run on.
    connect(m_scan, &QAction::triggered, this, [this] { m_model->scanHollet(); });
    // The parent is worked out when the command is chosen, so it follows the selection of that
    // moment, not the one at start-up.
    connect(m_newPage, &QAction::triggered, this,
            [this] { m_model->create(newPageParent(*m_model), std::nullopt); });
    connect(m_save, &QAction::triggered, this, [this] { m_model->savePage(); });
    connect(m_quit, &QAction::triggered, this, &ApplicationMenus::quitRequested);
    // The editor is asked for at each use and may be null, in which case Undo and Redo do nothing.
    // updateEnabled() leaves these two alone.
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
    // The signals tell only of later changes; this sets the states for the model as it is now.
    updateEnabled();
}

// A selected node of another kind is passed over in favour of the focus root; its own parent is
// not looked up.
std::optional<QString> ApplicationMenus::newPageParent(const HolletModel &model)
{
    if (const std::optional<HolletNode> node = model.selected()) {
        if (node->kind == QLatin1String("page") || node->kind == QLatin1String("note"))
            return node->id;
    }
    return model.focusRoot();
}

// A property draft counts only for the content node: with node A open and a draft only for node B,
// the result is false unless the model is dirty. Without a content node only dirty() matters.
bool ApplicationMenus::canSave(const HolletModel &model)
{
    if (model.dirty())
        return true;
    const std::optional<HolletNode> content = model.contentNode();
    return content && model.propertyDrafts().contains(content->id);
}

// Reads everything anew from the model whichever signal came, so the order in which the signals
// arrive doesn't matter.
void ApplicationMenus::updateEnabled()
{
    const bool open = m_model->hollet().has_value();
    m_scan->setEnabled(open);
    m_newPage->setEnabled(open);
    m_save->setEnabled(canSave(*m_model));
}

QAction *ApplicationMenus::addEditAction(QMenu *menu, const QString &title,
                                         QKeySequence::StandardKey key,
                                         EditCommands::Command command)
{
    QAction *action = addAction(menu, title, QKeySequence(key));
    // The keys stay with the focused widget, which does each of these itself (a field, the
    // editor page, the outline's Delete); the menu shows them and does the same when chosen.
    action->setShortcutContext(Qt::WidgetShortcut);
    // updateEditEnabled() turns this number back into the command, so the loop there needs no
    // table of its own.
    action->setData(int(command));
    // m_editTarget is read when the action is triggered, not captured here. If that widget has
    // been deleted, the QPointer is null and perform() does nothing.
    connect(action, &QAction::triggered, this,
            [this, command] { EditCommands::perform(command, m_editTarget); });
    return action;
}

// Needs all five actions to exist, so the constructor first calls it after making them.
void ApplicationMenus::updateEditEnabled()
{
    QWidget *focus = m_editTarget;
    for (QAction *action : {m_cut, m_copy, m_paste, m_delete, m_selectAll}) {
        action->setEnabled(
            EditCommands::available(EditCommands::Command(action->data().toInt()), focus));
    }
}

// The dialog lives on the stack and exec() returns only when it is closed. Widgets made with new
// below get the dialog as parent through its layout, which deletes them with it.
void ApplicationMenus::showAbout()
{
    QDialog box(m_window);
    box.setWindowTitle(aboutTitle);
    box.setAccessibleName(aboutTitle);
    auto *layout = new QVBoxLayout(&box);
    layout->setContentsMargins(32, 28, 32, 20);
    layout->setSpacing(8);
    // Makes one centred line whose text can be selected and copied. Plain text keeps Qt from
    // reading any markup in the words.
    const auto text = [](const QString &words, TextStyle::Font font, QFont::Weight weight,
                         TextStyle::Colour colour) {
        auto *label = new QLabel(words);
        label->setTextFormat(Qt::PlainText);
        label->setAlignment(Qt::AlignHCenter);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        TextStyle::apply(label, font, weight, colour);
        return label;
    };
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close);
    // The Close button has the reject role, so pressing it emits rejected, not accepted.
    connect(buttons, &QDialogButtonBox::rejected, &box, &QDialog::reject);
    // Without a window icon the pixmap is null, and the picture is left out instead of leaving an
    // empty label.
    if (const QPixmap icon = QApplication::windowIcon().pixmap(64, 64); !icon.isNull()) {
        auto *picture = new QLabel;
        picture->setPixmap(icon);
        picture->setAlignment(Qt::AlignHCenter);
        layout->addWidget(picture);
    }
    layout->addWidget(text(QStringLiteral("Ondrel Corvel"), TextStyle::Font::title2, QFont::Bold,
                           TextStyle::Colour::primary));
    layout->addWidget(text(QStringLiteral("Version %1").arg(QApplication::applicationVersion()),
                           TextStyle::Font::body, QFont::Normal, TextStyle::Colour::secondary));
    layout->addSpacing(12);
    layout->addWidget(buttons);
    // Wide enough for its title in the window frame, not only for its text.
    box.setMinimumWidth(std::max(box.sizeHint().width(),
                                 box.fontMetrics().horizontalAdvance(aboutTitle) + 160));
    box.exec();
}
