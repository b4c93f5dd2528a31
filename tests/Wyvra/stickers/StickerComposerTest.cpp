/*
 * Checks how a caption and a white outline are put on a 512 by 512 sticker, mostly by reading
 * pixels of the result. Font size, border width, trimming and the silhouette are tested on their
 * own first or last; the other tests run the whole composition. The canvas starts fully
 * transparent, so whatever shows up in it was drawn by the test or by the composer.
 */
#include "Wyvra/stickers/StickerComposer.h"

#include "Wyvra/stickers/StickerImageProcessor.h"

#include <QPainter>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace wyvra {
namespace {

namespace Composer = StickerComposer;
using Composer::TextPosition;

// A new QImage has undefined pixels, so without the fill old memory could pass for something
// drawn.
QImage emptyCanvas()
{
    QImage canvas(512, 512, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::transparent);
    return canvas;
}

// The rows in which anything is drawn.
std::pair<int, int> drawnRows(const QImage& image)
{
    int first = -1;
    int last = -1;
    // Alpha must be above 40 to count, which leaves out faint smoothed edges but keeps the
    // backing, whose alpha is about 107. If nothing is drawn, both rows stay -1.
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) > 40) {
                if (first < 0)
                    first = y;
                last = y;
                break;
            }
    return {first, last};
}

TEST(StickerComposerTest, SizesFollowThePictureWidth)
{
    // 9 % of the width gives 46.08 and 3.5 % gives 17.92. At a width of 100 these would be 9 and
    // 3.5, so the lower limits of 18 and 8 apply.
    EXPECT_DOUBLE_EQ(Composer::captionFontSize(512), 46.08);
    EXPECT_DOUBLE_EQ(Composer::borderWidth(512), 17.92);
    EXPECT_DOUBLE_EQ(Composer::captionFontSize(100), 18);
    EXPECT_DOUBLE_EQ(Composer::borderWidth(100), 8);
}

TEST(StickerComposerTest, TheCaptionIsTrimmedOfSpacesOnly)
{
    // Tabs are trimmed along with spaces, but line breaks stay.
    const struct {
        QString caption;
        QString drawn;
    } cases[] = {{u"  Hi there  "_s, u"Hi there"_s}, {u"   "_s, QString()}, {u"\tYo\t"_s, u"Yo"_s}, {u"\nYo\n"_s, u"\nYo\n"_s}};
    for (const auto& c : cases)
        EXPECT_EQ(Composer::drawnCaption(c.caption), c.drawn) << c.caption.toStdString();
}

TEST(StickerComposerTest, TheCaptionSitsOnItsBackingAtTheChosenPlace)
{
    const double h = QFontMetricsF([] {
                         QFont font;
                         font.setBold(true);
                         font.setPointSizeF(46.08);
                         return font;
                     }(),
                     [] {
                         // Static because the metrics take a pointer to the device, which must
                         // still exist after this function returns.
                         static QImage device = [] {
                             QImage image(1, 1, QImage::Format_ARGB32_Premultiplied);
                             // 2835 dots per metre is 72 dots per inch, so one point is one pixel
                             // and the measured height can be used as rows.
                             image.setDotsPerMeterX(2835);
                             image.setDotsPerMeterY(2835);
                             return image;
                         }();
                         return &device;
                     }())
                         .height();
    // The text keeps 35.84, 7 % of 512, from the top or bottom edge, and the backing reaches 5
    // further out. At the top it therefore starts near row 31.
    const struct {
        TextPosition position;
        double backingTop;
    } cases[] = {{TextPosition::top, 35.84 - 5}, {TextPosition::center, (512 - h) / 2 - 5}, {TextPosition::bottom, 512 - h - 35.84 - 5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.position));
        const QImage composed = Composer::composedImage(emptyCanvas(), {u"  Hello  "_s, c.position, 2, false});
        const auto [first, last] = drawnRows(composed);
        EXPECT_NEAR(first, c.backingTop, 2);
        // The last row is itself drawn, so one is added to get the end. The backing is the text
        // height plus 5 above and 5 below.
        EXPECT_NEAR(last + 1, c.backingTop + h + 10, 2);
        // The backing is black at 42 %; the yellow text lies on it in the middle.
        bool yellow = false;
        for (int x = 0; x < 512 && !yellow; ++x)
            for (int y = first; y <= last && !yellow; ++y) {
                const QColor colour = QColor::fromRgba(composed.pixel(x, y));
                yellow = colour.alpha() == 255 && colour.red() > 230 && colour.green() > 200 && colour.blue() < 100;
            }
        EXPECT_TRUE(yellow);
    }
}

TEST(StickerComposerTest, ABlankCaptionDrawsNothing)
{
    const QImage canvas = StickerImageProcessor::fitToCanvas(emptyCanvas());
    // Three spaces trim to nothing, so the backing is left out as well and the picture comes back
    // unchanged.
    EXPECT_EQ(Composer::composedImage(canvas, {u"   "_s, TextPosition::bottom, 0, false}), canvas);
}

TEST(StickerComposerTest, ALongCaptionStaysOnOneLineAndRunsOffBothEdges)
{
    const QImage composed = Composer::composedImage(
        emptyCanvas(), {u"This caption is far too long for any sticker at all"_s, TextPosition::center, 0, false});
    const auto [first, last] = drawnRows(composed);
    // Two lines at this font size would need more than 92 rows.
    EXPECT_LT(last - first, 80) << "one line";
    // Something drawn in both the first and the last column shows that the caption was not shrunk
    // to fit.
    EXPECT_GT(qAlpha(composed.pixel(0, (first + last) / 2)), 0);
    EXPECT_GT(qAlpha(composed.pixel(511, (first + last) / 2)), 0);
}

TEST(StickerComposerTest, TheBorderFollowsTheOutlineByItsWidth)
{
    QImage canvas = emptyCanvas();
    {
        // The painter must be finished before the canvas is used, which the end of this block
        // ensures.
        QPainter painter(&canvas);
        painter.fillRect(QRect(200, 200, 100, 100), QColor(10, 120, 240));
    }
    const QImage bordered = Composer::composedImage(canvas, {QString(), TextPosition::bottom, 0, true});
    EXPECT_EQ(bordered.pixel(250, 250), canvas.pixel(250, 250)) << "the subject is drawn over its border";
    // The square ends at column 299. Column 316 is 17 pixels out and lies within the border of
    // 17.92, while column 320, checked below, is 21 out and beyond it.
    EXPECT_EQ(bordered.pixel(300 + 16, 250), qRgba(255, 255, 255, 255));
    EXPECT_EQ(bordered.pixel(250, 200 - 16), qRgba(255, 255, 255, 255));
    EXPECT_EQ(qAlpha(bordered.pixel(300 + 20, 250)), 0);
    EXPECT_EQ(qAlpha(bordered.pixel(10, 10)), 0);
}

TEST(StickerComposerTest, TheSilhouetteIsTheColourWhereThePictureIsOpaque)
{
    QImage canvas = emptyCanvas();
    // A black pixel, so the white found there can only come from the colour passed in and not from
    // the picture.
    canvas.setPixel(3, 4, qRgba(0, 0, 0, 255));
    const QImage shape = Composer::silhouette(canvas, Qt::white);
    EXPECT_EQ(shape.pixel(3, 4), qRgba(255, 255, 255, 255));
    EXPECT_EQ(qAlpha(shape.pixel(4, 4)), 0);
}

} // namespace
} // namespace wyvra
