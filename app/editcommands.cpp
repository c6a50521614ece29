#include "app/editcommands.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineView>

namespace EditCommands {

namespace {

// The web view that holds focus; the view hands its focus to a child widget of its own.
QWebEngineView *webViewOf(QWidget *focus)
{
    for (QWidget *w = focus; w; w = w->parentWidget()) {
        if (auto *view = qobject_cast<QWebEngineView *>(w))
            return view;
    }
    return nullptr;
}

QLineEdit *lineEditOf(QWidget *focus)
{
    if (auto *line = qobject_cast<QLineEdit *>(focus))
        return line;
    if (auto *combo = qobject_cast<QComboBox *>(focus))
        return combo->lineEdit();
    return nullptr;
}

bool changesText(Command command)
{
    return command == Command::cut || command == Command::paste || command == Command::remove;
}

// Select All and Delete go to the editor page's own commands, so that they cover the whole
// page and reach the editor's history; other pages get the browser's commands.
QString pageScript(Command command)
{
    const bool all = command == Command::selectAll;
    return QStringLiteral("(function(){try{var e=window.holletEditor;"
                          "if(e&&typeof e.%1==='function'){e.%1();}"
                          "else{document.execCommand('%2');}}catch(x){}})()")
        .arg(all ? QStringLiteral("selectAll") : QStringLiteral("deleteSelection"),
             all ? QStringLiteral("selectAll") : QStringLiteral("delete"));
}

template <class Text> void performOnText(Command command, Text *text)
{
    switch (command) {
    case Command::cut:
        text->cut();
        break;
    case Command::copy:
        text->copy();
        break;
    case Command::paste:
        text->paste();
        break;
    case Command::remove:
        text->textCursor().removeSelectedText();
        break;
    case Command::selectAll:
        text->selectAll();
        break;
    }
}

} // namespace

bool available(Command command, QWidget *focus)
{
    if (!focus)
        return false;
    if (webViewOf(focus))
        return true;
    if (QLineEdit *line = lineEditOf(focus))
        return !changesText(command) || !line->isReadOnly();
    if (auto *text = qobject_cast<QTextEdit *>(focus))
        return !changesText(command) || !text->isReadOnly();
    if (auto *plain = qobject_cast<QPlainTextEdit *>(focus))
        return !changesText(command) || !plain->isReadOnly();
    return false;
}

void perform(Command command, QWidget *focus)
{
    if (!available(command, focus))
        return;
    if (QWebEngineView *view = webViewOf(focus)) {
        QWebEnginePage *page = view->page();
        switch (command) {
        case Command::cut:
            page->triggerAction(QWebEnginePage::Cut);
            break;
        case Command::copy:
            page->triggerAction(QWebEnginePage::Copy);
            break;
        case Command::paste:
            page->triggerAction(QWebEnginePage::Paste);
            break;
        case Command::remove:
        case Command::selectAll:
            page->runJavaScript(pageScript(command), QWebEngineScript::MainWorld);
            break;
        }
        return;
    }
    if (QLineEdit *line = lineEditOf(focus)) {
        switch (command) {
        case Command::cut:
            line->cut();
            break;
        case Command::copy:
            line->copy();
            break;
        case Command::paste:
            line->paste();
            break;
        case Command::remove:
            if (line->hasSelectedText())
                line->del();
            break;
        case Command::selectAll:
            line->selectAll();
            break;
        }
    } else if (auto *text = qobject_cast<QTextEdit *>(focus)) {
        performOnText(command, text);
    } else if (auto *plain = qobject_cast<QPlainTextEdit *>(focus)) {
        performOnText(command, plain);
    }
}

} // namespace EditCommands
