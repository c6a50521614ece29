// bench_app_start's questions to the editor page, in a module beside the web module: the start
// program itself links no web engine.
#include "benchloop.h"
#include "editor/webbridge.h"
#include "editor/webeditorcontroller.h"

#include <QJsonObject>

extern "C" bool benchEditorReady(QObject *editor)
{
    auto *host = qobject_cast<WebEditorController *>(editor);
    return host && host->isReady();
}

// The host was told to show the page id, editable, and the page's own document holds the
// model's text and takes edits.
extern "C" bool benchEditorShows(QObject *editor, const QString &id, const QString &body)
{
    auto *e = qobject_cast<WebEditorController *>(editor);
    if (!e || !e->isReady() || !e->desired() || e->desired()->id != id || !e->desired()->editable)
        return false;
    const WebBridge::EvalResult shown = BenchLoop::run(e->bridge()->evaluate(
        QStringLiteral("(() => { const c = document.querySelector('.cm-content');"
                       "if (!c || !c.cmTile) return null; const v = c.cmTile.root.view;"
                       "return {len: v.state.doc.length, head: v.state.doc.sliceString(0, 64),"
                       "editable: c.contentEditable === 'true'}; })()")));
    const QJsonObject state = shown.value.toObject();
    return state.value(QStringLiteral("editable")).toBool() &&
           state.value(QStringLiteral("len")).toInteger(-1) == body.size() &&
           state.value(QStringLiteral("head")).toString() == body.left(64);
}
