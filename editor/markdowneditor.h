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
    // When the view takes the host the model makes and keeps.
    enum class Take {
        now,
        // When someone else has the model make it (the application does at its start, once the
        // window has drawn the outline: the host's web view holds the window's thread for
        // hundreds of milliseconds), or after a second. At once when it exists or the window is
        // not shown.
        later,
    };

    // host: the model's editor host; when none, the one the model makes and keeps (editor()).
    explicit MarkdownEditor(HolletModel *model, WebEditorController *host = nullptr,
                            QWidget *parent = nullptr, Take take = Take::now);
    ~MarkdownEditor() override;

    WebEditorController *host() const;

    // Shows the model's open page once its document has loaded.
    void showModelPage();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void attach(WebEditorController *host);
    void waitForHost();
    void takeHost();

    QPointer<HolletModel> m_model;
    QPointer<WebEditorController> m_host;
    QPointer<QWebEngineView> m_view;
};
