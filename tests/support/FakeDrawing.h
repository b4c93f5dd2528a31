#pragma once

#include "Wyvra/sketches/Drawing.h"

#include <QPainter>
#include <QStringList>

namespace wyvra::testing {

// A drawing of one rectangle of strokes, read from "strokes:x,y,w,h" (or "strokes:none"), that
// paints its bounds in solid blue.
class FakeDrawing final : public Drawing {
public:
    FakeDrawing(int strokes, QRectF bounds)
        : m_strokes(strokes)
        , m_bounds(bounds)
    {
    }
    int strokeCount() const override { return m_strokes; }
    QRectF bounds() const override { return m_bounds; }
    QImage image(const QRectF& rect, qreal scale) const override
    {
        QImage image((rect.size() * scale).toSize(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.scale(scale, scale);
        painter.translate(-rect.topLeft());
        painter.fillRect(m_bounds, QColor(0, 0, 255));
        return image;
    }

    // Drawing data that FakeDrawingCodec reads.
    static QString data(QRectF bounds)
    {
        return QString::fromLatin1(QByteArray("strokes:" + QByteArray::number(bounds.x()) + ',' + QByteArray::number(bounds.y())
                                              + ',' + QByteArray::number(bounds.width()) + ','
                                              + QByteArray::number(bounds.height()))
                                       .toBase64());
    }
    static QString emptyData() { return QString::fromLatin1(QByteArray("strokes:none").toBase64()); }

private:
    int m_strokes;
    QRectF m_bounds;
};

class FakeDrawingCodec final : public DrawingCodec {
public:
    FakeDrawingCodec() { m_previous = DrawingCodec::install(this); }
    ~FakeDrawingCodec() override { DrawingCodec::install(m_previous); }

    std::shared_ptr<const Drawing> decode(const QByteArray& data) const override
    {
        if (!data.startsWith("strokes:"))
            return nullptr;
        if (data == "strokes:none")
            return std::make_shared<FakeDrawing>(0, QRectF());
        const QList<QByteArray> parts = data.mid(8).split(',');
        if (parts.size() != 4)
            return nullptr;
        return std::make_shared<FakeDrawing>(1, QRectF(parts[0].toDouble(), parts[1].toDouble(), parts[2].toDouble(),
                                                       parts[3].toDouble()));
    }

private:
    DrawingCodec* m_previous = nullptr;
};

} // namespace wyvra::testing
