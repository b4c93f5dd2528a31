#pragma once

#include <QAbstractButton>
#include <QBasicTimer>
#include <QColor>

#include <array>

namespace wyvra {

// Five bars, still (7, 12, 18, 12, 7 points high) or, while active, a wave running across them
// redrawn at most 30 times a second; the label of the voice conversation button. It animates
// only while active and shown.
class VoiceWaveIcon final : public QAbstractButton {
    Q_OBJECT
public:
    explicit VoiceWaveIcon(QWidget* parent = nullptr);
    void setActive(bool active);
    bool isActive() const { return m_active; }
    void setColor(const QColor& color);
    // The bars' heights at a time (seconds since 2001-01-01 UTC).
    static std::array<qreal, 5> barHeights(bool active, double seconds);

protected:
    void paintEvent(QPaintEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void follow();

    bool m_active = false;
    QColor m_color;
    QBasicTimer m_timer;
};

} // namespace wyvra
