#pragma once

#include "platform/appbundle.h"

#include <QFrame>
#include <QJsonValue>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

class CodeCopyButton;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QVBoxLayout;
class WebBridge;

// Longer sources are never handed to the diagram library.
inline constexpr int diagramSourceLimit = 50000;

// One isolated web view that draws one Mermaid diagram from a generated page and reports the
// diagram's height and any failure.
class MermaidWebView : public QWidget
{
    Q_OBJECT
public:
    static inline const QString unavailableSentence = QStringLiteral(
        "The bundled diagram renderer is unavailable. Rebuild the app to restore diagrams.");
    static inline const QString stoppedSentence =
        QStringLiteral("The diagram renderer stopped. Its source is available below.");
    static inline const QString failedSentence = QStringLiteral(
        "The diagram could not be rendered. Review or copy its Mermaid source below.");

    // bundle: where the diagram library is found; the running application's when none.
    explicit MermaidWebView(QWidget *parent = nullptr, std::optional<AppBundle> bundle = {});
    ~MermaidWebView() override;

    // The diagram library's script in the application folder, or none.
    static std::optional<QString> rendererURL(const AppBundle &bundle);
    static std::optional<QString> rendererURL();
    // The library's script as UTF-8 text; none when it is missing or unreadable.
    static std::optional<QString> libraryScript(const AppBundle &bundle);
    // A text as a JSON string literal that can stand inside a script element or an evaluated
    // expression: it holds no "<" and no line or paragraph separator.
    static QString scriptLiteral(const QString &text);
    // The drawing rule both diagram renderers run after the library: it defines
    // window.holletDrawDiagram(source, dark, limit), which gives the SVG text; it fails when the
    // library's text is longer than limit UTF-8 bytes (when a limit is given).
    static const QString &drawScript();
    // The page for a source and an appearance. With `drawn`, the page shows that SVG text and
    // needs no library; `load` numbers the page so that its reports can be told from older ones.
    static QString html(const QString &source, bool dark, const std::optional<QString> &drawn = {},
                        int load = 0);

    // Drawings longer than keptLimit UTF-16 units are not kept; at most keptCount drawings of
    // keptTotal units in all are.
    static constexpr qsizetype keptLimit = 500000;
    static constexpr qsizetype keptCount = 64;
    static constexpr qsizetype keptTotal = 8000000;
    // Diagrams drawn in this process, kept per source and appearance (a few dozen, the most
    // recently used), so that a diagram shown again appears at once.
    static std::optional<QString> keptDrawing(const QString &source, bool dark);
    static void keepDrawing(const QString &source, bool dark, const QString &svg);
    static void forgetDrawings();

    // Loads the page again only when the source or the appearance changed.
    void setDiagram(const QString &source, bool dark);

    // A message posted to the handler "diagram".
    void receive(const QJsonValue &body);

    WebBridge *bridge() const { return m_bridge; }
    QString identity() const { return m_identity; }

signals:
    // The page's height report, already bounded to 80…900.
    void heightReported(int height);
    void errorReported(const QString &sentence);

private:
    WebBridge *m_bridge = nullptr;
    QObject *m_handler = nullptr;
    QString m_identity;
    QString m_source;
    bool m_dark = false;
    AppBundle m_bundle;
    bool m_libraryMissing = false;
    bool m_scriptsAdded = false;
    int m_load = 0;
};

// A diagram in read-only Markdown: a header with a source toggle and a copy button, the drawn
// diagram, an error line and, when asked for or when the diagram cannot be drawn, its source.
class MermaidView : public QFrame
{
    Q_OBJECT
public:
    static inline const QString tooLargeSentence =
        QStringLiteral("This diagram is too large to render. Its source is available below.");
    static constexpr int initialHeight = 180;

    explicit MermaidView(const QString &source, QWidget *parent = nullptr,
                         std::optional<AppBundle> bundle = {});
    ~MermaidView() override;

    QString source() const { return m_source; }
    int diagramHeight() const { return m_height; }
    std::optional<QString> error() const { return m_error; }
    bool showSource() const { return m_showSource; }
    bool isDark() const;
    // None when the source is too large to draw.
    MermaidWebView *webView() const { return m_web; }

protected:
    void changeEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void setHeight(int height);
    void setError(std::optional<QString> error);
    void refresh();

    QString m_source;
    int m_height = initialHeight;
    std::optional<QString> m_error;
    bool m_showSource = false;
    bool m_tooLarge = false;

    QPushButton *m_toggle = nullptr;
    CodeCopyButton *m_copy = nullptr;
    QLabel *m_notice = nullptr;
    MermaidWebView *m_web = nullptr;
    QLabel *m_errorLabel = nullptr;
    QPlainTextEdit *m_sourceView = nullptr;
};
