#pragma once

#include "platform/appbundle.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

class Clock;
class WebBridge;

// Turns Mermaid source into SVG text for the editor page, one diagram at a time, in a hidden page
// of its own that is made on first use and dropped only when a render hangs.
class EditorDiagramRenderer : public QObject
{
    Q_OBJECT
public:
    static constexpr qint64 timeoutMs = 10000;
    static constexpr qint64 pollMs = 25;
    static constexpr int readinessPolls = 200;
    static constexpr qsizetype resultLimitBytes = 2'000'000;
    static inline const QString contentPolicy = QStringLiteral(
        "default-src 'none'; script-src 'none'; style-src 'unsafe-inline'; img-src data:; "
        "connect-src 'none'; frame-src 'none'; base-uri 'none'; form-action 'none'");

    // bundle: where the diagram library is found; the running application's when none.
    EditorDiagramRenderer(Clock *clock, std::optional<AppBundle> bundle = {},
                          QObject *parent = nullptr);
    ~EditorDiagramRenderer() override;

    // The SVG text, or none when the diagram was not rendered: too long, another render busy,
    // no library, an error, a time-out or an oversized result. Never throws.
    QCoro::Task<std::optional<QString>> render(QString source, bool dark);

    bool isBusy() const { return m_pending != nullptr; }
    // The page of the renders; none before the first and after a time-out.
    WebBridge *page() const { return m_view; }
    // How many pages were made so far.
    int pagesMade() const { return m_pagesMade; }

private:
    struct Pending
    {
        bool done = false;
        std::optional<QString> result;
    };

    WebBridge *makeView();
    void finish(const std::shared_ptr<Pending> &pending, std::optional<QString> result);

    Clock *m_clock;
    AppBundle m_bundle;
    QPointer<WebBridge> m_view;
    std::shared_ptr<Pending> m_pending;
    quint64 m_requests = 0;
    int m_pagesMade = 0;
};
