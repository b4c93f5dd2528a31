#pragma once

#include <QRectF>
#include <QWidget>

class QPainter;

namespace wyvra {

// The Google "G", drawn from four arcs and a bar in a frame of any size. Only the width sets the
// mark's size; the height only places its centre. Decoration: hidden from assistive technology.
class GoogleGIcon final : public QWidget {
    Q_OBJECT
public:
    struct Geometry {
        qreal strokeWidth; // 0.26 × w
        qreal radius;      // (w − t) / 2, to the middle of the stroke
        QPointF center;
        QRectF bar;
    };

    explicit GoogleGIcon(QWidget* parent = nullptr);
    static Geometry geometry(QSizeF frame);
    static void paint(QPainter& painter, const QRectF& frame);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The Facebook "f" in a blue circle, always 22 × 22 and centred in whatever frame it is given.
class FacebookFIcon final : public QWidget {
    Q_OBJECT
public:
    static constexpr qreal side = 22;

    explicit FacebookFIcon(QWidget* parent = nullptr);
    static void paint(QPainter& painter, const QRectF& frame);

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace wyvra
