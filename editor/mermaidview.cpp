/*
 * Draws Mermaid diagrams in a web page held by a widget, and frames that widget with a caption, a
 * source toggle, a copy button and an error line. setDiagram() loads a page that either shows a
 * drawing kept from before or draws a new one. The page posts its SVG, its height or an error
 * through the message handler to receive(), which keeps the SVG in a store shared by the whole
 * process and passes the rest on as signals. The frame turns those signals into its height and
 * error state, and refresh() derives from that state what is visible. Each load has a number, so
 * an SVG that arrives late is not stored under a newer source.
 */
#include "editor/mermaidview.h"

#include "core/text.h"
#include "editor/codecopybutton.h"
#include "editor/webbridge.h"
#include "platform/pasteboard.h"
#include "platform/symbolicons.h"
#include "platform/textstyle.h"

#include <QEvent>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <cmath>

namespace {

// What the page sees as window.webkit.messageHandlers.diagram.
class DiagramMessageHandler : public QObject
{
    Q_OBJECT
public:
    explicit DiagramMessageHandler(MermaidWebView *view) : QObject(view), m_view(view) {}
    // QWebChannel finds methods through the meta-object system, so this must stay invokable for
    // the page to reach it.
    Q_INVOKABLE void post(const QJsonValue &body)
    {
        // The pointer clears itself when the view goes, so a message that arrives during teardown
        // is dropped.
        if (m_view)
            m_view->receive(body);
    }

private:
    QPointer<MermaidWebView> m_view;
};

} // namespace

// The one drawing rule of both diagram renderers (the reader's views and the editor's inline
// renderer), run after the library in their pages. window.holletDrawDiagram(source, dark) gives the
// SVG text:
// - labels are text: HTML labels are off, and a diagram's own directives cannot turn them on or
//   loosen any other setting that keeps the page safe;
// - "click" statements are dropped before drawing, so that a diagram with one draws without them;
// - drawn at a fixed width in a box of its own, so that both pages give the same text;
// - sized: an SVG that only says "100%" gets its own width and height from its view box, so it is
//   shown at its natural size, and it is written as well-formed XML, so that it loads as an image;
// - with a limit (UTF-8 bytes), the library's own text is measured against it, not the sized one.
const QString &MermaidWebView::drawScript()
{
    // dropClicks() splits each line at semicolons outside quotes and brackets: 'A-->B; click A
    // "x"; B-->C' becomes 'A-->B; B-->C', while a semicolon inside 'A["x; y"]' splits nothing.
    // Quote and bracket state starts afresh on each line, and a line holding only a click
    // statement stays as an empty line. sized() turns a width of "100%" with the view box "0 0 320
    // 200" into width 320 and height 200, and removes max-width, which would still cap it. The
    // off-screen box is removed in the finally block, so a failed drawing leaves nothing behind.
    static const QString script = QStringLiteral(R"JS(
(function () {
    function dropClicks(source) {
        return source.split('\n').map(function (line) {
            var parts = [], depth = 0, quoted = false, start = 0;
            for (var i = 0; i < line.length; ++i) {
                var c = line[i];
                if (quoted) {
                    if (c === '"')
                        quoted = false;
                } else if (c === '"') {
                    quoted = true;
                } else if (c === '[' || c === '(' || c === '{') {
                    ++depth;
                } else if (c === ']' || c === ')' || c === '}') {
                    depth = Math.max(0, depth - 1);
                } else if (c === ';' && depth === 0) {
                    parts.push(line.slice(start, i));
                    start = i + 1;
                }
            }
            parts.push(line.slice(start));
            return parts.filter(function (part) { return !/^\s*click(\s|$)/.test(part); })
                        .join(';');
        }).join('\n');
    }

    function sized(text) {
        var svg = null;
        var xml = new DOMParser().parseFromString(text, 'image/svg+xml');
        var wellFormed = xml.getElementsByTagName('parsererror').length === 0;
        if (wellFormed && xml.documentElement.localName === 'svg')
            svg = xml.documentElement;
        else
            svg = new DOMParser().parseFromString(text, 'text/html').querySelector('svg');
        if (!svg)
            return text;
        var changed = !wellFormed;
        var box = (svg.getAttribute('viewBox') || '').trim().split(/[\s,]+/).map(Number);
        var width = svg.getAttribute('width');
        if (box.length === 4 && box[2] > 0 && box[3] > 0 && isFinite(box[2]) && isFinite(box[3])
            && (width === null || /%\s*$/.test(width))) {
            svg.setAttribute('width', String(box[2]));
            svg.setAttribute('height', String(box[3]));
            if (svg.style)
                svg.style.removeProperty('max-width');
            changed = true;
        }
        return changed ? new XMLSerializer().serializeToString(svg) : text;
    }

    function utf8Length(text) {
        return new TextEncoder().encode(text).length;
    }

    window.holletDrawDiagram = async function (source, dark, limit) {
        mermaid.initialize({
            startOnLoad: false,
            securityLevel: 'strict',
            theme: dark ? 'dark' : 'default',
            maxTextSize: 50000,
            maxEdges: 500,
            htmlLabels: false,
            flowchart: { htmlLabels: false },
            suppressErrorRendering: true,
            secure: ['secure', 'htmlLabels', 'flowchart', 'securityLevel', 'startOnLoad',
                     'maxTextSize', 'maxEdges', 'suppressErrorRendering', 'dompurifyConfig']
        });
        var box = document.createElement('div');
        box.style.cssText = 'position:absolute;left:-20000px;top:0;width:800px;visibility:hidden';
        document.body.appendChild(box);
        try {
            var result = await mermaid.render('holletDiagram', dropClicks(source), box);
            if (typeof result.svg !== 'string')
                return result.svg;
            if (limit !== undefined && utf8Length(result.svg) > limit)
                throw new Error('too large');
            // Sizing writes the drawing again, a few bytes longer or shorter: a drawing the limit
            // took is never lost to it.
            var drawn = sized(result.svg);
            return limit === undefined || utf8Length(drawn) <= limit ? drawn : result.svg;
        } finally {
            box.remove();
        }
    };
})();
)JS");
    return script;
}

MermaidWebView::MermaidWebView(QWidget *parent, std::optional<AppBundle> bundle)
    : QWidget(parent), m_bundle(bundle.value_or(AppBundle::fromExecutable()))
{
    m_bridge = new WebBridge(this);
    m_handler = new DiagramMessageHandler(this);
    m_bridge->addHandler(QStringLiteral("diagram"), m_handler);
    // A page whose process has ended can no longer post an error itself, so the widget reports it
    // in the page's place.
    connect(m_bridge, &WebBridge::renderProcessTerminated, this,
            [this] { emit errorReported(stoppedSentence); });

    QWebEngineView *view = m_bridge->view();
    view->setParent(this);
    view->setAccessibleName(QStringLiteral("Mermaid diagram"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view);

    // The library is read only when a diagram is drawn here: a view that shows a kept drawing
    // never needs it.
    const std::optional<QString> library = rendererURL(m_bundle);
    // This looks only at whether the file is there and readable. The read itself can still fail
    // later, which setDiagram() handles separately.
    m_libraryMissing = !library || !QFileInfo(*library).isReadable();
    // The view is the timer's context object, so the report is dropped if the view is deleted
    // before the event loop runs.
    if (m_libraryMissing) {
        // Told after construction, so that whoever built the view is listening.
        QTimer::singleShot(0, this, [this] { emit errorReported(unavailableSentence); });
    }
}

MermaidWebView::~MermaidWebView()
{
    // The handler is a child of this view and is deleted only after this body has run. Stopping
    // the page and taking the handler off the channel here means the channel no longer offers it
    // when it is destroyed.
    if (QWebEnginePage *page = m_bridge->page()) {
        page->triggerAction(QWebEnginePage::Stop);
        if (QWebChannel *channel = page->webChannel())
            channel->deregisterObject(m_handler);
    }
}

std::optional<QString> MermaidWebView::rendererURL(const AppBundle &bundle)
{
    return bundle.findBundleResource(QStringLiteral("DiagramResources"), QStringLiteral("mermaid"),
                                     QStringLiteral("js"));
}

std::optional<QString> MermaidWebView::rendererURL()
{
    return rendererURL(AppBundle::fromExecutable());
}

// Empty when the library is not found in the bundle; otherwise the result of the read, so callers
// must check it even after rendererURL() gave a path.
std::optional<QString> MermaidWebView::libraryScript(const AppBundle &bundle)
{
    const std::optional<QString> path = rendererURL(bundle);
    if (!path)
        return std::nullopt;
    return Text::readUtf8File(*path);
}

QString MermaidWebView::scriptLiteral(const QString &text)
{
    // Qt writes only arrays and objects: the string is taken out of a one-element array.
    QString json =
        QString::fromUtf8(QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact));
    // Compact output has exactly one bracket at each end and no spaces, so cutting one character
    // from both sides leaves the quoted string.
    json = json.mid(1, json.size() - 2);
    // A "</script>" in a diagram's source would otherwise end the script element, because the HTML
    // parser does not know about JavaScript strings.
    json.replace(QLatin1Char('<'), QLatin1String("\\u003c"));
    // JSON allows the line separators U+2028 and U+2029 unescaped in strings, but older JavaScript
    // treats them as line ends, which would break the literal.
    json.replace(QChar(0x2028), QLatin1String("\\u2028"));
    json.replace(QChar(0x2029), QLatin1String("\\u2029"));
    return json;
}

// With a kept drawing the page calls renderDiagram() itself; without one it waits for the added
// render script to do so. The started flag lets only the first call through. The image is decoded
// before it is put in the page, so the height posted afterwards is that of the finished drawing.
// The SVG is posted only if it was drawn just now and is within keptLimit. A failure at any step
// empties the page and posts failedSentence.
QString MermaidWebView::html(const QString &source, bool dark, const std::optional<QString> &drawn,
                             int load)
{
    // All values go into one arg() call, which replaces the markers in a single pass. With chained
    // calls, a "%4" inside a diagram's source would itself be taken for a marker and replaced.
    const QString scheme = dark ? QStringLiteral("dark") : QStringLiteral("light");
    // The drawing is shown as an image: whatever its labels hold, nothing in it becomes part of
    // the page, runs or loads. It keeps its own size unless the column is narrower. Its address
    // is an object URL, which has no length limit (a data: address stops at 2 MiB).
    return QStringLiteral(
               "<!doctype html><html><head><meta name=\"viewport\" content=\"width=device-width\">"
               "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
               "script-src 'unsafe-inline'; style-src 'unsafe-inline'; img-src blob:; "
               "font-src data:; connect-src 'none'; frame-src 'none'\">"
               "<style>:root{color-scheme:%1}"
               "body{margin:0;background:transparent;font:14px system-ui;overflow:auto}"
               "#diagram{width:100%;text-align:center}"
               "#diagram img{display:block;margin:0 auto;max-width:100%;height:auto}</style>"
               "</head><body><div id=\"diagram\" aria-label=\"Diagram\"></div><script>\n"
               "(function () {\n"
               "  var drawn = %5, load = %6, started = false;\n"
               "  function post(message) {\n"
               "    window.webkit.messageHandlers.diagram.postMessage(message);\n"
               "  }\n"
               "  var shown = null;\n"
               "  function address(svg) {\n"
               "    shown = URL.createObjectURL(new Blob([svg], {type: 'image/svg+xml'}));\n"
               "    return shown;\n"
               "  }\n"
               "  window.addEventListener('pagehide', function () {\n"
               "    if (shown)\n"
               "      URL.revokeObjectURL(shown);\n"
               "    shown = null;\n"
               "  });\n"
               "  window.renderDiagram = async function () {\n"
               "    if (started)\n"
               "      return;\n"
               "    started = true;\n"
               "    try {\n"
               "      var svg = drawn !== null ? drawn\n"
               "                               : await window.holletDrawDiagram(%3, %2);\n"
               "      if (typeof svg !== 'string')\n"
               "        throw new Error('not drawn');\n"
               "      var image = new Image();\n"
               "      image.alt = '';\n"
               "      image.src = address(svg);\n"
               "      await image.decode();\n"
               "      var container = document.getElementById('diagram');\n"
               "      container.replaceChildren(image);\n"
               "      if (drawn === null && svg.length <= %7)\n"
               "        post({svg: svg, load: load});\n"
               "      var report = function () {\n"
               "        post({height: container.scrollHeight});\n"
               "      };\n"
               "      new ResizeObserver(report).observe(container);\n"
               "      report();\n"
               "    } catch (e) {\n"
               "      document.body.textContent = '';\n"
               "      post({error: %4});\n"
               "    }\n"
               "  };\n"
               "  if (drawn !== null)\n"
               "    window.renderDiagram();\n"
               "})();\n"
               "</script></body></html>")
        .arg(scheme, dark ? QStringLiteral("true") : QStringLiteral("false"), scriptLiteral(source),
             scriptLiteral(failedSentence), drawn ? scriptLiteral(*drawn) : QStringLiteral("null"),
             QString::number(load), QString::number(keptLimit));
}

namespace {

// Drawings with their order of use. The hash and the list hold the same keys, each once, and units
// is the sum of the SVG sizes in UTF-16 units, without the keys. Code that changes one of the
// three must change the others.
struct KeptDrawings
{
    QHash<QString, QString> svgs;
    QStringList order; // least recently used first
    qsizetype units = 0;
};

// One store for the process, made on first use, so a view built anew can show what an earlier one
// drew. It has no lock and belongs to the GUI thread.
KeptDrawings &keptDrawings()
{
    static KeptDrawings kept;
    return kept;
}

// The theme is part of the key because the same source is drawn differently in dark and light.
QString keptKey(const QString &source, bool dark)
{
    return (dark ? QStringLiteral("true:") : QStringLiteral("false:")) + source;
}

} // namespace

// A hit also counts as a use. With the order a, b, c, asking for a gives b, c, a, so b is the next
// to be dropped.
std::optional<QString> MermaidWebView::keptDrawing(const QString &source, bool dark)
{
    KeptDrawings &kept = keptDrawings();
    const QString key = keptKey(source, dark);
    const auto it = kept.svgs.constFind(key);
    if (it == kept.svgs.constEnd())
        return std::nullopt;
    kept.order.removeOne(key);
    kept.order.append(key);
    return *it;
}

void MermaidWebView::keepDrawing(const QString &source, bool dark, const QString &svg)
{
    // The page compares svg.length with the same limit before posting. Both count UTF-16 units, so
    // the two checks agree. A drawing that is too large leaves the store as it was.
    if (svg.size() > keptLimit)
        return;
    KeptDrawings &kept = keptDrawings();
    const QString key = keptKey(source, dark);
    if (const auto it = kept.svgs.constFind(key); it != kept.svgs.constEnd()) {
        // The old SVG is taken out of the sum and its key out of the order before the new one goes
        // in; otherwise its size would be counted twice and its key listed twice.
        kept.units -= it->size();
        kept.order.removeOne(key);
    }
    kept.svgs.insert(key, svg);
    kept.order.append(key);
    kept.units += svg.size();
    // The new drawing is last in the order, so older ones go first. Several may have to go for one
    // large SVG, since both the count and the total must fit.
    while (kept.order.size() > keptCount || kept.units > keptTotal) {
        const QString oldest = kept.order.takeFirst();
        kept.units -= kept.svgs.take(oldest).size();
    }
}

// Empties the hash, the order and the sum together. Pages already loaded hold their own copy of
// the drawing and go on showing it.
void MermaidWebView::forgetDrawings()
{
    keptDrawings() = KeptDrawings();
}

// Safe to call repeatedly: the same source in the same theme does not load the page again, while a
// change of either does.
void MermaidWebView::setDiagram(const QString &source, bool dark)
{
    const QString key =
        (dark ? QStringLiteral("true") : QStringLiteral("false")) + QLatin1Char(':') + source;
    if (key == m_identity)
        return;
    m_identity = key;
    m_source = source;
    m_dark = dark;
    // Raised before the page is built, so that the page carries this number and receive() can tell
    // its SVG from that of an earlier page.
    ++m_load;
    if (const std::optional<QString> drawn = keptDrawing(source, dark)) {
        m_bridge->loadHtml(html(source, dark, drawn, m_load));
        return;
    }
    // The library is added only once a diagram is drawn here rather than shown from before.
    if (!m_scriptsAdded && !m_libraryMissing) {
        if (const std::optional<QString> library = libraryScript(m_bundle)) {
            // The order matters: the library defines mermaid, the draw script defines
            // holletDrawDiagram(), which uses it, and the last script starts the page's
            // renderDiagram(), which calls that in turn.
            m_bridge->addUserScript(QStringLiteral("mermaid"), *library);
            m_bridge->addUserScript(QStringLiteral("draw"), drawScript());
            m_bridge->addUserScript(QStringLiteral("render"),
                                    QStringLiteral("window.renderDiagram()"));
            // The scripts are added once and serve later loads too. They may then also run in a
            // page with a kept drawing, where the started flag makes the second renderDiagram()
            // call do nothing.
            m_scriptsAdded = true;
        } else {
            // Remembered so that later diagrams do not try the read again.
            m_libraryMissing = true;
            QTimer::singleShot(0, this, [this] { emit errorReported(unavailableSentence); });
        }
    }
    // If the library is missing, nothing calls renderDiagram() in this page and it stays empty.
    m_bridge->loadHtml(html(source, dark, std::nullopt, m_load));
}

// Takes the page's three kinds of message: an error, an SVG with its load number, or a height.
// Each value is checked for its type, and one that is missing or of another type is ignored.
void MermaidWebView::receive(const QJsonValue &body)
{
    if (!body.isObject())
        return;
    const QJsonObject message = body.toObject();
    const QJsonValue error = message.value(QLatin1String("error"));
    if (error.isString())
        emit errorReported(error.toString());
    const QJsonValue svg = message.value(QLatin1String("svg"));
    // m_source and m_dark describe the current load only. An SVG from an earlier page would be
    // stored under the wrong source, so its number must match; a missing number reads as -1.
    if (svg.isString() && message.value(QLatin1String("load")).toInt(-1) == m_load)
        keepDrawing(m_source, m_dark, svg.toString());
    const QJsonValue height = message.value(QLatin1String("height"));
    if (height.isDouble() && std::isfinite(height.toDouble())) {
        // Adds 8 pixels and keeps the result between 80 and 900: 300 gives 308, 40 gives 80 and
        // 2000 gives 900. A taller diagram scrolls inside its page.
        const double bounded = std::min(std::max(height.toDouble() + 8, 80.0), 900.0);
        emit heightReported(int(std::lround(bounded)));
    }
}

// A source longer than diagramSourceLimit, counted in UTF-16 units, gets a notice instead of a web
// view. m_web is then not created, and for this reason it is tested before each later use.
MermaidView::MermaidView(const QString &source, QWidget *parent, std::optional<AppBundle> bundle)
    : QFrame(parent), m_source(source), m_tooLarge(source.size() > diagramSourceLimit)
{
    setObjectName(QStringLiteral("mermaidView"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(8);

    auto *header = new QHBoxLayout();
    auto *symbol = new QLabel(this);
    // pixelSize() is -1 for a font set in points; the height of the font's line then gives the
    // symbol's size.
    const int glyph = TextStyle::font(TextStyle::Font::caption).pixelSize() > 0
                          ? TextStyle::font(TextStyle::Font::caption).pixelSize()
                          : QFontMetrics(TextStyle::font(TextStyle::Font::caption)).height();
    symbol->setPixmap(
        SymbolIcons::icon(QStringLiteral("point.3.connected.trianglepath.dotted")).pixmap(glyph));
    auto *label = new QLabel(QStringLiteral("Diagram"), this);
    label->setTextFormat(Qt::PlainText);
    TextStyle::apply(label, TextStyle::Font::caption, QFont::Normal, TextStyle::Colour::secondary);
    m_toggle = new QPushButton(QStringLiteral("Show source"), this);
    m_toggle->setFlat(true);
    TextStyle::apply(m_toggle, TextStyle::Font::caption, QFont::Normal,
                     TextStyle::Colour::secondary);
    connect(m_toggle, &QPushButton::clicked, this, [this] {
        m_showSource = !m_showSource;
        refresh();
    });
    m_copy = new CodeCopyButton(source, std::make_shared<Pasteboard>(QGuiApplication::clipboard()),
                                this);
    header->addWidget(symbol);
    header->addWidget(label);
    header->addStretch(1);
    header->addWidget(m_toggle);
    header->addWidget(m_copy);
    layout->addLayout(header);

    if (m_tooLarge) {
        m_notice = new QLabel(tooLargeSentence, this);
        m_notice->setTextFormat(Qt::PlainText);
        m_notice->setWordWrap(true);
        TextStyle::apply(m_notice, TextStyle::Font::caption);
        layout->addWidget(m_notice);
    } else {
        m_web = new MermaidWebView(this, std::move(bundle));
        m_web->setFixedHeight(m_height);
        // A height comes only after a drawing is shown, so it also clears an error left by an
        // earlier load.
        connect(m_web, &MermaidWebView::heightReported, this, [this](int height) {
            setError(std::nullopt);
            setHeight(height);
        });
        connect(m_web, &MermaidWebView::errorReported, this,
                [this](const QString &sentence) { setError(sentence); });
        layout->addWidget(m_web);
    }

    m_errorLabel = new QLabel(this);
    m_errorLabel->setTextFormat(Qt::PlainText);
    m_errorLabel->setWordWrap(true);
    m_errorLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    TextStyle::apply(m_errorLabel, TextStyle::Font::caption, QFont::Normal,
                     TextStyle::Colour::secondary);
    layout->addWidget(m_errorLabel);

    m_sourceView = new QPlainTextEdit(this);
    m_sourceView->setObjectName(QStringLiteral("diagramSource"));
    m_sourceView->setAccessibleName(QStringLiteral("Diagram source"));
    m_sourceView->setReadOnly(true);
    m_sourceView->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // Without wrapping, one line of source is one line on screen, which the height worked out
    // below relies on.
    m_sourceView->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_sourceView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_sourceView->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_sourceView->setFrameShape(QFrame::NoFrame);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSizeF(TextStyle::font(TextStyle::Font::callout).pointSizeF());
    m_sourceView->setFont(mono);
    m_sourceView->setPlainText(source);
    // Every line shows: the view is as tall as its text.
    const int lines = int(source.count(QLatin1Char('\n'))) + 1;
    // The horizontal scroll bar is always on and takes its space from the view, so its height is
    // added to the text and the two document margins. The source "a\nb\nc" has two line breaks and
    // so counts as 3 lines; an empty source counts as 1.
    m_sourceView->setFixedHeight(QFontMetrics(mono).lineSpacing() * lines +
                                 2 * int(m_sourceView->document()->documentMargin()) +
                                 m_sourceView->horizontalScrollBar()->sizeHint().height() + 4);
    layout->addWidget(m_sourceView);

    // Comes after all child widgets are made, because an error report leads to refresh(), which
    // uses the error label and the source view.
    if (m_web)
        m_web->setDiagram(m_source, isDark());
    // Sets the first visibility: until now neither the empty error label nor the source view has
    // been hidden.
    refresh();
}

MermaidView::~MermaidView() = default;

bool MermaidView::isDark() const
{
    // Qt 6.4 has no colour-scheme hint: a window darker than its text is a dark appearance.
    return palette().color(QPalette::Window).lightness() <
           palette().color(QPalette::WindowText).lightness();
}

// Draws the diagram again when the appearance switches between light and dark. Other palette
// changes cost little, since setDiagram() returns early when the theme is the same.
void MermaidView::changeEvent(QEvent *event)
{
    QFrame::changeEvent(event);
    if (event->type() == QEvent::PaletteChange && m_web)
        m_web->setDiagram(m_source, isDark());
}

// The base class is not called, so the rounded tint is all that is painted behind the children.
void MermaidView::paintEvent(QPaintEvent *event)
{
    Q_UNUSED(event);
    TextStyle::fillRounded(this, 8, TextStyle::Colour::secondary, 0.04);
}

void MermaidView::setHeight(int height)
{
    // The page often posts the same height more than once, as its ResizeObserver also fires when
    // it starts to observe. Equal heights stop here and cause no new layout.
    if (height == m_height)
        return;
    m_height = height;
    if (m_web)
        m_web->setFixedHeight(height);
    // Tells the surrounding layout that the preferred size has changed.
    updateGeometry();
}

// An empty value clears the error. The text and visibility change only through refresh(), so the
// label always matches m_error.
void MermaidView::setError(std::optional<QString> error)
{
    if (error == m_error)
        return;
    m_error = std::move(error);
    refresh();
}

// Derives the toggle's text and the visibility of the error and source from the current state, so
// it can be called after any change and in any order.
void MermaidView::refresh()
{
    m_toggle->setText(m_showSource ? QStringLiteral("Hide source") : QStringLiteral("Show source"));
    m_errorLabel->setText(m_error.value_or(QString()));
    m_errorLabel->setVisible(m_error.has_value());
    // The source is also shown without being asked for when there is an error or the diagram is
    // too large, so that the reader has something in place of the drawing.
    m_sourceView->setVisible(m_showSource || m_error || m_tooLarge);
    updateGeometry();
}

#include "mermaidview.moc"
