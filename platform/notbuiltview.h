#pragma once

#include <QWidget>

// The honest stand-in for a view whose subsystem is not part of this version: its heading and
// one sentence saying so. compact puts both on one line (for a bar rather than a pane).
class NotBuiltView : public QWidget
{
    Q_OBJECT
public:
    static inline const QString sentence =
        QStringLiteral("Not available in this version of Corvel.");

    explicit NotBuiltView(const QString &title, bool compact = false, QWidget *parent = nullptr);

    const QString &title() const { return m_title; }

private:
    QString m_title;
};
