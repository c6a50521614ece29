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
#include <optional>

#include <dlfcn.h>

QT_BEGIN_NAMESPACE
Q_GUI_EXPORT void qt_gl_set_global_share_context(QOpenGLContext *context);
QT_END_NAMESPACE

namespace {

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
    // First: the driver's own libraries load with it, and the loader takes one library at a time.
    makeShareContext();
    setShareAttribute();
    StartStamps::mark("web module loading");
    // Only the loader runs there: no OpenGL, no object of Qt's is made on that thread.
    s.preloading = std::async(std::launch::async, [path] {
        Opened opened = open(path);
        StartStamps::mark("web module loaded");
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
    if (s.preloading)
        s.preloading->wait();
}

const WebParts *load(const QString &path)
{
    State &s = state();
    if (s.preloading) {
        const QString preloaded = std::exchange(s.preloadPath, {});
        Opened opened = s.preloading->get();
        s.preloading.reset();
        makeShareContext();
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
