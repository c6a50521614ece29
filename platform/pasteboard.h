#pragma once

#include <QClipboard>
#include <QPointer>
#include <QString>

// Writes plain text to a clipboard and tells whether it arrived. QClipboard reports no failure,
// so the write is read back.
class Pasteboard
{
public:
    explicit Pasteboard(QClipboard *clipboard);
    virtual ~Pasteboard() = default;

    // Clears the clipboard, puts text on it and reads it back; false when it did not take it.
    virtual bool writeText(const QString &text);

    QClipboard *clipboard() const { return m_clipboard; }

private:
    QPointer<QClipboard> m_clipboard;
};
