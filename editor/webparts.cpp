#include "editor/webparts.h"

#include "platform/appbundle.h"
#include "platform/startstamps.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QOpenGLContext>
#include <QThread>

#include <algorithm>
#include <cstdio>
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
    // The renderer a context of that connection named; empty when none could be made there.
    QString renderer;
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
    // The renderer the preload's connection named; none before, or where it could not ask.
    std::optional<QString> renderer;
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
// Where the web engine describes its graphics set-up as it starts.
constexpr char webEngineContextCategory[] = "qt.webenginecontext";
QtMessageHandler handlerBeforeBackendWarning = nullptr;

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

// The web engine's own start says this where no shared context exists, and then composes in
// software as it was to do anyway.
void withoutMissingBackendWarning(QtMsgType type, const QMessageLogContext &context,
                                  const QString &message)
{
    if (type == QtWarningMsg &&
        message.trimmed() == QLatin1String("No suitable graphics backend found"))
        return;
    if (handlerBeforeBackendWarning)
        handlerBeforeBackendWarning(type, context, message);
    else
        std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
}

// Where nothing is drawn through OpenGL: besides the shared context, Qt's GLX check of the driver,
// which the web engine's start asks for, is left out. It makes a trial context on this thread
// (some fifty milliseconds where OpenGL runs on the processor) only to say whether OpenGL may be
// used from other threads. A value the user set stays.
void leaveOpenGLAlone()
{
    if (!qEnvironmentVariableIsSet("QT_OPENGL_NO_SANITY_CHECK"))
        qputenv("QT_OPENGL_NO_SANITY_CHECK", "1");
    static const bool quieted = [] {
        handlerBeforeBackendWarning = qInstallMessageHandler(withoutMissingBackendWarning);
        return true;
    }();
    Q_UNUSED(quieted);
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

// The renderer's name as a context made on display reads it, through a 1×1 off-screen buffer;
// empty where GLX 1.3 or such a context is missing. Only this connection's own objects are made
// and all are gone again on return. An X error cannot end the application here: Qt's connection,
// made before, has replaced Xlib's handler that exits with one that ignores.
QString rendererOn(void *glx, void *display, int screen, int (*free)(void *data))
{
    // GLX 1.3 and OpenGL constants, as the headers number them.
    constexpr int drawableType = 0x8010, pbufferBit = 0x4, renderType = 0x8011, rgbaBit = 0x1,
                  rgbaType = 0x8014, pbufferWidth = 0x8041, pbufferHeight = 0x8040,
                  none = 0;
    constexpr unsigned rendererName = 0x1F01;
    using Version = int (*)(void *display, int *major, int *minor);
    using ChooseConfig = void **(*)(void *display, int screen, const int *attributes, int *count);
    using CreateContext = void *(*)(void *display, void *config, int type, void *share,
                                    int direct);
    using CreateBuffer = unsigned long (*)(void *display, void *config, const int *attributes);
    using MakeCurrent = int (*)(void *display, unsigned long draw, unsigned long read,
                                void *context);
    using DestroyBuffer = void (*)(void *display, unsigned long buffer);
    using DestroyContext = void (*)(void *display, void *context);
    using ProcAddress = void *(*)(const unsigned char *name);
    using GetString = const unsigned char *(*)(unsigned name);
    const auto version = reinterpret_cast<Version>(::dlsym(glx, "glXQueryVersion"));
    const auto choose = reinterpret_cast<ChooseConfig>(::dlsym(glx, "glXChooseFBConfig"));
    const auto create = reinterpret_cast<CreateContext>(::dlsym(glx, "glXCreateNewContext"));
    const auto createBuffer = reinterpret_cast<CreateBuffer>(::dlsym(glx, "glXCreatePbuffer"));
    const auto makeCurrent =
        reinterpret_cast<MakeCurrent>(::dlsym(glx, "glXMakeContextCurrent"));
    const auto destroyBuffer =
        reinterpret_cast<DestroyBuffer>(::dlsym(glx, "glXDestroyPbuffer"));
    const auto destroy = reinterpret_cast<DestroyContext>(::dlsym(glx, "glXDestroyContext"));
    const auto procAddress =
        reinterpret_cast<ProcAddress>(::dlsym(glx, "glXGetProcAddressARB"));
    if (!version || !choose || !create || !createBuffer || !makeCurrent || !destroyBuffer ||
        !destroy || !procAddress)
        return {};
    int major = 0, minor = 0;
    if (!version(display, &major, &minor) || major < 1 || (major == 1 && minor < 3))
        return {};
    const auto getString = reinterpret_cast<GetString>(
        procAddress(reinterpret_cast<const unsigned char *>("glGetString")));
    if (!getString)
        return {};
    const int configAttributes[] = {drawableType, pbufferBit, renderType, rgbaBit, none};
    int count = 0;
    void **configs = choose(display, screen, configAttributes, &count);
    if (!configs)
        return {};
    QString renderer;
    if (count > 0) {
        if (void *context = create(display, configs[0], rgbaType, nullptr, 1)) {
            const int bufferAttributes[] = {pbufferWidth, 1, pbufferHeight, 1, none};
            if (const unsigned long buffer = createBuffer(display, configs[0], bufferAttributes)) {
                if (makeCurrent(display, buffer, buffer, context)) {
                    if (const unsigned char *name = getString(rendererName))
                        renderer = QString::fromLatin1(reinterpret_cast<const char *>(name));
                    makeCurrent(display, 0, 0, nullptr);
                }
                destroyBuffer(display, buffer);
            }
            destroy(display, context);
        }
    }
    free(configs);
    return renderer;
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
    return {display, closeDisplay, rendererOn(glx, display, defaultScreen(display), free)};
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
// Where OpenGL runs on the processor the views compose in software (WebBridge) and the web engine
// leaves OpenGL alone, so the context would only cost this thread its hundred milliseconds.
void makeShareContext()
{
    auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance());
    if (!app || QOpenGLContext::globalShareContext() || app->thread() != QThread::currentThread())
        return;
    const std::optional<QString> &renderer = state().renderer;
    // The web engine's description of its graphics set-up reads the shared context's format
    // without asking whether there is one: while it is logged, the context is made.
    if (renderer && isSoftwareRenderer(*renderer) && !userChoseSceneGraph() &&
        !QLoggingCategory(webEngineContextCategory).isInfoEnabled()) {
        leaveOpenGLAlone();
        return;
    }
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
    // Only the loader and the driver's queries run there: no object of Qt's is made on that
    // thread, and the one OpenGL context, the renderer's name asked of the connection of its own,
    // is gone again before the module loads.
    s.driver = std::make_shared<DriverDisplay>();
    s.preloading = std::async(std::launch::async, [path, driver, display = s.driver] {
        std::optional<QString> renderer;
        if (driver) {
            *display = loadDriver();
            if (!display->renderer.isEmpty())
                renderer = display->renderer;
        }
        Opened opened = open(path);
        StartStamps::mark("web module loaded");
        // With its libraries loaded the context costs this thread far less: made as soon as the
        // thread is free, often before the workspace arrives, else after what is waiting.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [renderer] {
                if (renderer)
                    state().renderer = renderer;
                makeShareContext();
            },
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
        if (s.driver && !s.driver->renderer.isEmpty())
            s.renderer = s.driver->renderer;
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

std::optional<QString> driverRenderer()
{
    return state().renderer;
}

bool isSoftwareRenderer(const QString &renderer)
{
    static const QStringList names{
        QStringLiteral("llvmpipe"),    QStringLiteral("softpipe"),
        QStringLiteral("swrast"),      QStringLiteral("software rasterizer"),
        QStringLiteral("swiftshader"), QStringLiteral("gdi generic"),
    };
    const QString name = renderer.trimmed();
    if (name.isEmpty())
        return true;
    return std::any_of(names.begin(), names.end(), [&](const QString &software) {
        return name.contains(software, Qt::CaseInsensitive);
    });
}

bool userChoseSceneGraph()
{
    return qEnvironmentVariableIsSet("QT_QUICK_BACKEND") ||
           qEnvironmentVariableIsSet("QSG_RHI_BACKEND");
}

} // namespace WebModule
