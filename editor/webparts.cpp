#include "editor/webparts.h"

#include "platform/appbundle.h"
#include "platform/startstamps.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QOpenGLContext>
#include <QThread>

#include <optional>

#include <dlfcn.h>

QT_BEGIN_NAMESPACE
Q_GUI_EXPORT void qt_gl_set_global_share_context(QOpenGLContext *context);
QT_END_NAMESPACE

namespace {

struct State
{
    std::optional<WebParts> parts;
    std::optional<AppBundle> bundle;
    QString error;
    bool tried = false;
};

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

// Linked into the program, the web engine has the application object make the OpenGL context
// its views share; loaded later, it expects that context to exist already. Made here as it would
// make it, on the application's thread, only now: it costs some hundred milliseconds where
// OpenGL runs on the processor.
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
    // Widgets that draw through OpenGL look for the attribute.
    outerHandler = qInstallMessageHandler(withoutLateAttributeWarning);
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    qInstallMessageHandler(outerHandler);
}

} // namespace

namespace WebModule {

void install(WebParts parts)
{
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
    if (s.parts || s.tried)
        return loadedParts();
    s.tried = true;
    const AppBundle bundle = s.bundle.value_or(AppBundle::fromExecutable());
    return load(bundle.helpersDir() + QStringLiteral("/HolletWebEditor.so"));
}

const WebParts *load(const QString &path)
{
    State &s = state();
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
    if (!::dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL)) {
        s.error = QStringLiteral("The editor could not be loaded (%1). ")
                      .arg(QString::fromLocal8Bit(::dlerror())) +
                  replaceSentence;
        return nullptr;
    }
    StartStamps::mark("web module loaded");
    if (!s.parts) {
        s.error = QStringLiteral("The editor could not be loaded (%1 holds no editor). ")
                      .arg(QFileInfo(path).fileName()) +
                  replaceSentence;
        return nullptr;
    }
    s.error.clear();
    return &*s.parts;
}

QString error()
{
    return state().error;
}

} // namespace WebModule
