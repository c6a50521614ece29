#include "editor/editordiagramrenderer.h"

#include "editor/mermaidview.h"
#include "editor/webbridge.h"
#include "platform/clock.h"

#include <QJsonObject>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <chrono>

namespace {

// Runs after the library and the shared drawing rule, in the page's main world: the page has no
// script of its own.
const QString renderScript = QStringLiteral(R"JS(
window.renderDiagram = async function (source, dark) {
    try {
        return await window.holletDrawDiagram(source, dark, %1);
    } finally {
        document.body.textContent = '';
    }
};
)JS");

// Where finished calls park their outcome until the renderer collects it.
const QString outcomes = QStringLiteral("window.__holletDiagramOutcomes");

} // namespace

EditorDiagramRenderer::EditorDiagramRenderer(Clock *clock, std::optional<AppBundle> bundle,
                                             QObject *parent)
    : QObject(parent), m_clock(clock ? clock : Clock::system()),
      m_bundle(bundle.value_or(AppBundle::fromExecutable()))
{}

EditorDiagramRenderer::~EditorDiagramRenderer() = default;

WebBridge *EditorDiagramRenderer::makeView()
{
    const std::optional<QString> library = MermaidWebView::libraryScript(m_bundle);
    if (!library)
        return nullptr;
    auto *bridge = new WebBridge(this);
    bridge->view()->resize(800, 600);
    bridge->addUserScript(QStringLiteral("mermaid"), *library);
    bridge->addUserScript(QStringLiteral("draw"), MermaidWebView::drawScript());
    bridge->addUserScript(QStringLiteral("render"), renderScript.arg(resultLimitBytes));
    // A page whose process ended answers nothing again: the next render makes a new one.
    const QPointer<WebBridge> made(bridge);
    connect(bridge, &WebBridge::renderProcessTerminated, this, [this, made] {
        if (made && m_view == made) {
            m_view = nullptr;
            made->deleteLater();
        }
    });
    bridge->loadHtml(QStringLiteral("<!doctype html><html><head><meta "
                                    "http-equiv=\"Content-Security-Policy\" content=\"") +
                     contentPolicy +
                     // Text is measured in the body: the reader's diagram pages set the same font.
                     QStringLiteral("\"><style>body{font:14px system-ui}</style></head>"
                                    "<body></body></html>"));
    ++m_pagesMade;
    return bridge;
}

void EditorDiagramRenderer::finish(const std::shared_ptr<Pending> &pending,
                                   std::optional<QString> result)
{
    if (pending->done)
        return;
    pending->done = true;
    pending->result = std::move(result);
    if (m_pending == pending)
        m_pending = nullptr;
}

QCoro::Task<std::optional<QString>> EditorDiagramRenderer::render(QString source, bool dark)
{
    if (source.size() > diagramSourceLimit)
        co_return std::nullopt;
    // A diagram drawn before, here or in a reader, is answered at once.
    if (std::optional<QString> kept = MermaidWebView::keptDrawing(source, dark))
        co_return kept;
    if (m_pending)
        co_return std::nullopt;
    auto pending = std::make_shared<Pending>();
    m_pending = pending;
    if (!m_view)
        m_view = makeView();
    if (!m_view) {
        finish(pending, std::nullopt);
        co_return std::nullopt;
    }
    const QPointer<EditorDiagramRenderer> self(this);
    const QPointer<WebBridge> view = m_view;
    Clock *clock = m_clock;
    const std::chrono::milliseconds poll(pollMs);
    // Whether the render may go on: the renderer, its page and the render are all still there.
    const auto current = [&] { return self && view && !pending->done; };

    // Readiness: the library loads once per page. After the last poll the call goes ahead and
    // fails by itself when the function is still missing.
    for (int polls = 0; polls < readinessPolls; ++polls) {
        const WebBridge::EvalResult ready =
            co_await view->evaluate(QStringLiteral("typeof window.renderDiagram === 'function'"));
        if (!current())
            co_return pending->result;
        if (ready.ok && ready.value.isBool() && ready.value.toBool())
            break;
        co_await clock->sleep(poll);
        if (!current())
            co_return pending->result;
    }

    // A hung diagram costs one page, which the next render rebuilds.
    clock->schedule(std::chrono::milliseconds(timeoutMs), this, [this, pending, view] {
        if (pending->done || m_view != view)
            return;
        m_view = nullptr;
        if (view) {
            view->page()->triggerAction(QWebEnginePage::Stop);
            view->deleteLater();
        }
        finish(pending, std::nullopt);
    });

    const QString request = QString::number(++m_requests);
    const QString call =
        QStringLiteral(
            "(function () { var box = %1 || (%1 = {}); "
            "Promise.resolve().then(function () { return window.renderDiagram(%2, %3); })"
            ".then(function (svg) { box[%4] = { ok: true, value: svg }; },"
            " function () { box[%4] = { ok: false }; }); return true; })()")
            .arg(outcomes, MermaidWebView::scriptLiteral(source),
                 dark ? QStringLiteral("true") : QStringLiteral("false"), request);
    const QString collect =
        QStringLiteral("(function () { var box = %1; if (!box || !(%2 in box)) return null; "
                       "var outcome = box[%2]; delete box[%2]; return outcome; })()")
            .arg(outcomes, request);

    const WebBridge::EvalResult started = co_await view->evaluate(call);
    if (!current())
        co_return pending->result;
    if (!started.ok) {
        finish(pending, std::nullopt);
        co_return pending->result;
    }
    for (;;) {
        co_await clock->sleep(poll);
        if (!current())
            co_return pending->result;
        const WebBridge::EvalResult outcome = co_await view->evaluate(collect);
        if (!current())
            co_return pending->result;
        if (!outcome.ok) {
            finish(pending, std::nullopt);
            break;
        }
        if (!outcome.value.isObject())
            continue;
        const QJsonObject parked = outcome.value.toObject();
        const QJsonValue svg = parked.value(QLatin1String("value"));
        // The limit is on UTF-8 bytes, not UTF-16 units.
        if (parked.value(QLatin1String("ok")).toBool() && svg.isString() &&
            svg.toString().toUtf8().size() <= resultLimitBytes) {
            MermaidWebView::keepDrawing(source, dark, svg.toString());
            finish(pending, svg.toString());
        } else {
            finish(pending, std::nullopt);
        }
        break;
    }
    co_return pending->result;
}
