#include "editor/markdowneditor.h"

#include "editor/webeditorcontroller.h"
#include "model/holletmodel.h"

#include <QVBoxLayout>
#include <QWebEngineView>

MarkdownEditor::MarkdownEditor(HolletModel *model, WebEditorController *host, QWidget *parent)
    : QWidget(parent), m_model(model)
{
    // The model makes and keeps the one host (through the application's factory).
    if (!host && model)
        host = qobject_cast<WebEditorController *>(model->editor());
    m_host = host;

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (m_host) {
        m_view = m_host->view();
        layout->addWidget(m_view);
        m_view->show();
    }
    if (model) {
        for (auto signal : {&HolletModel::holletIDChanged, &HolletModel::selectionChanged,
                            &HolletModel::snapshotChanged, &HolletModel::documentChanged,
                            &HolletModel::draftStateChanged, &HolletModel::rawMarkdownChanged,
                            &HolletModel::sourceModeChanged})
            connect(model, signal, this, &MarkdownEditor::showModelPage);
    }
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
