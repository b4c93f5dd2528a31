/*
 * Decodes pictures upright, cuts their subjects out through StickerImaging and scales pictures
 * onto transparent square canvases. cutOut turns the module's result codes into Failure
 * exceptions, and removeBackground carries those from a pool thread back to the awaiting
 * coroutine. render and fitToCanvas share the same fit-and-centre arithmetic and throw no Failure:
 * a null picture leaves their canvas empty. No state is kept between calls.
 */
#include "Wyvra/stickers/StickerImageProcessor.h"

#include "Wyvra/stickers/StickerImaging.h"
#include "platform/tasks/LongWorkPool.h"

#include <QBuffer>
#include <QCoro/QCoroFuture>
#include <QImageReader>
#include <QPainter>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>
#include <vector>

namespace wyvra::StickerImageProcessor {

namespace {

// Pixel size divided by the device pixel ratio: 200 × 100 pixels at ratio 2 count as 100 × 50.
QSizeF pointSize(const QImage& image)
{
    return image.deviceIndependentSize();
}

} // namespace

const char* Failure::what() const noexcept
{
    switch (m_error) {
    case ProcessorError::noSubjectDetected:
        return "no subject detected";
    case ProcessorError::unavailable:
        return "the cut-out is not available";
    // Shares the final return, which also gives the function a result for a value outside the
    // enum.
    case ProcessorError::encodingFailed:
        break;
    }
    return "the cut-out could not be rendered";
}

QImage normalizedOrientation(const QByteArray& encoded)
{
    QBuffer buffer;
    buffer.setData(encoded);
    QImageReader reader(&buffer);
    // Off by default in QImageReader; without it a photo with an orientation tag would come out
    // sideways.
    reader.setAutoTransform(true);
    return reader.read();
}

QImage cutOut(const QImage& image)
{
    if (image.isNull() || image.width() < 2 || image.height() < 2)
        throw Failure(ProcessorError::encodingFailed);
    QImage result;
    switch (StickerImaging::cutOut(image.convertToFormat(QImage::Format_RGBA8888), result)) {
    case StickerImaging::CutOut::done:
        return result.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    case StickerImaging::CutOut::noSubject:
        throw Failure(ProcessorError::noSubjectDetected);
    case StickerImaging::CutOut::unavailable:
        throw Failure(ProcessorError::unavailable);
    case StickerImaging::CutOut::notRendered:
        // notRendered, like any code outside the enum, ends in the encodingFailed below.
        break;
    }
    throw Failure(ProcessorError::encodingFailed);
}

QCoro::Task<QImage> removeBackground(QImage image)
{
    // The exception travels as a value because QtConcurrent would replace one not derived from
    // QException with QUnhandledException, and callers could no longer catch Failure.
    QFuture<std::pair<QImage, std::exception_ptr>> running =
        QtConcurrent::run(&platform::longWorkPool(), [image = std::move(image)]() -> std::pair<QImage, std::exception_ptr> {
            try {
                return {cutOut(image), nullptr};
            } catch (...) {
                return {QImage(), std::current_exception()};
            }
        });
    auto outcome = co_await running;
    if (outcome.second)
        std::rethrow_exception(outcome.second);
    co_return std::move(outcome.first);
}

QImage render(const QImage& image, int side)
{
    QImage canvas(side, side, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::transparent);
    const QSizeF size = pointSize(image);
    // Also keeps the divisions below from dividing by zero.
    if (image.isNull() || size.isEmpty())
        return canvas;
    // The smaller ratio fits the whole picture: 200 × 100 into side 50 gives min(0.25, 0.5), so it
    // is drawn 50 × 25 with its top at 12.5.
    const double factor = std::min(side / size.width(), side / size.height());
    const QSizeF drawn = size * factor;
    QPainter painter(&canvas);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRectF(QPointF((side - drawn.width()) / 2, (side - drawn.height()) / 2), drawn), image);
    return canvas;
}

QImage fitToCanvas(const QImage& image)
{
    QImage canvas(canvasSide, canvasSide, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::transparent);
    const QSizeF size = pointSize(image);
    if (image.isNull() || size.isEmpty())
        return canvas;
    // For 1000 × 500 the factor is 0.47104: drawn 471.04 × 235.52 at (20.48, 138.24).
    const double factor = std::min(fittedSide / size.width(), fittedSide / size.height());
    const QSizeF drawn = size * factor;
    QImage source = image;
    // A large picture is first shrunk by area averaging to about the drawn size: the painter's
    // smooth scaling of a photo-sized image costs more than the rest of the fit.
    const QSize target(int(std::ceil(drawn.width())), int(std::ceil(drawn.height())));
    // Both sides must exceed twice the target: 1000 × 500 has target 472 × 236 and qualifies (1000
    // > 944, 500 > 472). The rounding up does not shift the result, since the painter still draws
    // into the unrounded rectangle.
    if (image.width() > 2 * target.width() && image.height() > 2 * target.height()) {
        // Without the module the painter scales the whole picture: the same result, only slower.
        QImage shrunk(target, QImage::Format_ARGB32_Premultiplied);
        if (StickerImaging::shrink(image.convertToFormat(QImage::Format_ARGB32_Premultiplied), shrunk))
            source = shrunk;
    }
    QPainter painter(&canvas);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRectF(QPointF((canvasSide - drawn.width()) / 2, (canvasSide - drawn.height()) / 2), drawn), source);
    return canvas;
}

} // namespace wyvra::StickerImageProcessor
