#pragma once

#include <QColor>
#include <QWidget>

class QPainter;

// The capsule naming a proposal's kind. The inbox list's row delegate paints the same capsule
// through `paint`, so the two always look alike.
class ChangeBadge : public QWidget
{
    Q_OBJECT

public:
    ChangeBadge(bool source, bool documentText, QWidget *parent = nullptr);

    // The text follows `documentText` first; the colours follow `source` alone.
    static QString text(bool source, bool documentText);
    static QColor textColour(bool source);
    static QColor fill(bool source);
    // The capsule's size: the text in the caption font at medium weight, inset 7 and 3.
    static QSize size(bool source, bool documentText);
    // Draws the capsule filling `rect`, the text inset within it.
    static void paint(QPainter *painter, const QRect &rect, bool source, bool documentText);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    bool m_source;
    bool m_documentText;
};
