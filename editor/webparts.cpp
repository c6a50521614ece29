#include "editor/webparts.h"

#include "platform/appbundle.h"
#include "platform/startstamps.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QOpenGLContext>
#include <QThread>

#include <future>
#include <memory>
#include <optional>

#include <dlfcn.h>

QT_BEGIN_NAMESPACE
Q_GUI_EXPORT void qt_gl_set_global_share_context(QOpenGLContext *context);
QT_END_NAMESPACE

namespace {

// A display connection of our own through which the OpenGL driver was loaded; closed once the
// shared context holds the driver.
struct DriverDisplay
{
    void *display = nullptr;
    int (*close)(void *display) = nullptr;
};

// What opening the module gave: its parts, or the loader's reason.
struct Opened
{
    bool ok = false;
    QString reason;
    std::optional<WebParts> parts;
};

struct State
{
    std::optional<WebParts> parts;
    std::optional<AppBundle> bundle;
    QString error;
    bool tried = false;
    // The module being opened on another thread, and its file.
    std::optional<std::future<Opened>> preloading;
    QString preloadPath;
    // Written by the preload's thread, read here once its future is ready.
    std::shared_ptr<DriverDisplay> driver;
    bool hostExpected = false;
};

// Where install() puts the parts on a thread that opens the module; the state's own elsewhere,
// so that the application's thread never reads them half written.
thread_local std::optional<WebParts> *installTarget = nullptr;

State &state()
{
    static State s;
    return s;
}

const QString replaceSentence = QStringLiteral("Replace Corvel with a complete app copy.");

QOpenGLContext *ownShareContext = nullptr;
QtMessageHandler outerHandler = nullptr;

// Qt warns of any change of the attribute once the application runs; this one is made as the web
// engine makes it, with the context it names already made.
void withoutLateAttributeWarning(QtMsgType type, const QMessageLogContext &context,
                                 const QString &message)
{
    if (type == QtWarningMsg && message.contains(QLatin1String("AA_ShareOpenGLContexts")))
        return;
    if (outerHandler)
        outerHandler(type, context, message);
}

void deleteShareContext()
{
    if (QOpenGLContext::globalShareContext() == ownShareContext)
        qt_gl_set_global_share_context(nullptr);
    delete ownShareContext;
    ownShareContext = nullptr;
}

// Widgets that draw through OpenGL look for the attribute; the web engine, as it loads, warns
// unless it or the shared context is there.
void setShareAttribute()
{
    if (QCoreApplication::testAttribute(Qt::AA_ShareOpenGLContexts))
        return;
    outerHandler = qInstallMessageHandler(withoutLateAttributeWarning);
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    qInstallMessageHandler(outerHandler);
}

// Whether the shared context will be made through GLX on an X display: there the driver can be
// loaded beforehand through a connection of our own.
bool driverLoadsThroughGlx()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return false;
    const QByteArray integration = qgetenv("QT_XCB_GL_INTEGRATION");
    return integration.isEmpty() || integration == "xcb_glx";
}

// Loads the OpenGL driver's libraries (tens of megabytes where OpenGL runs on the processor) as
// the shared context will load them, by asking a display connection of its own for its frame
// buffer configurations: no context is made and nothing is drawn. The context made afterwards on
// the application's thread then finds them loaded. Nothing when a library or the display is
// missing.
DriverDisplay loadDriver()
{
    void *x11 = ::dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    void *glx = ::dlopen("libGLX.so.0", RTLD_NOW | RTLD_LOCAL);
    if (!glx)
        glx = ::dlopen("libGL.so.1", RTLD_NOW | RTLD_LOCAL);
    if (!x11 || !glx)
        return {};
    using OpenDisplay = void *(*)(const char *name);
    using CloseDisplay = int (*)(void *display);
    using DefaultScreen = int (*)(void *display);
    using Free = int (*)(void *data);
    using FrameBufferConfigs = void **(*)(void *display, int screen, int *count);
    const auto openDisplay = reinterpret_cast<OpenDisplay>(::dlsym(x11, "XOpenDisplay"));
    const auto closeDisplay = reinterpret_cast<CloseDisplay>(::dlsym(x11, "XCloseDisplay"));
    const auto defaultScreen = reinterpret_cast<DefaultScreen>(::dlsym(x11, "XDefaultScreen"));
    const auto free = reinterpret_cast<Free>(::dlsym(x11, "XFree"));
    const auto configs = reinterpret_cast<FrameBufferConfigs>(::dlsym(glx, "glXGetFBConfigs"));
    if (!openDisplay || !closeDisplay || !defaultScreen || !free || !configs)
        return {};
    void *display = openDisplay(nullptr);
    if (!display)
        return {};
    int count = 0;
    if (void **list = configs(display, defaultScreen(display), &count))
        free(list);
    return {display, closeDisplay};
}

void closeDriverDisplay(const std::shared_ptr<DriverDisplay> &driver)
{
    if (driver && driver->display)
        driver->close(driver->display);
    if (driver)
        *driver = {};
}

Opened open(const QString &path)
{
    Opened opened;
    installTarget = &opened.parts;
    opened.ok = ::dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL) != nullptr;
    installTarget = nullptr;
    if (!opened.ok)
        opened.reason = QString::fromLocal8Bit(::dlerror());
    return opened;
}

const WebParts *settle(const QString &path, Opened opened)
{
    State &s = state();
    if (!opened.ok) {
        s.error = QStringLiteral("The editor could not be loaded (%1). ").arg(opened.reason) +
                  replaceSentence;
        return nullptr;
    }
    if (opened.parts)
        s.parts = std::move(opened.parts);
    if (!s.parts) {
        s.error = QStringLiteral("The editor could not be loaded (%1 holds no editor). ")
                      .arg(QFileInfo(path).fileName()) +
                  replaceSentence;
        return nullptr;
    }
    s.error.clear();
    return &*s.parts;
}

QString bundledPath()
{
    const AppBundle bundle = state().bundle.value_or(AppBundle::fromExecutable());
    return bundle.helpersDir() + QStringLiteral("/HolletWebEditor.so");
}

} // namespace

namespace WebModule {

// Linked into the program, the web engine has the application object make the OpenGL context
// its views share; loaded later, it expects that context to exist already. Made here as it would
// make it, on the application's thread: it costs some hundred milliseconds where OpenGL runs on
// the processor, and the platform's OpenGL is not said to be safe to use from another thread
// everywhere (not at all where it runs on the processor).
void makeShareContext()
{
    auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance());
    if (!app || QOpenGLContext::globalShareContext() || app->thread() != QThread::currentThread())
        return;
    ownShareContext = new QOpenGLContext;
    ownShareContext->setFormat(QSurfaceFormat::defaultFormat());
    ownShareContext->create();
    qAddPostRoutine(deleteShareContext);
    qt_gl_set_global_share_context(ownShareContext);
    setShareAttribute();
    StartStamps::mark("shared context made");
}

void install(WebParts parts)
{
    if (installTarget)
        *installTarget = std::move(parts);
    else
        state().parts = std::move(parts);
}

void lookIn(const AppBundle &bundle)
{
    state().bundle = bundle;
}

const WebParts *loadedParts()
{
    const State &s = state();
    return s.parts ? &*s.parts : nullptr;
}

const WebParts *parts()
{
    State &s = state();
    if (s.preloading)
        return load(s.preloadPath);
    if (s.parts || s.tried)
        return loadedParts();
    s.tried = true;
    return load(bundledPath());
}

bool preload()
{
    State &s = state();
    auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance());
    if (s.parts || s.tried || !app || app->thread() != QThread::currentThread())
        return false;
    const QString path = bundledPath();
    // A missing file is said by the first parts(), as without this.
    if (!QFileInfo(path).isFile())
        return false;
    s.tried = true;
    s.preloadPath = path;
    // The shared context is made on this thread once the libraries are loaded (or when the parts
    // are taken): made here, it held this thread for the driver's loading while the workspace
    // waited to be shown. The driver's libraries load there first, as the loader takes one
    // library at a time.
    setShareAttribute();
    const bool driver = !QOpenGLContext::globalShareContext() && driverLoadsThroughGlx();
    StartStamps::mark("web module loading");
    // Only the loader and the driver's queries run there: no OpenGL context, no object of Qt's
    // is made on that thread.
    s.driver = std::make_shared<DriverDisplay>();
    s.preloading = std::async(std::launch::async, [path, driver, display = s.driver] {
        if (driver)
            *display = loadDriver();
        Opened opened = open(path);
        StartStamps::mark("web module loaded");
        // With its libraries loaded the context costs this thread far less: made as soon as the
        // thread is free, often before the workspace arrives, else after what is waiting.
        QMetaObject::invokeMethod(QCoreApplication::instance(), &makeShareContext,
                                  Qt::QueuedConnection);
        return opened;
    });
    return true;
}

void expectHost(bool expected)
{
    state().hostExpected = expected;
}

bool hostExpected()
{
    return state().hostExpected;
}

void waitForPreload()
{
    State &s = state();
    if (!s.preloading)
        return;
    s.preloading->wait();
    // The display connection goes before the application.
    closeDriverDisplay(s.driver);
}

const WebParts *load(const QString &path)
{
    State &s = state();
    if (s.preloading) {
        const QString preloaded = std::exchange(s.preloadPath, {});
        Opened opened = s.preloading->get();
        s.preloading.reset();
        makeShareContext();
        closeDriverDisplay(s.driver);
        const WebParts *parts = settle(preloaded, std::move(opened));
        if (parts || preloaded == path)
            return parts;
    }
    if (s.parts)
        return &*s.parts;
    if (!QFileInfo(path).isFile()) {
        s.error = QStringLiteral("The editor is missing from this copy of Corvel (%1). ")
                      .arg(QFileInfo(path).fileName()) +
                  replaceSentence;
        return nullptr;
    }
    makeShareContext();
    StartStamps::mark("web module loading");
    // The module fills the parts as it loads. It stays loaded: its types live as long as the
    // application.
    Opened opened = open(path);
    StartStamps::mark("web module loaded");
    return settle(path, std::move(opened));
}

QString error()
{
    return state().error;
}

} // namespace WebModule
