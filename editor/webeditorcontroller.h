#pragma once

#include "core/records.h"
#include "model/editorcontroller.h"
#include "platform/appbundle.h"

#include <QClipboard>
#include <QJsonObject>
#include <QJsonValue>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

class Clock;
class EditorDiagramRenderer;
class HolletModel;
class QWebEngineView;
class WebBridge;
class WebEditorController;

// The host's mirror of one opening of a page: its text as the editor page reported it, in
// UTF-16 code units, and the number of the last change batch applied to it.
class EditorTextBuffer : public EditorBuffer
{
public:
    EditorTextBuffer(QString token, QString hollet, QString id, qint64 revision, QString text)
        : EditorBuffer(std::move(token), std::move(hollet), std::move(id), revision),
          text(std::move(text))
    {}

    // Applies the change batch numbered sequence; false, with nothing changed, unless it is the
    // next batch and its changes are ascending, apart and inside the text.
    bool apply(qint64 sequence, const QJsonArray &changes);

    QString text;
    qint64 sequence = 0;
    // The highest batch number the host has handled, applied or refused.
    qint64 handled = 0;
};

// What the editor page's script sees as window.webkit.messageHandlers.editor. It holds the host
// weakly, so that the page never keeps the host alive, and drops messages once the host is gone.
class EditorMessageHandler : public QObject
{
    Q_OBJECT
public:
    explicit EditorMessageHandler(WebEditorController *editor, QObject *parent = nullptr);
    Q_INVOKABLE void post(const QJsonValue &body);

private:
    QPointer<WebEditorController> m_editor;
};

// What the host takes from its surroundings; tests replace them.
struct WebEditorOptions
{
    // Where the editor page and the diagram library are found; the running app's if none.
    std::optional<AppBundle> bundle;
    Clock *clock = nullptr; // the model's when none
    // Opens http, https and mailto links; the desktop's default application when none.
    std::function<void(const QUrl &)> openUrl;
};

// The host of the Markdown editor page: one web view that shows the model's open page, and a
// native mirror of every page text opened there.
class WebEditorController : public EditorController
{
    Q_OBJECT
public:
    static inline const QString unavailableSentence = QStringLiteral(
        "The bundled editor is unavailable. Replace Corvel with a complete app copy.");
    static inline const QString loadFailedSentence =
        QStringLiteral("The editor could not load this page. Your saved text and recovery draft "
                       "are preserved.");
    static inline const QString stoppedSentence =
        QStringLiteral("The editor stopped. Your saved text and recovery drafts are preserved. "
                       "Reopen Corvel to continue.");
    static inline const QString syncLostSentence =
        QStringLiteral("The editor lost synchronization. Keep this page open and copy your text "
                       "before reopening it.");
    // How long flush() and replaceBody() wait for the batch the page named.
    static constexpr qint64 flushLimitMs = 2000;

    using Options = WebEditorOptions;

    // The arguments of the last show().
    struct Desired
    {
        QString hollet;
        QString id;
        QString body;
        qint64 revision = 0;
        bool editable = false;
        bool raw = false;
        bool dirty = false;
    };

    // The last comment list handed to showComments().
    struct PendingComments
    {
        QList<InlineComment> items;
        QString hollet;
        QString id;
        qint64 revision = 0;
        bool drawn = false;
    };

    // Starts loading the editor page. The caller hands the host to the model.
    explicit WebEditorController(HolletModel *model, Options options = {});
    ~WebEditorController() override;

    // The file of the editor page's document ("html") or script ("js"), or none.
    static std::optional<QString> resource(const AppBundle &bundle, const QString &ext);

    // Makes the page show that text of that page. Cheap when nothing changed; before the page
    // is ready it only remembers the request.
    void show(const QString &hollet, const QString &id, const QString &body, qint64 revision,
              bool editable, bool raw, bool dirty);

    // EditorController
    QCoro::Task<> flush() override;
    QList<EditorBuffer *> buffers() const override;
    void undoOrRedo(bool redo) override;
    EditorBuffer *current() const override;
    void showComments(const QList<InlineComment> &comments, const QString &hollet,
                      const QString &id, qint64 revision) override;
    QCoro::Task<std::optional<Passage>> passage(QString hollet, QString id) override;
    void call(const QString &name, const QJsonObject &payload) override;
    QCoro::Task<bool> replaceBody(QString hollet, QString id, QString text) override;

    // A message the page posted to the handler "editor".
    void receive(const QJsonValue &body);
    // Waits until the host has handled the batch the page named in reply ({"token",
    // "sequence"}), the opening is retired, the page stopped, or flushLimitMs passed on the
    // clock. True only when that batch was applied.
    QCoro::Task<bool> awaitBatch(QJsonValue reply);

    QWebEngineView *view() const;
    WebBridge *bridge() const { return m_bridge; }
    bool isReady() const { return m_ready; }
    EditorTextBuffer *currentBuffer() const { return m_current.get(); }
    EditorTextBuffer *buffer(const QString &token) const;
    EditorDiagramRenderer *diagrams() const { return m_diagrams; }
    bool isRenderingDiagram() const { return m_diagramTask.has_value(); }
    const std::optional<Desired> &desired() const { return m_desired; }
    const std::optional<QString> &configured() const { return m_configured; }

signals:
    // A change batch was handled, an opening retired or the page stopped.
    void batchHandled();

private:
    void setReady(bool ready);
    void receiveMessage(const QString &kind, const QJsonObject &message);
    bool openLink(const QString &href);
    // Answers the page's "diagram" request id; false when the message goes on to the tail.
    bool requestDiagram(const QJsonObject &message);
    void processTerminated();

    // The fields, in this order.
    QPointer<HolletModel> m_model;
    WebBridge *m_bridge = nullptr; // holds the web view
    QClipboard *m_pasteboard = nullptr;
    bool m_ready = false;
    std::optional<PendingComments> m_pendingComments;
    std::shared_ptr<EditorTextBuffer> m_current;
    QMap<QString, std::shared_ptr<EditorTextBuffer>> m_buffers;
    std::optional<Desired> m_desired;
    std::optional<QString> m_configured;
    // The renderer of inline diagrams, and the number of the render that is running, if any.
    EditorDiagramRenderer *m_diagrams = nullptr;
    std::optional<quint64> m_diagramTask;

    // Once the page's process ended nothing brings the page back in this run.
    bool m_stopped = false;
    Clock *m_clock = nullptr;
    std::function<void(const QUrl &)> m_openUrl;
};
