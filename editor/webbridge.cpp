#include "editor/webbridge.h"

#include "editor/webparts.h"
#include "platform/startstamps.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QVariantMap>
#include <QWebChannel>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInfo>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineView>

namespace {

const QString channelScriptName = QStringLiteral("hollet-message-handlers");

// Nothing leaves the machine, and nothing is read from disk: only inline data loads.
class DataOnlyInterceptor : public QWebEngineUrlRequestInterceptor
{
public:
    using QWebEngineUrlRequestInterceptor::QWebEngineUrlRequestInterceptor;
    void interceptRequest(QWebEngineUrlRequestInfo &info) override
    {
        if (info.requestUrl().scheme() != QLatin1String("data"))
            info.block(true);
    }
};

QString channelLibrary()
{
    // Qt WebEngine carries the client side of the web channel as a resource.
    QFile file(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

} // namespace

BridgePage::BridgePage(QWebEngineProfile *profile, QObject *parent)
    : QWebEnginePage(profile, parent)
{}

bool BridgePage::acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame)
{
    Q_UNUSED(type);
    // Frames are refused outright: messages cannot tell which frame posted them.
    if (!isMainFrame)
        return false;
    if (url.toString(QUrl::FullyEncoded) == QLatin1String("about:blank"))
        return true;
    if (m_ownLoadPending && url.scheme() == QLatin1String("data")) {
        m_ownLoadPending = false;
        return true;
    }
    return false;
}

QWebEnginePage *BridgePage::createWindow(WebWindowType type)
{
    Q_UNUSED(type);
    return nullptr;
}

void BridgePage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level,
                                          const QString &message, int lineNumber,
                                          const QString &sourceID)
{
    Q_UNUSED(level);
    Q_UNUSED(message);
    Q_UNUSED(lineNumber);
    Q_UNUSED(sourceID);
}

struct WebBridge::EvalAwaiter
{
    std::shared_ptr<Pending> pending;
    bool await_ready() const noexcept { return pending->result.has_value(); }
    void await_suspend(std::coroutine_handle<> handle) noexcept { pending->waiter = handle; }
    EvalResult await_resume() const { return *pending->result; }
};

namespace {

// The renderer behind context, or an empty name where it cannot be made current here.
QString rendererOf(QOpenGLContext *context)
{
    QOffscreenSurface surface;
    surface.setFormat(context->format());
    surface.create();
    if (!surface.isValid() || !context->makeCurrent(&surface))
        return {};
    const auto *name =
        reinterpret_cast<const char *>(context->functions()->glGetString(GL_RENDERER));
    const QString renderer = name ? QString::fromLatin1(name) : QString();
    context->doneCurrent();
    return renderer;
}

// The renderer of this display's OpenGL, or an empty name without one.
QString openGLRenderer()
{
    // The preload asked its own display connection as it loaded the driver.
    if (const std::optional<QString> asked = WebModule::driverRenderer())
        return *asked;
    // The web engine has the application make a shared context at its start: asking that one
    // costs a few ms where a context of our own costs tens.
    if (QOpenGLContext *shared = QOpenGLContext::globalShareContext()) {
        const QString renderer = rendererOf(shared);
        if (!renderer.isEmpty())
            return renderer;
    }
    QOpenGLContext own;
    if (!own.create())
        return {};
    return rendererOf(&own);
}

} // namespace

void WebBridge::chooseComposition()
{
    static bool chosen = false;
    if (chosen)
        return;
    chosen = true;
    // A scene graph the user asked for stays.
    if (WebModule::userChoseSceneGraph())
        return;
    // A view drawn through OpenGL makes Qt compose its whole window through OpenGL on every
    // frame. Where OpenGL runs on the processor, that copies the whole window on the main thread
    // for each of the page's frames; there the view paints into the window like any widget, and
    // the web engine composes in software. With a GPU, composing stays on the GPU.
    if (WebModule::isSoftwareRenderer(openGLRenderer()))
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
}

WebBridge::WebBridge(QObject *parent) : QObject(parent)
{
    StartStamps::mark("web view making");
    // Before the first view: the scene graph is chosen once, for every window.
    chooseComposition();
    m_view = new QWebEngineView();
    m_page = new BridgePage(profile(), m_view);
    m_page->settings()->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    m_page->settings()->setAttribute(QWebEngineSettings::ErrorPageEnabled, false);
    m_page->setBackgroundColor(Qt::transparent);
    m_view->setPage(m_page);
    connect(m_page, &QWebEnginePage::loadFinished, this, &WebBridge::loadFinished);
    connect(m_page, &QWebEnginePage::renderProcessTerminated, this, [this] {
        failPending(QStringLiteral("The page stopped."));
        emit renderProcessTerminated();
    });
    StartStamps::mark("web view made");
}

WebBridge::~WebBridge()
{
    // From here on nothing reaches the page: a waiter resumed below that evaluates again is
    // answered at once, and the page's own destructor, which calls back every unanswered
    // evaluation, finds nothing left to resume.
    m_closing = true;
    if (m_page)
        disconnect(m_page, nullptr, this, nullptr);
    while (!m_pending.empty())
        failPending(QStringLiteral("The page closed."));
    delete m_view.data();
}

QWebEngineProfile *WebBridge::profile()
{
    static QPointer<QWebEngineProfile> shared;
    if (!shared) {
        // The web engine reads the scene graph when it starts, with its first profile.
        chooseComposition();
        // No storage name: off the record. Owned by the application object, so that it outlives
        // every page.
        shared = new QWebEngineProfile(QCoreApplication::instance());
        shared->settings()->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
        shared->setUrlRequestInterceptor(new DataOnlyInterceptor(shared));
    }
    return shared;
}

QWebEngineView *WebBridge::view() const
{
    return m_view;
}

BridgePage *WebBridge::page() const
{
    return m_page;
}

void WebBridge::addHandler(const QString &name, QObject *handler)
{
    if (!m_page || !handler)
        return;
    QWebChannel *channel = m_page->webChannel();
    if (!channel) {
        channel = new QWebChannel(m_page);
        m_page->setWebChannel(channel);
    }
    channel->registerObject(name, handler);
    if (!m_handlerNames.contains(name))
        m_handlerNames.append(name);
    installChannelScript();
}

void WebBridge::installChannelScript()
{
    QWebEngineScriptCollection &scripts = m_page->scripts();
    for (const QWebEngineScript &old : scripts.find(channelScriptName))
        scripts.remove(old);
    const QString names = QString::fromUtf8(
        QJsonDocument(QJsonArray::fromStringList(m_handlerNames)).toJson(QJsonDocument::Compact));
    // Messages wait in one queue until the channel is up, so that their order is kept across
    // handlers too.
    const QString source = QStringLiteral("(function () {\n") + channelLibrary() +
                           QStringLiteral(R"JS(
var names = %1;
var queue = [];
var objects = null;
function drain() {
    if (!objects)
        return;
    while (queue.length) {
        var entry = queue.shift();
        var target = objects[entry[0]];
        if (target)
            target.post(entry[1]);
    }
}
var handlers = {};
names.forEach(function (name) {
    handlers[name] = Object.freeze({
        postMessage: function (message) {
            queue.push([name, message]);
            drain();
        }
    });
});
Object.defineProperty(window, "webkit", {
    value: Object.freeze({ messageHandlers: Object.freeze(handlers) }),
    writable: false,
    configurable: false
});
function connect() {
    if (typeof qt === "undefined" || !qt.webChannelTransport) {
        setTimeout(connect, 0);
        return;
    }
    new QWebChannel(qt.webChannelTransport, function (channel) {
        objects = channel.objects;
        drain();
    });
}
connect();
})();
)JS")
                               .arg(names);
    QWebEngineScript script;
    script.setName(channelScriptName);
    script.setSourceCode(source);
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setRunsOnSubFrames(false);
    scripts.insert(script);
}

void WebBridge::addUserScript(const QString &name, const QString &source)
{
    if (!m_page)
        return;
    QWebEngineScript script;
    script.setName(name);
    script.setSourceCode(source);
    script.setInjectionPoint(QWebEngineScript::DocumentReady);
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setRunsOnSubFrames(false);
    m_page->scripts().insert(script);
}

void WebBridge::loadHtml(const QString &html)
{
    if (!m_page)
        return;
    m_page->expectOwnLoad();
    m_page->setHtml(html);
}

QCoro::Task<WebBridge::EvalResult> WebBridge::evaluate(QString expression)
{
    if (!m_page || m_closing)
        co_return EvalResult{false, {}, QStringLiteral("The page closed.")};
    auto pending = std::make_shared<Pending>();
    m_pending.push_back(pending);
    // Line breaks keep a trailing line comment of the expression from swallowing the wrapper.
    const QString script =
        QStringLiteral("(function(){try{return {\"__ok\":true,\"v\":(\n") + expression +
        QStringLiteral("\n)}}catch(e){return {\"__ok\":false,\"e\":String(e)}}})()");
    // The callback holds the evaluation weakly: Qt may call or destroy it late (from the page's
    // destructor), and then it must neither resume a waiter nor end the evaluation's life.
    const QPointer<WebBridge> self(this);
    const std::weak_ptr<Pending> weak = pending;
    m_page->runJavaScript(script, QWebEngineScript::MainWorld, [self, weak](const QVariant &v) {
        const std::shared_ptr<Pending> alive = weak.lock();
        if (alive && self && !self->m_closing)
            self->finish(alive, readResult(v));
    });
    co_return co_await EvalAwaiter{pending};
}

void WebBridge::evaluateAndForget(const QString &expression)
{
    [](QCoro::Task<EvalResult> task) -> QCoro::Task<> {
        co_await std::move(task);
    }(evaluate(expression));
}

qint64 WebBridge::renderProcessPid() const
{
    return m_page ? m_page->renderProcessPid() : 0;
}

WebBridge::EvalResult WebBridge::readResult(const QVariant &value)
{
    const QVariantMap map = value.toMap();
    const QVariant ok = map.value(QStringLiteral("__ok"));
    if (value.typeId() == QMetaType::QVariantMap && ok.typeId() == QMetaType::Bool) {
        if (ok.toBool())
            return EvalResult{true, QJsonValue::fromVariant(map.value(QStringLiteral("v"))), {}};
        const QVariant error = map.value(QStringLiteral("e"));
        if (error.typeId() == QMetaType::QString)
            return EvalResult{false, {}, error.toString()};
    }
    return EvalResult{false, {}, QStringLiteral("The script did not run.")};
}

void WebBridge::finish(const std::shared_ptr<Pending> &pending, EvalResult result)
{
    if (pending->result)
        return;
    pending->result = std::move(result);
    std::erase(m_pending, pending);
    if (const std::coroutine_handle<> waiter = std::exchange(pending->waiter, {}))
        waiter.resume();
}

void WebBridge::failPending(const QString &reason)
{
    // Taken first: a resumed waiter may evaluate again.
    const std::vector<std::shared_ptr<Pending>> pending = std::exchange(m_pending, {});
    for (const std::shared_ptr<Pending> &p : pending)
        finish(p, EvalResult{false, {}, reason});
}
