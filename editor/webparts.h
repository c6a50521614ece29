#pragma once

#include <QString>

#include <functional>
#include <optional>

class AppBundle;
class EditorController;
class HolletModel;
class QWidget;

// The edit menu's commands, as a web view takes them.
enum class WebEdit { cut, copy, paste, remove, selectAll };

// What only the web engine can make. The application's executable does not link the web engine,
// whose libraries cost a large part of the start before the first window: it loads them with the
// web module (Contents/Helpers/HolletWebEditor.so) the first time one of these is needed, and
// the module fills them. Programs that link the web editor itself have them filled at start.
struct WebParts
{
    // The model's editor host.
    std::function<EditorController *(HolletModel *model, const AppBundle &bundle)> editorHost;
    // The document area's view of the model's editor host.
    std::function<QWidget *(HolletModel *model, QWidget *parent)> editorView;
    // The drawing of a reader's diagram block.
    std::function<QWidget *(const QString &source, QWidget *parent)> diagram;
    // The web view that holds the focus (the view hands it to a child of its own); none when
    // the focus is elsewhere.
    std::function<QWidget *(QWidget *focus)> webViewOf;
    // Does an edit command on a web view.
    std::function<void(WebEdit command, QWidget *view)> edit;
};

namespace WebModule {

// Fills the parts; the module does it as it loads.
void install(WebParts parts);
// The application folder whose module parts() loads; the running executable's when none.
void lookIn(const AppBundle &bundle);
// The parts, loading the module from the running application's bundle on first use; none when it
// could not be loaded (error() says why, and loading is not tried again).
const WebParts *parts();
// The parts if they are there already; none before the module is loaded. No web view exists
// before then.
const WebParts *loadedParts();
// Loads the module at path, unless the parts are there already; picks up a preload() first.
const WebParts *load(const QString &path);
// Starts loading the bundle's module on another thread, after the OpenGL driver's libraries where
// the shared context will be made through GLX, so that the first parts() finds the libraries
// loaded; the rest of the loading (the shared context, the parts, the sentence of a failure)
// waits for that parts(). From the application's thread, once the application object exists.
// Nothing when the module was tried already or is missing; false then.
bool preload();
// Whether someone will soon have the model make its editor host (the application does once its
// window has drawn the outline): an editor view made meanwhile waits for that host.
void expectHost(bool expected);
bool hostExpected();
// Waits for a preload() still running; before the application object goes.
void waitForPreload();
// Makes the OpenGL context the web engine's views share, on the application's thread, unless
// it exists. The first parts() makes it when nobody did before.
void makeShareContext();
// The sentence that says why the parts are missing; empty when nothing failed.
QString error();
// The OpenGL renderer that the preload's own display connection named, as
// glGetString(GL_RENDERER) does; none before the preload is taken, or where it could not ask.
std::optional<QString> driverRenderer();
// Whether a renderer so named rasterizes on the processor. An empty name (no OpenGL at all)
// counts as one.
bool isSoftwareRenderer(const QString &renderer);
// Whether the user chose the scene graph (QT_QUICK_BACKEND, QSG_RHI_BACKEND): the views then
// compose as chosen, and the shared context is made whatever the renderer.
bool userChoseSceneGraph();

} // namespace WebModule
