/*
 * Replaces the clipboard's text and compares what it reads back; a null or destroyed clipboard
 * fails at once.
 */
#include "platform/pasteboard.h"

#include <QClipboard>

Pasteboard::Pasteboard(QClipboard *clipboard) : m_clipboard(clipboard) {}

bool Pasteboard::writeText(const QString &text)
{
    if (!m_clipboard)
        return false;
    m_clipboard->clear();
    m_clipboard->setText(text);
    return m_clipboard->text() == text;
}
