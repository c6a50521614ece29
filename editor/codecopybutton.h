#pragma once

#include <QPushButton>
#include <QString>

#include <memory>

class Clock;
class Pasteboard;

// The small "Copy" button of code blocks and diagram headers. A click puts the text on the
// pasteboard; the title then says "Copied" (or "Try again") until 1.5 s after the latest click.
class CodeCopyButton : public QPushButton
{
    Q_OBJECT
public:
    static constexpr int resetMs = 1500;

    // clock: the system clock when none.
    CodeCopyButton(const QString &text, std::shared_ptr<Pasteboard> pasteboard,
                   QWidget *parent = nullptr, Clock *clock = nullptr);
    ~CodeCopyButton() override;

    // A different text puts the title back to "Copy" at once.
    void setCopyText(const QString &text);
    QString copyText() const { return m_text; }

private:
    void copy();

    QString m_text;
    std::shared_ptr<Pasteboard> m_pasteboard;
    Clock *m_clock;
    // Each click starts a new reset; only the latest one's may change the title.
    quint64 m_reset = 0;
};
