/*
 * Draws five bars from the current time and runs a repaint timer only while the wave is active and
 * visible. setActive, showEvent and hideEvent go through follow(), which starts or stops that
 * timer. A tick only asks for a repaint; paintEvent takes the wave's phase from the clock, so a
 * late tick makes the wave skip ahead and not slow down.
 */
#include "Wyvra/assistant/VoiceWaveIcon.h"
#include "Wyvra/ui/FocusRing.h"

#include <QDateTime>
#include <QPainter>
#include <QTimerEvent>

#include <array>
#include <cmath>

namespace wyvra {

VoiceWaveIcon::VoiceWaveIcon(QWidget* parent)
    : QAbstractButton(parent)
{
    setFixedSize(26 + 12, 20 + 12);
    setCursor(Qt::PointingHandCursor);
}

std::array<qreal, 5> VoiceWaveIcon::barHeights(bool active, double seconds)
{
    if (!active)
        return {7, 12, 18, 12, 7};
    std::array<qreal, 5> heights{};
    // The scaled sine spans 0 to 1, so heights run from 6 to 19: bar 0 at second 0 gets 0.5 * 13 +
    // 6 = 12.5. One cycle takes 2π / 5.5, about 1.14 seconds.
    for (int i = 0; i < 5; ++i)
        heights[size_t(i)] = (std::sin(0.9 * i + 5.5 * seconds) + 1) * 0.5 * 13 + 6;
    return heights;
}

void VoiceWaveIcon::setActive(bool active)
{
    if (active == m_active)
        return;
    m_active = active;
    follow();
    update();
}

void VoiceWaveIcon::setColor(const QColor& color)
{
    m_color = color;
    update();
}

void VoiceWaveIcon::follow()
{
    if (m_active && isVisible())
        m_timer.start(33, this);
    else
        m_timer.stop();
}

void VoiceWaveIcon::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    static const QDateTime reference(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);
    const double seconds = reference.msecsTo(QDateTime::currentDateTimeUtc()) / 1000.0;
    const auto heights = barHeights(m_active, seconds);
    const qreal total = 5 * 3 + 4 * 2.5;
    qreal x = (width() - total) / 2;
    painter.setPen(Qt::NoPen);
    painter.setBrush(m_color);
    for (qreal h : heights) {
        painter.drawRoundedRect(QRectF(x, (height() - h) / 2, 3, h), 1.5, 1.5);
        x += 3 + 2.5;
    }
    ui::paintFocusRing(painter, *this, QRectF(rect()), 6);
}

void VoiceWaveIcon::timerEvent(QTimerEvent* event)
{
    // QAbstractButton runs timers of its own, so other ids must still reach it.
    if (event->timerId() == m_timer.timerId())
        update();
    else
        QAbstractButton::timerEvent(event);
}

void VoiceWaveIcon::showEvent(QShowEvent* event)
{
    QAbstractButton::showEvent(event);
    follow();
}

void VoiceWaveIcon::hideEvent(QHideEvent* event)
{
    QAbstractButton::hideEvent(event);
    follow();
}

} // namespace wyvra
