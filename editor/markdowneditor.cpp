#include "editor/markdowneditor.h"

#include "editor/webeditorcontroller.h"
#include "model/holletmodel.h"

#include <QChildEvent>
#include <QTimer>
#include <QVBoxLayout>
#include <QWebEngineView>

namespace {

// How long a shown view waits for the host before it has the model make it.
constexpr int hostWaitMs = 1000;

} // namespace

MarkdownEditor::MarkdownEditor(HolletModel *model, WebEditorController *host, QWidget *parent,
                               Take take)
    : QWidget(parent), m_model(model)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The model makes and keeps the one host (through the application's factory).
    if (!host && model && model->existingEditor())
        host = qobject_cast<WebEditorController *>(model->existingEditor());
    if (!host && model && take == Take::later) {
        // The model takes the host it adopts as its child.
        model->installEventFilter(this);
        // Placed in its window only after this returns.
        QTimer::singleShot(0, this, &MarkdownEditor::waitForHost);
    } else if (!host && model)
        host = qobject_cast<WebEditorController *>(model->editor());
    attach(host);
    if (model) {
        for (auto signal : {&HolletModel::holletIDChanged, &HolletModel::selectionChanged,
                            &HolletModel::snapshotChanged, &HolletModel::documentChanged,
                            &HolletModel::draftStateChanged, &HolletModel::rawMarkdownChanged,
                            &HolletModel::sourceModeChanged})
            connect(model, signal, this, &MarkdownEditor::showModelPage);
    }
    showModelPage();
}

void MarkdownEditor::attach(WebEditorController *host)
{
    m_host = host;
    if (!m_host)
        return;
    m_view = m_host->view();
    layout()->addWidget(m_view);
    m_view->show();
}

void MarkdownEditor::waitForHost()
{
    if (window()->isVisible())
        QTimer::singleShot(hostWaitMs, this, &MarkdownEditor::takeHost);
    else
        takeHost();
}

bool MarkdownEditor::eventFilter(QObject *watched, QEvent *event)
{
    // Sent as the host is adopted, before the model holds it.
    if (watched == m_model && event->type() == QEvent::ChildAdded &&
        qobject_cast<EditorController *>(static_cast<QChildEvent *>(event)->child()))
        QTimer::singleShot(0, this, &MarkdownEditor::takeHost);
    return QWidget::eventFilter(watched, event);
}

void MarkdownEditor::takeHost()
{
    if (m_host || !m_model)
        return;
    m_model->removeEventFilter(this);
    attach(qobject_cast<WebEditorController *>(m_model->editor()));
    showModelPage();
}

MarkdownEditor::~MarkdownEditor()
{
    // Another editor view may have taken the view already.
    if (m_view && m_view->parentWidget() == this) {
        m_view->hide();
        m_view->setParent(nullptr);
    }
}

void MarkdownEditor::showModelPage()
{
    if (!m_model || !m_host || !m_model->holletID())
        return;
    const std::optional<HolletNode> node = m_model->contentNode();
    const std::optional<Document> &document = m_model->document();
    // Until the node's own document has loaded there is nothing to show.
    if (!node || !document || document->id != node->id)
        return;
    const std::optional<Draft> draft = m_model->currentDraft();
    const qint64 revision = draft ? draft->baseRevision : document->revision;
    // Source text and pages in the trash open read-only.
    const bool editable =
        (node->kind == QLatin1String("page") || node->kind == QLatin1String("note")) &&
        !node->isDeleted();
    m_host->show(*m_model->holletID(), node->id, m_model->body(), revision, editable,
                 m_model->rawMarkdown(), m_model->dirty());
}

WebEditorController *MarkdownEditor::host() const
{
    return m_host;
}
