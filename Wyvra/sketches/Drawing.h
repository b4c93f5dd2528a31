#pragma once

#include "Wyvra/core/ServiceSeam.h"

#include <QByteArray>
#include <QImage>
#include <QRectF>

#include <memory>

namespace wyvra {

// A handwritten drawing as export needs it: how many strokes, where they lie, and a picture of a
// region of it. Coordinates are points.
class Drawing {
public:
    virtual ~Drawing() = default;
    virtual int strokeCount() const = 0;
    virtual QRectF bounds() const = 0;
    // The strokes inside `rect`, on a transparent background, at `scale` pixels per point.
    virtual QImage image(const QRectF& rect, qreal scale) const = 0;
};

// Reads stored drawing data. Until the ink format lands no data reads as a drawing, so drawings
// export as nothing.
class DrawingCodec : public ServiceSeam<DrawingCodec> {
public:
    virtual std::shared_ptr<const Drawing> decode(const QByteArray&) const { return nullptr; }
};

} // namespace wyvra
