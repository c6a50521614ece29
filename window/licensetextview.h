#pragma once

#include <QPlainTextEdit>

// The licence text on the right of the licences window: read-only but selectable plain text in
// the fixed-width system font.
class LicenseTextView : public QPlainTextEdit
{
    Q_OBJECT
public:
    explicit LicenseTextView(QWidget *parent = nullptr);

    const QString &text() const { return m_text; }
    // Replaces the text and scrolls to its beginning; an equal text changes nothing, so the
    // reader keeps their place.
    void setText(const QString &text);

private:
    QString m_text;
};
