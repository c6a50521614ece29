/*
 * Bridges the model's open page and one plain text field in both directions. The view listens to
 * the model, gathers page, revision and editability in update(), and passes them to the host's
 * show(), which refills the field only for a different opening. Typing travels back through
 * edited() to the model under the identity of the current buffer. The m_showing flag separates the
 * two directions, so a body being loaded is not taken for an edit.
 */
#include "plaintexteditor.h"

#include "holletmodel.h"
#include "text.h"

#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QUuid>
#include <QVBoxLayout>

PlainTextEditor::PlainTextEditor(HolletModel *model) : m_model(model), m_edit(new QPlainTextEdit)
{
    m_edit->setAccessibleName(QStringLiteral("Page text"));
    m_edit->setReadOnly(true);
    m_edit->setFrameShape(QFrame::NoFrame);
    m_edit->document()->setDocumentMargin(24);
    connect(m_edit, &QPlainTextEdit::textChanged, this, &PlainTextEditor::edited);
}

// The guarded pointer reads null if a view has already destroyed the field, so it is not deleted
// twice.
PlainTextEditor::~PlainTextEditor()
{
    // Once placed, the field belongs to its view.
    if (m_edit && !m_edit->parentWidget())
        delete m_edit;
}

void PlainTextEditor::show(const QString &hollet, const QString &id, const QString &body,
                           qint64 revision, bool editable, bool, bool dirty)
{
    if (!m_edit)
        return;
    // With revision 3 open and 4 arriving, a dirty page keeps its text, cursor and undo history; a
    // page that is not dirty is refilled, which resets them.
    const bool same = m_current && Text::same(m_current->hollet(), hollet) &&
                      Text::same(m_current->id(), id) &&
                      (m_current->revision() == revision || dirty);
    if (!same) {
        m_buffers.clear(); // edits reach the model at once, so no older opening reports later
        m_buffers.push_back(std::make_unique<EditorBuffer>(
            QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(), hollet, id, revision));
        m_current = m_buffers.back().get();
        // setPlainText emits textChanged before it returns, so the flag must be up around the
        // call.
        m_showing = true;
        m_edit->setPlainText(body);
        m_showing = false;
    }
    m_edit->setReadOnly(!editable);
}

void PlainTextEditor::edited()
{
    if (m_showing || !m_current || !m_model || !m_edit || m_edit->isReadOnly())
        return;
    // The buffer's own ids and revision go along, so the text is filed under the page it was
    // opened from, whatever is selected now.
    m_model->setEditorBody(m_edit->toPlainText(), m_current->hollet(), m_current->id(),
                           m_current->revision());
}

QCoro::Task<> PlainTextEditor::flush()
{
    co_return; // every edit has already reached the model
}

QList<EditorBuffer *> PlainTextEditor::buffers() const
{
    // These pointers stay owned by m_buffers and dangle once show() opens another page.
    QList<EditorBuffer *> list;
    for (const auto &buffer : m_buffers)
        list.append(buffer.get());
    return list;
}

void PlainTextEditor::undoOrRedo(bool redo)
{
    // Acts on whichever text field has the focus, not just the page's; with any other focus, or
    // none, nothing happens.
    QWidget *focus = QApplication::focusWidget();
    if (auto *plain = qobject_cast<QPlainTextEdit *>(focus))
        redo ? plain->redo() : plain->undo();
    else if (auto *rich = qobject_cast<QTextEdit *>(focus))
        redo ? rich->redo() : rich->undo();
    else if (auto *line = qobject_cast<QLineEdit *>(focus))
        redo ? line->redo() : line->undo();
}

PlainTextEditorView::PlainTextEditorView(HolletModel *model, QWidget *parent)
    : QWidget(parent), m_model(model)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (auto *host = qobject_cast<PlainTextEditor *>(model->editor()))
        layout->addWidget(host->textEdit());
    // The braced list deduces one pointer type, so each signal added here needs the same
    // signature.
    for (auto signal : {&HolletModel::documentChanged, &HolletModel::draftStateChanged,
                        &HolletModel::holletIDChanged, &HolletModel::selectionChanged,
                        &HolletModel::snapshotChanged, &HolletModel::sourceModeChanged,
                        &HolletModel::rawMarkdownChanged})
        connect(model, signal, this, &PlainTextEditorView::update);
    update();
}

QWidget *PlainTextEditorView::editorWidget() const
{
    auto *host = qobject_cast<PlainTextEditor *>(m_model->existingEditor());
    return host ? host->textEdit() : nullptr;
}

// Hides QWidget::update(), so calling it on this class does not schedule a repaint.
void PlainTextEditorView::update()
{
    const std::optional<QString> hollet = m_model->holletID();
    const std::optional<HolletNode> node = m_model->contentNode();
    const std::optional<Document> &document = m_model->document();
    // While the loaded document and the selected node differ, the field keeps what it shows.
    if (!hollet || !node || !document || !Text::same(document->id, node->id))
        return;
    auto *host = qobject_cast<PlainTextEditor *>(m_model->editor());
    if (!host)
        return;
    const std::optional<Draft> draft = m_model->currentDraft();
    // A draft based on revision 5 is shown as 5 even if the document is at 7.
    const qint64 revision = draft ? draft->baseRevision : document->revision;
    const bool editable = (Text::same(node->kind, QStringLiteral("page")) ||
                           Text::same(node->kind, QStringLiteral("note"))) &&
                          !node->isDeleted();
    host->show(*hollet, node->id, m_model->body(), revision, editable, m_model->rawMarkdown(),
               m_model->dirty());
}
