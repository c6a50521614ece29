// The editor page's messages other than "ready", and the change batches that mirror its text.
#include "editor/editordiagramrenderer.h"
#include "editor/holletmarkdown.h"
#include "editor/mermaidview.h"
#include "editor/webbridge.h"
#include "editor/webeditorcontroller.h"
#include "model/holletmodel.h"
#include "model/mainthread.h"
#include "platform/clock.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonObject>

#include <QCoro/QCoroSignal>

#include <cmath>
#include <memory>

namespace {

// A JSON number holding a whole number that a double carries exactly. Read from the JSON value
// itself: through QVariant a true would pass as 1.
std::optional<qint64> wholeNumber(const QJsonValue &value)
{
    // QJsonValue::Double is the type of every JSON number, so strings, booleans and a missing key
    // stop here.
    if (value.type() != QJsonValue::Double)
        return std::nullopt;
    const double d = value.toDouble();
    // Above 2^53 - 1 neighbouring whole numbers share one double, so a larger value could stand
    // for a number the page never sent. For example 3.0 gives 3, while 2.5 gives none.
    if (!std::isfinite(d) || std::trunc(d) != d || std::abs(d) > 9007199254740991.0)
        return std::nullopt;
    return qint64(d);
}

// Runs a model operation as a task of its own, after the message that asked for it.
template <class Start> void startLater(QPointer<HolletModel> model, Start start)
{
    // The model is checked again when the posted lambda runs, because it may be destroyed in
    // between. The empty continuation drops the operation's result.
    onMainThread([model, start] {
        if (model)
            QCoro::connect(start(model.data()), model.data(), [](auto &&...) {});
    });
}

} // namespace

// Applies one numbered batch of edits completely or not at all: everything is checked into a list
// first, and the text is touched afterwards. A refused batch leaves text and sequence as they
// were, so the batches numbered after it are refused too.
bool EditorTextBuffer::apply(qint64 batch, const QJsonArray &changes)
{
    if (batch != sequence + 1)
        return false;
    struct Change
    {
        qint64 from;
        qint64 to;
        QString insert;
    };
    QList<Change> checked;
    checked.reserve(changes.size());
    qint64 end = 0;
    for (const QJsonValue &value : changes) {
        if (!value.isObject())
            return false;
        const QJsonObject change = value.toObject();
        const std::optional<qint64> from = wholeNumber(change.value(QLatin1String("from")));
        const std::optional<qint64> to = wholeNumber(change.value(QLatin1String("to")));
        const QJsonValue insert = change.value(QLatin1String("insert"));
        // Offsets count UTF-16 units of the text before the batch. Starting end at 0 rejects
        // negative offsets, and raising it to each change's end demands ascending ranges that may
        // touch but not overlap. On "abcdef", replacing 1 to 2 with "X" and inserting "YZ" at 4
        // passes; applied from the back it gives "abcdYZef", then "aXcdYZef".
        if (!from || !to || !insert.isString() || *from < end || *to < *from || *to > text.size())
            return false;
        end = *to;
        checked.append({*from, *to, insert.toString()});
    }
    // Backwards, so that every offset still refers to the text before the batch.
    for (auto it = checked.crbegin(); it != checked.crend(); ++it)
        text.replace(it->from, it->to - it->from, it->insert);
    sequence = batch;
    return true;
}

// Returns false only when there is no usable id to answer to. Otherwise the page gets a "diagram"
// call with that id, and a missing "svg" in it means that nothing was drawn.
bool WebEditorController::requestDiagram(const QJsonObject &message)
{
    const std::optional<qint64> id = wholeNumber(message.value(QLatin1String("id")));
    if (!id)
        return false;
    const QJsonValue source = message.value(QLatin1String("source"));
    const QJsonValue dark = message.value(QLatin1String("dark"));
    if (!source.isString() || source.toString().size() > diagramSourceLimit || !dark.isBool() ||
        m_diagramTask) {
        call(QStringLiteral("diagram"), QJsonObject{{QStringLiteral("id"), *id}});
        return true;
    }
    // One inline render at a time; the task holds the host weakly.
    static quint64 renders = 0;
    // The number must be stored before the task is created. A QCoro task runs at once up to its
    // first suspension, and a drawing that is already kept can finish it right there; storing the
    // number afterwards would leave the controller busy for good.
    const quint64 number = ++renders;
    m_diagramTask = number;
    const QPointer<WebEditorController> host(this);
    const QPointer<EditorDiagramRenderer> renderer(m_diagrams);
    // The lambda captures nothing and takes parameters instead: those are copied into the
    // coroutine's frame, whereas captures would die with the temporary lambda at the first
    // suspension.
    auto task = [](QPointer<WebEditorController> host, QPointer<EditorDiagramRenderer> renderer,
                   quint64 number, qint64 id, QString source, bool dark) -> QCoro::Task<> {
        std::optional<QString> svg;
        if (renderer)
            svg = co_await renderer->render(std::move(source), dark);
        // The controller may have been destroyed while the render was suspended, so it is tested
        // before its members are touched.
        if (!host)
            co_return;
        if (host->m_diagramTask == number)
            host->m_diagramTask.reset();
        QJsonObject answer{{QStringLiteral("id"), id}};
        if (svg)
            answer.insert(QStringLiteral("svg"), *svg);
        host->call(QStringLiteral("diagram"), answer);
    }(host, renderer, number, *id, source.toString(), dark.toBool());
    QCoro::connect(std::move(task), this, [](auto &&...) {});
    return true;
}

// Routes one page message to the buffer its token names; "save" alone needs no token. A handled
// request returns early, while a malformed or refused one other than "change" falls through to the
// common tail, where a position sent along with it is still stored.
void WebEditorController::receiveMessage(const QString &kind, const QJsonObject &message)
{
    if (kind == QLatin1String("save")) {
        startLater(m_model, [](HolletModel *model) { return model->savePage(); });
        return;
    }
    const QJsonValue tokenValue = message.value(QLatin1String("token"));
    if (!tokenValue.isString())
        return;
    const QString token = tokenValue.toString();
    const std::shared_ptr<EditorTextBuffer> buffer = m_buffers.value(token);
    if (!buffer)
        return;
    // Buffers that are no longer current still take changes, positions and blurs until they are
    // retired. Comment, link and copy requests count for the current one alone.
    const bool isCurrent = m_current == buffer;

    if (kind == QLatin1String("diagram")) {
        if (requestDiagram(message))
            return;
    } else if (kind == QLatin1String("comment")) {
        const QJsonValue id = message.value(QLatin1String("id"));
        if (isCurrent && id.isString()) {
            if (m_model) {
                m_model->setFocusedComment(id.toString());
                m_model->setCommentsOpen(true);
            }
            return;
        }
    } else if (kind == QLatin1String("link")) {
        const QJsonValue href = message.value(QLatin1String("href"));
        if (isCurrent && href.isString() && openLink(href.toString()))
            return;
    } else if (kind == QLatin1String("copy")) {
        const QJsonValue text = message.value(QLatin1String("text"));
        if (isCurrent && text.isString()) {
            if (m_pasteboard)
                m_pasteboard->setText(text.toString());
            return;
        }
    } else if (kind == QLatin1String("change")) {
        const std::optional<qint64> batch = wholeNumber(message.value(QLatin1String("sequence")));
        const QJsonValue changes = message.value(QLatin1String("changes"));
        const bool applied = batch && changes.isArray() && buffer->apply(*batch, changes.toArray());
        // A refused batch counts as handled too, so that awaitBatch() stops waiting for it. With
        // sequence at 4, an arriving batch 6 is refused and handled becomes 6, and a wait for 6
        // ends with false because sequence is still 4.
        if (batch)
            buffer->handled = std::max(buffer->handled, *batch);
        if (!applied) {
            if (m_model)
                m_model->setError(syncLostSentence);
            emit batchHandled();
            return;
        }
        // The model gets the new text before the signal goes out, so a flush that the signal wakes
        // finds the model up to date.
        if (m_model)
            m_model->setEditorBody(buffer->text, buffer->hollet(), buffer->id(),
                                   buffer->revision());
        emit batchHandled();
    }

    // The common tail: the reading position, then what "blur" and "position" do besides.
    const QJsonValue positionValue = message.value(QLatin1String("position"));
    if (positionValue.isObject() && m_model) {
        const QJsonObject position = positionValue.toObject();
        const std::optional<qint64> anchor = wholeNumber(position.value(QLatin1String("anchor")));
        const std::optional<qint64> head = wholeNumber(position.value(QLatin1String("head")));
        const QJsonValue scroll = position.value(QLatin1String("scrollTop"));
        if (anchor && head && scroll.type() == QJsonValue::Double &&
            std::isfinite(scroll.toDouble())) {
            // Negative values are raised to 0: an anchor of -3 is stored as 0.
            const EditorPosition stored{std::max<qint64>(0, *anchor), std::max<qint64>(0, *head),
                                        std::max(0.0, scroll.toDouble())};
            m_model->remember(buffer->hollet(), buffer->id(), buffer->revision(), stored);
        }
    }
    if (kind == QLatin1String("blur")) {
        // Hollet and id are copied out because the save runs later, when this buffer may already
        // be retired.
        const QString hollet = buffer->hollet();
        const QString id = buffer->id();
        startLater(m_model, [hollet, id](HolletModel *model) {
            return model->saveDocument(hollet, id, false);
        });
    } else if (kind == QLatin1String("position") && !isCurrent) {
        // The page left that opening: its last position is stored and the buffer retired.
        m_buffers.remove(token);
        // Wakes a flush waiting on the removed token: it finds no buffer and gives up at once
        // instead of sleeping until the deadline.
        emit batchHandled();
    }
}

// Returns true once the destination is allowed, even with no handler set for outside links. Text
// without a scheme, such as "notes.md", is refused.
bool WebEditorController::openLink(const QString &href)
{
    const QUrl url(href, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty())
        return false;
    const std::optional<QUrl> kept = HolletMarkdown::destination(url);
    if (!kept)
        return false;
    // Links of the application's own scheme go to the model as a later task; other allowed ones go
    // to the handler.
    if (kept->scheme().compare(QLatin1String("hollet"), Qt::CaseInsensitive) == 0) {
        const QUrl link = *kept;
        startLater(m_model, [link](HolletModel *model) { return model->openLink(link); });
    } else if (m_openUrl) {
        m_openUrl(*kept);
    }
    return true;
}

// Resolves to true when the batch named in the reply was applied, and to false when it was
// refused, its buffer is gone, the controller stopped or the time ran out.
QCoro::Task<bool> WebEditorController::awaitBatch(QJsonValue reply)
{
    // The page answers with the last batch it posted; Qt may deliver that answer before the
    // batch itself, so the host waits until it has handled the batch, or gives up.
    if (!reply.isObject())
        co_return false;
    const QJsonObject posted = reply.toObject();
    const QJsonValue tokenValue = posted.value(QLatin1String("token"));
    const std::optional<qint64> batch = wholeNumber(posted.value(QLatin1String("sequence")));
    if (!tokenValue.isString() || !batch)
        co_return false;
    const QString token = tokenValue.toString();
    const QPointer<WebEditorController> self(this);
    Clock *clock = m_clock;
    const qint64 deadline = clock->nowMs() + flushLimitMs;
    // Wakes the wait at the deadline; it goes with the wait.
    auto alarm = std::make_unique<QObject>();
    clock->schedule(std::chrono::milliseconds(flushLimitMs), alarm.get(), [self] {
        if (self)
            emit self->batchHandled();
    });
    while (true) {
        // The controller may vanish during the wait below, so each round tests it before reading a
        // member.
        if (!self)
            co_return false;
        const std::shared_ptr<EditorTextBuffer> buffer = m_buffers.value(token);
        if (!buffer || m_stopped)
            co_return false;
        // handled says that the batch arrived, sequence says whether it was applied. This comes
        // before the deadline test, so a batch handled just in time still counts.
        if (buffer->handled >= *batch)
            co_return buffer->sequence >= *batch;
        if (clock->nowMs() >= deadline)
            co_return false;
        // The signal names no buffer or batch and also serves as the alarm, so each wake-up goes
        // through the tests again.
        co_await qCoro(this, &WebEditorController::batchHandled);
    }
}
