#include "window/licensetextview.h"

#include "platform/textstyle.h"

#include <QScrollBar>

LicenseTextView::LicenseTextView(QWidget *parent) : QPlainTextEdit(parent)
{
    setReadOnly(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // Twelve points beside the window's body of thirteen: the callout size of this desktop, so
    // that a notice's lines of about 80 characters fit the pane at 96 dpi as they do elsewhere.
    setFont(TextStyle::monospaced(TextStyle::Font::callout));
    document()->setDocumentMargin(12);
    setAccessibleName(QStringLiteral("License text"));
}

void LicenseTextView::setText(const QString &text)
{
    if (text == m_text)
        return;
    m_text = text;
    setPlainText(text);
    moveCursor(QTextCursor::Start);
    verticalScrollBar()->setValue(0);
    horizontalScrollBar()->setValue(0);
}
