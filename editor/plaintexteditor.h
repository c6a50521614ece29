#pragma once

#include "editorcontroller.h"

#include <QPlainTextEdit>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <vector>

class HolletModel;

// A temporary editor host until the Markdown editor page lands: the page text in a plain text
// field. Each opening of a page is one buffer; every edit goes to the model as the page's body.
class PlainTextEditor : public EditorController
{
    Q_OBJECT
public:
    explicit PlainTextEditor(HolletModel *model);
    ~PlainTextEditor() override;

    // The text field; made once, the editor view places it.
    QPlainTextEdit *textEdit() const { return m_edit; }

    // Makes the field show a page. A page already shown at this revision, or with unsaved edits,
    // is not opened again: only whether it may be edited changes.
    void show(const QString &hollet, const QString &id, const QString &body, qint64 revision,
              bool editable, bool raw, bool dirty);

    QCoro::Task<> flush() override;
    QList<EditorBuffer *> buffers() const override;
    void undoOrRedo(bool redo) override;

    EditorBuffer *current() const { return m_current; }

private:
    void edited();

    QPointer<HolletModel> m_model;
    QPointer<QPlainTextEdit> m_edit;
    std::vector<std::unique_ptr<EditorBuffer>> m_buffers;
    EditorBuffer *m_current = nullptr;
    bool m_showing = false;
};

// The editor view: the host's text field, showing the model's open page once it is loaded.
class PlainTextEditorView : public QWidget
{
    Q_OBJECT
public:
    explicit PlainTextEditorView(HolletModel *model, QWidget *parent = nullptr);

    // The widget that takes the page's text (the same one for the model's whole life).
    QWidget *editorWidget() const;

private:
    void update();

    HolletModel *m_model;
};
