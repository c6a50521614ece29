#pragma once

#include "app/quitcontroller.h"
#include "model/holletmodel.h"
#include "platform/appbundle.h"
#include "window/workspaceview.h"

#include <QStringList>

#include <memory>

class ApplicationMenus;
class FeedbackModel;
class PageLinks;

// The application's composition: the model with the bundle's core and the web editor, the
// workspace window with its menus, quitting and links from outside. main() makes one after the
// application object and the single-instance check; the benchmarks make the same one.
class ApplicationSetup
{
public:
    // The outline's idle fill waits for the editor page's start, but no longer than this.
    static constexpr int outlineFillHeldAtMostMs = 5000;

    // bundle: where the core and the editor page are found; the running application's own.
    explicit ApplicationSetup(const AppBundle &bundle = AppBundle::fromExecutable());
    ~ApplicationSetup();

    // Queues the page links among arguments and shows the window, which opens them.
    void start(const QStringList &arguments);

    HolletModel *model() const { return m_model.get(); }
    WorkspaceView *window() const { return m_window.get(); }
    ApplicationMenus *menus() const { return m_menus; }
    PageLinks *links() const { return m_links; }

private:
    // In this order: the window goes before the model and the feedback form it observes,
    // quitting before both.
    std::unique_ptr<HolletModel> m_model;
    std::unique_ptr<FeedbackModel> m_feedback;
    std::unique_ptr<WorkspaceView> m_window;
    std::unique_ptr<QuitController> m_quit;
    ApplicationMenus *m_menus = nullptr; // children of the window
    PageLinks *m_links = nullptr;
};
