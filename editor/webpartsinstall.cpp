// Fills WebParts with the web editor's own classes: as the web module loads, or at the start of a
// program that links the web editor itself.
#include "editor/markdowneditor.h"
#include "editor/mermaidview.h"
#include "editor/webeditorcontroller.h"
#include "editor/webparts.h"

#include <QCoreApplication>
#include <QQuickWindow>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineView>

namespace {

QWebEngineView *webViewOf(QWidget *focus)
{
    for (QWidget *w = focus; w; w = w->parentWidget()) {
        if (auto *view = qobject_cast<QWebEngineView *>(w))
            return view;
    }
    return nullptr;
}

// Select All and Delete go to the editor page's own commands, so that they cover the whole
// page and reach the editor's history; other pages get the browser's commands.
QString pageScript(WebEdit command)
{
    const bool all = command == WebEdit::selectAll;
    return QStringLiteral("(function(){try{var e=window.holletEditor;"
                          "if(e&&typeof e.%1==='function'){e.%1();}"
                          "else{document.execCommand('%2');}}catch(x){}})()")
        .arg(all ? QStringLiteral("selectAll") : QStringLiteral("deleteSelection"),
             all ? QStringLiteral("selectAll") : QStringLiteral("delete"));
}

void edit(WebEdit command, QWidget *widget)
{
    QWebEngineView *view = webViewOf(widget);
    if (!view)
        return;
    QWebEnginePage *page = view->page();
    switch (command) {
    case WebEdit::cut:
        page->triggerAction(QWebEnginePage::Cut);
        break;
    case WebEdit::copy:
        page->triggerAction(QWebEnginePage::Copy);
        break;
    case WebEdit::paste:
        page->triggerAction(QWebEnginePage::Paste);
        break;
    case WebEdit::remove:
    case WebEdit::selectAll:
        page->runJavaScript(pageScript(command), QWebEngineScript::MainWorld);
        break;
    }
}

void installParts()
{
    // Linked into a program, the web engine has Qt Quick draw through OpenGL unless another
    // hardware interface was chosen; loaded after the application object it leaves that to us.
    // WebBridge may still choose software composition before the first view.
    const QSGRendererInterface::GraphicsApi api = QQuickWindow::graphicsApi();
    if (api != QSGRendererInterface::OpenGL && api != QSGRendererInterface::Vulkan &&
        api != QSGRendererInterface::Metal && api != QSGRendererInterface::Direct3D11)
        QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);

    WebParts parts;
    parts.editorHost = [](HolletModel *model, const AppBundle &bundle) -> EditorController * {
        WebEditorController::Options options;
        options.bundle = bundle;
        return new WebEditorController(model, options);
    };
    parts.editorView = [](HolletModel *model, QWidget *parent) -> QWidget * {
        return new MarkdownEditor(model, nullptr, parent,
                                  WebModule::hostExpected() ? MarkdownEditor::Take::later
                                                            : MarkdownEditor::Take::now);
    };
    parts.diagram = [](const QString &source, QWidget *parent) -> QWidget * {
        return new MermaidView(source, parent);
    };
    parts.webViewOf = [](QWidget *focus) -> QWidget * { return webViewOf(focus); };
    parts.edit = edit;
    WebModule::install(std::move(parts));
}

} // namespace

Q_CONSTRUCTOR_FUNCTION(installParts)
