#pragma once

#include <QPointer>
#include <QWidget>

class HolletModel;
class QWebEngineView;
class WebEditorController;

// The editor view of the document area: it shows the host's one web view and keeps it on the
// model's open page. The view belongs to the host: when this widget goes, the view is handed
// back, not deleted, so that a new editor view shows the same page without loading it again.
class MarkdownEditor : public QWidget
{
    Q_OBJECT
public:
    // host: the model's editor host; when none, the one the model makes and keeps (editor()).
    explicit MarkdownEditor(HolletModel *model, WebEditorController *host = nullptr,
                            QWidget *parent = nullptr);
    ~MarkdownEditor() override;

    WebEditorController *host() const;

    // Shows the model's open page once its document has loaded.
    void showModelPage();

private:
    QPointer<HolletModel> m_model;
    QPointer<WebEditorController> m_host;
    QPointer<QWebEngineView> m_view;
};
