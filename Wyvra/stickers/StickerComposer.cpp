/*
 * Turns a sticker canvas and the chosen style into the finished picture. composedImage() trims the
 * caption, has drawCaption() paint the picture, capsule, blurred shadow and text onto a blank
 * copy, and passes the result to addBorder() when a border is wanted. The border is made by
 * stamping a one-colour silhouette around the picture many times. Nothing is kept between calls
 * but the constant colour table.
 */
#include "Wyvra/stickers/StickerComposer.h"

#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace wyvra::StickerComposer {

namespace {

// A point is a pixel on the sticker canvas; fonts are sized in points, so the images the composer
// paints say they are 72 dots per inch.
constexpr int dotsPerMeterAt72 = 2835;

// A new QImage has undefined pixels, so the transparent fill is needed. The copied pixel ratio
// lets painters on the copy use the same logical coordinates as on the source.
QImage blankLike(const QImage& image)
{
    QImage canvas(image.size(), QImage::Format_ARGB32_Premultiplied);
    canvas.setDevicePixelRatio(image.devicePixelRatio());
    canvas.setDotsPerMeterX(dotsPerMeterAt72);
    canvas.setDotsPerMeterY(dotsPerMeterAt72);
    canvas.fill(Qt::transparent);
    return canvas;
}

// Two passes of a box blur on each axis, close enough to the blur of a drop shadow. Only the
// rectangle `area` of the layer is touched.
void blur(QImage& layer, const QRect& area, int radius)
{
    // Clipping first keeps all pixel access below inside the layer, and a radius below 1 leaves it
    // as it is.
    const QRect box = area.intersected(layer.rect());
    if (radius < 1 || box.isEmpty())
        return;
    auto pass = [&](bool horizontal) {
        const int lines = horizontal ? box.height() : box.width();
        const int length = horizontal ? box.width() : box.height();
        std::vector<QRgb> line(static_cast<std::size_t>(length));
        for (int l = 0; l < lines; ++l) {
            auto at = [&](int i) { return horizontal ? QPoint(box.left() + i, box.top() + l) : QPoint(box.left() + l, box.top() + i); };
            // The whole line is copied before anything is written, so averaged pixels do not feed
            // into the averages of their neighbours.
            for (int i = 0; i < length; ++i)
                line[std::size_t(i)] = layer.pixel(at(i));
            for (int i = 0; i < length; ++i) {
                int a = 0, r = 0, g = 0, b = 0, n = 0;
                // The window is cut off at the ends and n counts what was really summed: with
                // radius 1, the first pixel of a long line averages 2 pixels and an inner one 3.
                for (int k = std::max(0, i - radius); k <= std::min(length - 1, i + radius); ++k, ++n) {
                    const QRgb p = line[std::size_t(k)];
                    a += qAlpha(p), r += qRed(p), g += qGreen(p), b += qBlue(p);
                }
                layer.setPixel(at(i), qRgba(r / n, g / n, b / n, a / n));
            }
        }
    };
    for (int round = 0; round < 2; ++round) {
        pass(true);
        pass(false);
    }
}

} // namespace

const std::array<CaptionColor, 4>& presetColors()
{
    // The order matters: Style::colorIndex and the sheet's swatches both address this table by
    // position.
    static const std::array<CaptionColor, 4> colors{{
        {"White", QColor(Qt::white), QColor(Qt::white)},
        {"Black", QColor::fromRgbF(0.08f, 0.08f, 0.08f), QColor::fromRgbF(0.08f, 0.08f, 0.08f)},
        {"Yellow", QColor::fromRgbF(1.0f, 0.93f, 0.24f), QColor::fromRgbF(1.0f, 0.93f, 0.24f)},
        {"Purple", QColor(0xA8, 0x86, 0xFF), QColor::fromRgbF(0.66f, 0.52f, 1.0f)},
    }};
    return colors;
}

QString drawnCaption(const QString& caption)
{
    // For "  a b " start stops at 2 and end at 5, giving "a b". A caption of nothing but blanks
    // lets the two meet and gives an empty string.
    qsizetype start = 0;
    qsizetype end = caption.size();
    const auto blank = [](QChar c) { return c == u' ' || c == u'\t' || c.category() == QChar::Separator_Space; };
    while (start < end && blank(caption[start]))
        ++start;
    while (end > start && blank(caption[end - 1]))
        --end;
    return caption.mid(start, end - start);
}

double captionFontSize(double width)
{
    // The floor of 18 holds up to a width of 200; a width of 512 gives 46.08.
    return std::max(18.0, 0.09 * width);
}

double borderWidth(double width)
{
    // A width of 512 gives 17.92; the floor of 8 applies below about 229.
    return std::max(8.0, 0.035 * width);
}

void drawCaption(QPainter& painter, const QImage& image, const QColor& color, const QString& text, TextPosition position,
                 double width, double height)
{
    painter.drawImage(QRectF(0, 0, width, height), image);
    QFont font;
    font.setBold(true);
    font.setPointSizeF(captionFontSize(width));
    // One line, never wrapped or shrunk: a line break is drawn as a space would be.
    QString line = text;
    line.replace(u'\n', u' ');
    // Measured for the device painted on, so that the capsule fits the text at that device's
    // resolution.
    const QFontMetricsF metrics(font, painter.device());
    const double w = metrics.horizontalAdvance(line);
    const double h = metrics.height();
    double y = 0;
    switch (position) {
    case TextPosition::top:
        // On a 512 high canvas the text box starts 35.84 from the top, and in the bottom case it
        // ends 35.84 above the lower edge.
        y = 0.07 * height;
        break;
    case TextPosition::center:
        y = (height - h) / 2;
        break;
    case TextPosition::bottom:
        y = height - h - 0.07 * height;
        break;
    }
    // Goes negative for a line wider than the picture, which then loses the same amount on both
    // sides.
    const double x = (width - w) / 2;
    const QRectF textRect(x, y, w, h);
    const QRectF backing = textRect.adjusted(-10, -5, 10, 5);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 0, 107)); // 42 %
    painter.drawRoundedRect(backing, backing.height() / 2, backing.height() / 2);
    painter.restore();

    // The shadow: the text in half-transparent black, blurred, one point down.
    const QRect area = painter.device() ? QRect(0, 0, painter.device()->width(), painter.device()->height()) : QRect();
    QImage shadow(area.size(), QImage::Format_ARGB32_Premultiplied);
    shadow.setDotsPerMeterX(dotsPerMeterAt72);
    shadow.setDotsPerMeterY(dotsPerMeterAt72);
    shadow.fill(Qt::transparent);
    {
        // The inner block ends this painter before blur() works on the layer's pixels directly.
        QPainter layer(&shadow);
        layer.setFont(font);
        layer.setPen(QColor(0, 0, 0, 128));
        layer.drawText(textRect.translated(0, 1), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, line);
    }
    // Two rounds of radius 1 spread the text by 2 pixels, which the margin covers; the bottom gets
    // more because the shadow sits one lower.
    blur(shadow, textRect.toAlignedRect().adjusted(-4, -4, 4, 6), 1);
    painter.drawImage(QPointF(0, 0), shadow);

    painter.save();
    painter.setFont(font);
    painter.setPen(color);
    painter.drawText(textRect, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, line);
    painter.restore();
}

QImage silhouette(const QImage& image, const QColor& color)
{
    QImage shape = blankLike(image);
    QPainter painter(&shape);
    const QRectF all(QPointF(0, 0), image.deviceIndependentSize());
    painter.fillRect(all, color);
    // DestinationIn keeps the fill in proportion to the image's alpha, so soft edges stay soft.
    painter.setCompositionMode(QPainter::CompositionMode_DestinationIn);
    painter.drawImage(all, image);
    return shape;
}

QImage addBorder(const QImage& image)
{
    const QSizeF size = image.deviceIndependentSize();
    const double b = borderWidth(size.width());
    const QImage shape = silhouette(image, Qt::white);
    QImage bordered = blankLike(image);
    QPainter painter(&bordered);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // Four rings of 40 copies, 9 degrees apart. With b = 17.92 the radii are 4.48, 8.96, 13.44 and
    // 17.92; the inner rings fill the gaps a thin shape would leave. The canvas does not grow, so
    // a border reaching past its edge is cut off.
    for (int k = 1; k <= 4; ++k) {
        const double r = k * b / 4;
        for (int j = 0; j < 40; ++j) {
            const double t = double(j) / 40 * 2 * std::numbers::pi;
            painter.drawImage(QRectF(QPointF(std::cos(t) * r, std::sin(t) * r), size), shape);
        }
    }
    painter.drawImage(QRectF(QPointF(0, 0), size), image);
    return bordered;
}

QImage composedImage(const QImage& image, const Style& style)
{
    QImage result = image;
    const QString text = drawnCaption(style.caption);
    if (!text.isEmpty()) {
        // drawCaption() paints the picture too, so it starts from an empty canvas. The border
        // comes after, and so runs around the capsule as well.
        result = blankLike(image);
        QPainter painter(&result);
        const auto& colors = presetColors();
        // Out of range choices fall on the nearest end: -1 becomes 0 and 9 becomes 3.
        const int index = std::clamp(style.colorIndex, 0, int(colors.size()) - 1);
        const QSizeF size = image.deviceIndependentSize();
        drawCaption(painter, image, colors[std::size_t(index)].drawing, text, style.position, size.width(), size.height());
    }
    return style.border ? addBorder(result) : result;
}

} // namespace wyvra::StickerComposer
