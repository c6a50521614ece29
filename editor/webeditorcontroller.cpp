#include "editor/webeditorcontroller.h"

#include "core/text.h"
#include "editor/editordiagramrenderer.h"
#include "editor/webbridge.h"
#include "model/holletmodel.h"
#include "model/recoveryfiles.h"
#include "platform/clock.h"
#include "platform/startstamps.h"

#include <QApplication>
#include <QDesktopServices>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QTextEdit>
#include <QUuid>
#include <QWebEngineView>

#include <cmath>
#include <future>

namespace {

QString flag(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// Only plain names become part of the evaluated script.
bool isPageFunctionName(const QString &name)
{
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*$"));
    return pattern.match(name).hasMatch();
}

std::optional<qint64> integer(const QJsonValue &value)
{
    if (!value.isDouble())
        return std::nullopt;
    const double d = value.toDouble();
    if (!std::isfinite(d) || std::trunc(d) != d || std::abs(d) > 9007199254740991.0)
        return std::nullopt;
    return qint64(d);
}

// A lone JSON string: the text with JSON's escapes, in quotes.
QString jsonString(const QString &text)
{
    const QByteArray list = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(list.mid(1, list.size() - 2));
}

} // namespace

EditorMessageHandler::EditorMessageHandler(WebEditorController *editor, QObject *parent)
    : QObject(parent), m_editor(editor)
{}

void EditorMessageHandler::post(const QJsonValue &body)
{
    if (m_editor)
        m_editor->receive(body);
}

WebEditorController::WebEditorController(HolletModel *model, Options options)
    : m_model(model), m_pasteboard(QGuiApplication::clipboard())
{
    m_clock = options.clock ? options.clock : (model ? model->clock() : Clock::system());
    m_openUrl =
        options.openUrl ? options.openUrl : [](const QUrl &url) { QDesktopServices::openUrl(url); };
    const AppBundle bundle = options.bundle.value_or(AppBundle::fromExecutable());
    // The page's script, half a megabyte, is read while the first view starts the web engine,
    // which holds this thread for hundreds of milliseconds.
    std::future<std::optional<QString>> script =
        std::async(std::launch::async, [path = resource(bundle, QStringLiteral("js"))] {
            return path ? Text::readUtf8File(*path) : std::nullopt;
        });
    m_bridge = new WebBridge(this);
    m_bridge->addHandler(QStringLiteral("editor"), new EditorMessageHandler(this, m_bridge));
    connect(m_bridge, &WebBridge::renderProcessTerminated, this,
            &WebEditorController::processTerminated);
    // A flush waiting for a batch stops waiting once the page is gone.
    connect(m_bridge, &WebBridge::renderProcessTerminated, this,
            &WebEditorController::batchHandled);

    // Marks that arrived while the page still had unsaved edits (a save's draft is dropped
    // after its new revision is known) are drawn once the draft is gone.
    if (model) {
        connect(model, &HolletModel::draftStateChanged, this, [this] {
            if (!m_pendingComments || m_pendingComments->drawn)
                return;
            const PendingComments pending = *m_pendingComments;
            showComments(pending.items, pending.hollet, pending.id, pending.revision);
        });
    }

    m_diagrams = new EditorDiagramRenderer(m_clock, bundle, this);
    // A missing or unreadable script only leaves the page without its behaviour.
    if (const std::optional<QString> source = script.get())
        m_bridge->addUserScript(QStringLiteral("editor"), *source);
    std::optional<QString> html;
    if (const std::optional<QString> path = resource(bundle, QStringLiteral("html")))
        html = Text::readUtf8File(*path);
    if (html)
        m_bridge->loadHtml(*html);
    else if (m_model)
        m_model->setError(unavailableSentence);
    StartStamps::mark("editor host made");
}

WebEditorController::~WebEditorController() = default;

std::optional<QString> WebEditorController::resource(const AppBundle &bundle, const QString &ext)
{
    return bundle.findBundleResource(QStringLiteral("EditorResources"), QStringLiteral("editor"),
                                     ext);
}

QWebEngineView *WebEditorController::view() const
{
    return m_bridge->view();
}

EditorTextBuffer *WebEditorController::buffer(const QString &token) const
{
    const auto it = m_buffers.constFind(token);
    return it == m_buffers.constEnd() ? nullptr : it->get();
}

void WebEditorController::show(const QString &hollet, const QString &id, const QString &body,
                               qint64 revision, bool editable, bool raw, bool dirty)
{
    m_desired = Desired{hollet, id, body, revision, editable, raw, dirty};
    if (!m_ready)
        return;

    const QString mode = flag(raw) + u':' + flag(editable);
    if (m_current && m_current->hollet() == hollet && m_current->id() == id &&
        (m_current->revision() >= revision || dirty)) {
        // The page already shows this text; while it has unsaved edits a newer revision must
        // not replace them. An older revision than the page's is a stale view of it (the
        // model's own saves move the page forward): it never replaces newer text.
        if (m_configured == mode)
            return;
        m_configured = mode;
        m_bridge->evaluateAndForget(QStringLiteral("window.holletEditor.configure(") + flag(raw) +
                                    u',' + flag(editable) + u')');
        return;
    }

    const QString token = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    auto fresh = std::make_shared<EditorTextBuffer>(token, hollet, id, revision, body);
    m_current = fresh;
    m_buffers.insert(token, fresh);
    QJsonObject payload{{QStringLiteral("token"), token},
                        {QStringLiteral("body"), body},
                        {QStringLiteral("raw"), raw},
                        {QStringLiteral("editable"), editable}};

    if (m_model) {
        const auto bookmark = m_model->bookmarks().constFind(hollet + u':' + id);
        if (bookmark != m_model->bookmarks().constEnd()) {
            const qint64 ageMs = bookmark->visitedAt.msecsTo(m_clock->wallNow());
            if (bookmark->revision == revision &&
                ageMs < RecoveryFiles::bookmarkMaxAgeSeconds * 1000)
                payload.insert(QStringLiteral("position"), bookmark->position.toJson());
            else
                m_model->forgetBookmark(hollet, id);
        }
    }
    call(QStringLiteral("open"), payload);

    if (m_pendingComments && m_pendingComments->hollet == hollet && m_pendingComments->id == id &&
        m_pendingComments->revision == revision) {
        const QList<InlineComment> items = m_pendingComments->items;
        showComments(items, hollet, id, revision);
    }
    m_configured = mode;
}

QCoro::Task<> WebEditorController::flush()
{
    // Edits come only from a page the host has shown: before the first one there is nothing to
    // wait for (a start's first navigation then doesn't wait for the page to answer).
    if (!m_ready || !m_current)
        co_return;
    // The page posts its pending batch from inside flush() and answers with its number; Qt may
    // deliver the answer first, so the host waits for the batch itself.
    const WebBridge::EvalResult result =
        co_await m_bridge->evaluate(QStringLiteral("window.holletEditor.flush()"));
    if (result.ok)
        co_await awaitBatch(result.value);
}

QList<EditorBuffer *> WebEditorController::buffers() const
{
    QList<EditorBuffer *> list;
    list.reserve(m_buffers.size());
    for (const auto &buffer : m_buffers)
        list.append(buffer.get());
    return list;
}

void WebEditorController::undoOrRedo(bool redo)
{
    QWidget *focus = QApplication::focusWidget();
    const QWebEngineView *webView = view();
    // The view hands its focus to a child widget of its own.
    if (focus && webView && (focus == webView || webView->isAncestorOf(focus))) {
        m_bridge->evaluateAndForget(redo ? QStringLiteral("window.holletEditor.redo()")
                                         : QStringLiteral("window.holletEditor.undo()"));
        return;
    }
    if (auto *line = qobject_cast<QLineEdit *>(focus))
        redo ? line->redo() : line->undo();
    else if (auto *text = qobject_cast<QTextEdit *>(focus))
        redo ? text->redo() : text->undo();
    else if (auto *plain = qobject_cast<QPlainTextEdit *>(focus))
        redo ? plain->redo() : plain->undo();
}

EditorBuffer *WebEditorController::current() const
{
    return m_current.get();
}

void WebEditorController::showComments(const QList<InlineComment> &comments, const QString &hollet,
                                       const QString &id, qint64 revision)
{
    m_pendingComments = PendingComments{comments, hollet, id, revision};
    // Marks are drawn only over a page without unsaved edits: their offsets are the saved text's.
    if (m_model && m_model->drafts().contains(id))
        return;
    if (!m_current || m_current->hollet() != hollet || m_current->id() != id ||
        m_current->revision() != revision)
        return;
    QJsonArray marks;
    for (const InlineComment &comment : comments) {
        if (!comment.current_start)
            continue;
        marks.append(QJsonObject{{QStringLiteral("id"), comment.id},
                                 {QStringLiteral("start"), *comment.current_start},
                                 {QStringLiteral("quote"), comment.quote},
                                 {QStringLiteral("resolved"), comment.isResolved()}});
    }
    m_pendingComments->drawn = true;
    call(QStringLiteral("comments"), QJsonObject{{QStringLiteral("token"), m_current->token()},
                                                 {QStringLiteral("sequence"), m_current->sequence},
                                                 {QStringLiteral("marks"), marks}});
}

QCoro::Task<std::optional<EditorController::Passage>> WebEditorController::passage(QString hollet,
                                                                                   QString id)
{
    if (!m_current || m_current->hollet() != hollet || m_current->id() != id)
        co_return std::nullopt;
    const QString token = m_current->token();
    const WebBridge::EvalResult result =
        co_await m_bridge->evaluate(QStringLiteral("window.holletEditor.selectedPassage()"));
    if (!result.ok || !result.value.isObject())
        co_return std::nullopt;
    const QJsonObject reply = result.value.toObject();
    // A reply about another opening of the page would place the passage in the wrong text.
    const QJsonValue replyToken = reply.value(QStringLiteral("token"));
    const std::optional<qint64> start = integer(reply.value(QStringLiteral("start")));
    const QJsonValue quote = reply.value(QStringLiteral("quote"));
    if (!replyToken.isString() || replyToken.toString() != token || !start || !quote.isString() ||
        quote.toString().isEmpty())
        co_return std::nullopt;
    co_return Passage{*start, quote.toString()};
}

void WebEditorController::call(const QString &name, const QJsonObject &payload)
{
    if (m_stopped || !isPageFunctionName(name))
        return;
    const QString json = QString::fromUtf8(QJsonDocument(payload).toJson(QJsonDocument::Compact));
    const QPointer<WebEditorController> self(this);
    [](QPointer<WebEditorController> self,
       QCoro::Task<WebBridge::EvalResult> evaluation) -> QCoro::Task<> {
        const WebBridge::EvalResult result = co_await std::move(evaluation);
        // After the page's process ended, its own sentence stands.
        if (!result.ok && self && !self->m_stopped && self->m_model)
            self->m_model->setError(loadFailedSentence);
    }(self, m_bridge->evaluate(QStringLiteral("window.holletEditor.") + name + u'(' + json + u')'));
}

QCoro::Task<bool> WebEditorController::replaceBody(QString hollet, QString id, QString text)
{
    // Only into the page it was asked for: anything else would be autosaved over another page.
    if (!m_ready || !m_current || m_current->hollet() != hollet || m_current->id() != id)
        co_return false;
    const WebBridge::EvalResult result = co_await m_bridge->evaluate(
        QStringLiteral("window.holletEditor.replace(") + jsonString(text) + u')');
    if (!result.ok)
        co_return false;
    co_return co_await awaitBatch(result.value);
}

void WebEditorController::receive(const QJsonValue &body)
{
    if (m_stopped || !body.isObject())
        return;
    const QJsonValue kind = body.toObject().value(QStringLiteral("kind"));
    if (!kind.isString())
        return;
    if (kind.toString() == QLatin1String("ready")) {
        StartStamps::mark("editor page ready");
        setReady(true);
        if (m_desired) {
            const Desired d = *m_desired;
            show(d.hollet, d.id, d.body, d.revision, d.editable, d.raw, d.dirty);
        }
        return;
    }
    receiveMessage(kind.toString(), body.toObject());
}

void WebEditorController::setReady(bool ready)
{
    const bool changed = m_ready != ready;
    m_ready = ready;
    if (changed)
        emit readyChanged(ready);
}

void WebEditorController::processTerminated()
{
    m_stopped = true;
    setReady(false);
    if (m_model)
        m_model->setError(stoppedSentence);
}
