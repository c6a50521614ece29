/*
 * Shows an indeterminate ring centred above a caption. The ring starts one timer when it is shown
 * and kills it when hidden. Each tick advances an angle and requests a repaint, which draws the
 * arc from that angle.
 */
#include "platform/workspaceloading.h"

#include "platform/textstyle.h"

#include <QPainter>
#include <QVBoxLayout>

WorkspaceLoading::WorkspaceLoading(const QString &label, QWidget *parent)
    : QWidget(parent), m_label(new QLabel(label))
{
    m_label->setTextFormat(Qt::PlainText);
    TextStyle::apply(m_label, TextStyle::Font::body, QFont::Normal, TextStyle::Colour::secondary);
    auto *layout = new QVBoxLayout(this);
    layout->addStretch();
    auto *busy = new BusyIndicator(32);
    layout->addWidget(busy, 0, Qt::AlignHCenter);
    layout->addSpacing(8);
    layout->addWidget(m_label, 0, Qt::AlignHCenter);
    layout->addStretch();
    setAccessibleName(label);
    busy->setAccessibleName(label);
}

BusyIndicator::BusyIndicator(int diameter, QWidget *parent) : QWidget(parent), m_diameter(diameter)
{
    setFixedSize(diameter, diameter);
    setAccessibleDescription(QStringLiteral("In progress"));
}

void BusyIndicator::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor base = TextStyle::colour(TextStyle::Colour::secondary);
    const qreal pen = std::max(2.0, m_diameter / 10.0);
    // A stroke straddles its outline, so the inset keeps it inside the widget: diameter 32 gives a
    // pen of 3.2 and a circle 25.6 across.
    const QRectF circle = QRectF(rect()).adjusted(pen, pen, -pen, -pen);
    QColor track = base;
    track.setAlphaF(base.alphaF() * 0.25);
    painter.setPen(QPen(track, pen));
    painter.drawEllipse(circle);
    painter.setPen(QPen(base, pen, Qt::SolidLine, Qt::RoundCap));
    // Qt measures arcs in sixteenths of a degree, anticlockwise; the minus sign makes the growing
    // angle turn clockwise.
    painter.drawArc(circle, -m_angle * 16, 100 * 16);
}

void BusyIndicator::showEvent(QShowEvent *)
{
    if (!m_timer)
        m_timer = startTimer(40);
}

void BusyIndicator::hideEvent(QHideEvent *)
{
    if (m_timer)
        killTimer(m_timer);
    m_timer = 0;
}

void BusyIndicator::timerEvent(QTimerEvent *)
{
    // 30 ticks of 40 ms make one turn in 1.2 seconds.
    m_angle = (m_angle + 12) % 360;
    update();
}
