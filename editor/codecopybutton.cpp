/*
 * Copies the held text on a click and shows the outcome as the button's title for a while. A click
 * or a different text advances a counter; each scheduled reset captures its value and acts only
 * while it still matches, so older resets lapse without being cancelled.
 */
#include "editor/codecopybutton.h"

#include "platform/clock.h"
#include "platform/pasteboard.h"

#include <QApplication>
#include <QFont>

#include <chrono>

CodeCopyButton::CodeCopyButton(const QString &text, std::shared_ptr<Pasteboard> pasteboard,
                               QWidget *parent, Clock *clock)
    : QPushButton(QStringLiteral("Copy"), parent), m_text(text),
      m_pasteboard(std::move(pasteboard)), m_clock(clock ? clock : Clock::system())
{
    setFlat(true);
    setAccessibleName(QStringLiteral("Copy code"));
    setFocusPolicy(Qt::TabFocus);
    QFont small = font();
    // A font sized in pixels reports -1 points and so gets the 7-point floor.
    small.setPointSizeF(std::max(small.pointSizeF() - 2.0, 7.0));
    setFont(small);
    setFixedSize(68, 22);
    connect(this, &QPushButton::clicked, this, &CodeCopyButton::copy);
}

CodeCopyButton::~CodeCopyButton() = default;

void CodeCopyButton::setCopyText(const QString &text)
{
    if (text != m_text) {
        ++m_reset;
        QPushButton::setText(QStringLiteral("Copy"));
    }
    m_text = text;
}

void CodeCopyButton::copy()
{
    // A null pasteboard counts as a failed write.
    const bool written = m_pasteboard && m_pasteboard->writeText(m_text);
    QPushButton::setText(written ? QStringLiteral("Copied") : QStringLiteral("Try again"));
    const quint64 reset = ++m_reset;
    m_clock->schedule(std::chrono::milliseconds(resetMs), this, [this, reset] {
        if (reset == m_reset)
            QPushButton::setText(QStringLiteral("Copy"));
    });
}
