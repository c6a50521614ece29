#pragma once

#include <QJsonValue>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QWebEnginePage>

#include <QCoro/QCoroTask>

#include <coroutine>
#include <memory>
#include <vector>

class QWebEngineProfile;
class QWebEngineView;

// The page of a bridged view: it opens no windows and goes nowhere but to the host's own load
// and "about:blank".
class BridgePage : public QWebEnginePage
{
    Q_OBJECT
public:
    BridgePage(QWebEngineProfile *profile, QObject *parent);

    // The host's own setHtml arrives as one data: navigation; the next one is allowed once.
    void expectOwnLoad() { m_ownLoadPending = true; }

    // Public so that the policy can be checked case by case.
    bool acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame) override;

protected:
    QWebEnginePage *createWindow(WebWindowType type) override;
    // The page's console stays quiet: nothing of a page reaches the log.
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString &message,
                                  int lineNumber, const QString &sourceID) override;

private:
    bool m_ownLoadPending = false;
};

// One web view with the behaviour the editor relies on: a shared off-the-record profile, no
// network but data:, no navigation away, no script windows, a transparent background, user
// scripts in the main frame only, messages from the page through
// window.webkit.messageHandlers.<name>.postMessage, and evaluations that tell a result from a
// thrown error.
class WebBridge : public QObject
{
    Q_OBJECT
public:
    struct EvalResult
    {
        bool ok = false;
        QJsonValue value; // undefined reads as null
        QString error;    // what the page threw, or why there is no result
    };

    explicit WebBridge(QObject *parent = nullptr);
    ~WebBridge() override;

    // The profile every bridged view shares; it lives as long as the application object.
    static QWebEngineProfile *profile();

    // The view, which has no parent of its own until someone shows it. The bridge deletes it.
    QWebEngineView *view() const;
    BridgePage *page() const;

    // Publishes handler to the page as window.webkit.messageHandlers.<name>. Each postMessage(m)
    // becomes handler->post(const QJsonValue &) with m, in order; messages posted before the
    // channel connects wait for it. Call before loading.
    void addHandler(const QString &name, QObject *handler);
    // A script run at DOMContentLoaded in the main frame of every document.
    void addUserScript(const QString &name, const QString &source);
    // Loads html as the page (its address is a data: URL with an opaque origin).
    void loadHtml(const QString &html);

    // Evaluates expression in the page's main frame. The page's functions must return at once:
    // a promise is not waited for. A thrown error, a syntax error and a page that ends before it
    // answers give ok false.
    QCoro::Task<EvalResult> evaluate(QString expression);
    // Evaluates without waiting; the result is dropped.
    void evaluateAndForget(const QString &expression);

    qint64 renderProcessPid() const;

signals:
    void loadFinished(bool ok);
    // The page's content process ended (crashed, killed, or out of memory).
    void renderProcessTerminated();

private:
    struct Pending
    {
        std::optional<EvalResult> result;
        std::coroutine_handle<> waiter;
    };
    struct EvalAwaiter;
    static void chooseComposition();
    static EvalResult readResult(const QVariant &value);
    void finish(const std::shared_ptr<Pending> &pending, EvalResult result);
    void failPending(const QString &reason);
    void installChannelScript();

    QPointer<QWebEngineView> m_view;
    QPointer<BridgePage> m_page;
    QStringList m_handlerNames;
    std::vector<std::shared_ptr<Pending>> m_pending;
    bool m_closing = false;
};
