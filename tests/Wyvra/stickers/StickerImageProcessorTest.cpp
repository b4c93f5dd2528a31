/*
 * Paints pictures whose subject is known and checks what StickerImageProcessor makes of them: the
 * cut-out's size and alpha, the kind of failure, and where a picture lands on the 512 canvas. The
 * helpers draw the input and reduce a result to an extent or an error value, which the tests
 * compare with numbers worked out from the drawn shapes. Edges are compared with a few pixels of
 * tolerance because smoothing blurs them. The cut-out is called both directly and as an awaited
 * task, and both ways must report failures by the same error values.
 */
#include "Wyvra/stickers/StickerImageProcessor.h"

#include "tests/support/Await.h"
#include "tests/support/ProgramModulesMissing.h"

#include <QBuffer>
#include <QImageWriter>
#include <QPainter>
#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <functional>

namespace wyvra {
namespace {

namespace Processor = StickerImageProcessor;
using Processor::ProcessorError;

// Fills the whole picture, then lets the caller paint on it without outlines, so a shape's extent
// is its plain geometry. The painter lives only inside the if block and has therefore ended before
// the image is returned.
QImage picture(QSize size, const QColor& background, const std::function<void(QPainter&)>& draw = {})
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(background);
    if (draw) {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        draw(painter);
    }
    return image;
}

// A background with detail everywhere, as a photo has: blotches of many colours.
QImage busyBackground(QSize size)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    // The fixed seed gives the same blotches on each run, so the outcome cannot change from one
    // run to the next.
    QRandomGenerator random(7);
    QPainter painter(&image);
    painter.setPen(Qt::NoPen);
    for (int y = 0; y < size.height(); y += 12)
        for (int x = 0; x < size.width(); x += 12) {
            // bounded(60) leaves out 60, so the shade runs from 90 to 149, green lies 20 above it
            // and blue runs from 90 to 129. These muted colours leave the test's bright yellow
            // ellipse clearly different.
            const int shade = 90 + int(random.bounded(60));
            painter.fillRect(x, y, 12, 12, QColor(shade, shade + 20, 90 + int(random.bounded(40))));
        }
    return image;
}

// Uniting a null rectangle with another gives the other one, so the first matching pixel starts
// the bounds and later ones extend them. The result stays null when no pixel reaches the
// threshold. The default of 128 counts a smoothed edge pixel once it is about half covered.
QRect opaqueBounds(const QImage& image, int threshold = 128)
{
    QRect bounds;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) >= threshold)
                bounds |= QRect(x, y, 1, 1);
    return bounds;
}

// Turns the cut-out's exception into a value that a table can compare. Success gives nullopt and
// drops the image; an exception of another type is not caught here and fails the test.
std::optional<ProcessorError> failureOf(const QImage& image)
{
    try {
        Processor::cutOut(image);
    } catch (const Processor::Failure& failure) {
        return failure.error();
    }
    return std::nullopt;
}

TEST(StickerCutOutTest, AShapeOnAPlainBackgroundIsCutOutToItsExtent)
{
    struct Case {
        const char* name;
        QColor background;
        QSize size;
    };
    for (const Case& c : {Case{"white, as generated stickers are asked for", Qt::white, {400, 300}},
                          Case{"a coloured wall", QColor(40, 90, 200), {300, 400}},
                          Case{"a large photo, found on a smaller copy", Qt::white, {1600, 1200}}}) {
        SCOPED_TRACE(c.name);
        // Scales the drawing by the width: 400 gives 1 and a disc 160 wide, 300 gives 0.75 and
        // 120, 1600 gives 4 and 640. The tolerance grows with it, so the large photo may be off by
        // 32 pixels, which leaves room for edges found on a smaller copy.
        const double s = c.size.width() / 400.0;
        const QImage photo = picture(c.size, c.background, [&](QPainter& p) {
            p.setBrush(QColor(220, 40, 30));
            p.drawEllipse(QPointF(200 * s, 150 * s), 80 * s, 80 * s);
        });
        const QImage subject = Processor::cutOut(photo);
        EXPECT_NEAR(subject.width(), 160 * s, 8 * s);
        EXPECT_NEAR(subject.height(), 160 * s, 8 * s);
        EXPECT_EQ(qAlpha(subject.pixel(subject.width() / 2, subject.height() / 2)), 255);
        EXPECT_EQ(QColor(subject.pixel(subject.width() / 2, subject.height() / 2)).red(), 220);
        EXPECT_LT(qAlpha(subject.pixel(2, 2)), 20) << "the corner beside the disc is background";
    }
}

TEST(StickerCutOutTest, EverySubjectStaysInTheCutOut)
{
    const QImage photo = picture({500, 300}, Qt::white, [](QPainter& p) {
        p.setBrush(QColor(30, 160, 60));
        p.drawRect(40, 60, 80, 120);
        p.setBrush(QColor(30, 60, 200));
        p.drawEllipse(QPointF(400, 150), 50, 50);
    });
    const QImage subject = Processor::cutOut(photo);
    // The rectangle covers x 40 to 120 and y 60 to 180, the disc x 350 to 450 and y 100 to 200, so
    // together they span 410 by 140. The cut-out's middle is then near x 245 of the photo, between
    // the two shapes.
    EXPECT_NEAR(subject.width(), 450 - 40, 6);
    EXPECT_NEAR(subject.height(), 200 - 60, 6);
    EXPECT_LT(qAlpha(subject.pixel(subject.width() / 2, subject.height() / 2)), 20) << "the gap between them";
}

TEST(StickerCutOutTest, APhotoWithABusyBackgroundKeepsItsMiddle)
{
    QImage photo = busyBackground({480, 480});
    {
        QPainter p(&photo);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(250, 230, 20));
        p.drawEllipse(QPointF(240, 240), 130, 150);
    }
    const QImage subject = Processor::cutOut(photo);
    // The ellipse is 260 wide. The bounds are loose, 200 to 440, because a busy background gives
    // no exact edge; they only rule out keeping the whole photo or losing most of the subject.
    EXPECT_LT(subject.width(), 480 - 40);
    EXPECT_GT(subject.width(), 200);
    EXPECT_EQ(qAlpha(subject.pixel(subject.width() / 2, subject.height() / 2)), 255);
    EXPECT_LT(qAlpha(subject.pixel(1, 1)), 20);
}

TEST(StickerCutOutTest, AnAlreadyTransparentBackgroundIsBackground)
{
    const QImage photo = picture({300, 300}, Qt::transparent, [](QPainter& p) {
        p.setBrush(QColor(90, 20, 120));
        p.drawRect(100, 80, 60, 140);
    });
    const QImage subject = Processor::cutOut(photo);
    EXPECT_NEAR(subject.width(), 60, 4);
    EXPECT_NEAR(subject.height(), 140, 4);
}

TEST(StickerCutOutTest, NothingToCutOutIsNoSubject)
{
    QImage speckled = picture({200, 200}, QColor(128, 128, 128));
    speckled.setPixel(100, 100, qRgb(0, 0, 0)); // one pixel is a speck, not a subject
    const struct {
        const char* name;
        QImage image;
        std::optional<ProcessorError> error;
    } cases[] = {
        {"uniform white", picture({300, 200}, Qt::white), ProcessorError::noSubjectDetected},
        {"uniform dark", picture({64, 64}, QColor(20, 20, 20)), ProcessorError::noSubjectDetected},
        {"fully transparent", picture({100, 100}, Qt::transparent), ProcessorError::noSubjectDetected},
        {"one speck", speckled, ProcessorError::noSubjectDetected},
        {"no picture at all", QImage(), ProcessorError::encodingFailed},
    };
    // A null image is told apart from a picture without a subject: it gives encodingFailed, while
    // the four real pictures give noSubjectDetected.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(failureOf(c.image), c.error);
    }
}

TEST(StickerCutOutTest, RemovingTheBackgroundRunsOffTheCallerAndThrowsItsFailure)
{
    const QImage photo = picture({200, 200}, Qt::white, [](QPainter& p) {
        p.setBrush(Qt::black);
        p.drawRect(50, 50, 100, 100);
    });
    EXPECT_NEAR(testing::await(Processor::removeBackground(photo)).width(), 100, 4);
    // The failure has to come out of the await itself. If the await returns normally, ADD_FAILURE
    // records it, since otherwise the test would pass without having checked anything.
    try {
        testing::await(Processor::removeBackground(picture({50, 50}, Qt::white)));
        ADD_FAILURE() << "a uniform picture has no subject";
    } catch (const Processor::Failure& failure) {
        EXPECT_EQ(failure.error(), ProcessorError::noSubjectDetected);
    }
}

TEST(StickerCanvasTest, AnyPictureIsFittedIntoTheCentredBox)
{
    // The box is 92 % of the canvas: 512 × 0.92 = 471.04, with a margin of 20.48 on each side. The
    // longer side fills it, so 2000 × 1000 becomes 471.04 × 235.52 and starts at y = (512 −
    // 235.52) / 2 = 138.24.
    const struct {
        QSize size;
        QRectF drawn; // where the picture lands on the 512 canvas
    } cases[] = {
        {{300, 200}, {20.48, 99.013, 471.04, 314.027}},
        {{200, 300}, {99.013, 20.48, 314.027, 471.04}},
        {{40, 40}, {20.48, 20.48, 471.04, 471.04}}, // small pictures are enlarged
        {{2000, 1000}, {20.48, 138.24, 471.04, 235.52}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.size.width()) + "x" + ::testing::PrintToString(c.size.height()));
        const QImage canvas = Processor::fitToCanvas(picture(c.size, Qt::red));
        EXPECT_EQ(canvas.size(), QSize(512, 512));
        EXPECT_TRUE(canvas.hasAlphaChannel());
        const QRect opaque = opaqueBounds(canvas);
        EXPECT_NEAR(opaque.left(), c.drawn.left(), 1.0);
        EXPECT_NEAR(opaque.top(), c.drawn.top(), 1.0);
        // QRect::right() and bottom() name the last pixel inside, while QRectF gives the edge
        // itself, hence the added one.
        EXPECT_NEAR(opaque.right() + 1, c.drawn.right(), 1.0);
        EXPECT_NEAR(opaque.bottom() + 1, c.drawn.bottom(), 1.0);
        EXPECT_EQ(qAlpha(canvas.pixel(0, 0)), 0);
    }
}

TEST(StickerCutOutTest, WithoutItsModuleTheCutOutSaysItIsNotAvailableAndFittingStillWorks)
{
    const QImage photo = picture({2000, 1000}, Qt::white, [](QPainter& p) {
        p.setBrush(Qt::black);
        p.drawRect(500, 250, 1000, 500);
    });
    // The photo has a clear subject, so the error checked below can only come from the missing
    // module and not from the picture.
    testing::ProgramModulesMissing missing;
    EXPECT_EQ(failureOf(photo), ProcessorError::unavailable);
    try {
        testing::await(Processor::removeBackground(photo));
        ADD_FAILURE() << "no cut-out without its module";
    } catch (const Processor::Failure& failure) {
        EXPECT_EQ(failure.error(), ProcessorError::unavailable);
    }
    // The painter shrinks the picture instead: the same box.
    const QRect opaque = opaqueBounds(Processor::fitToCanvas(picture({2000, 1000}, Qt::red)));
    // The expected right and bottom edges are 20.48 + 471.04 = 491.52 and 138.24 + 235.52 =
    // 373.76, the same as for this size in the canvas test.
    EXPECT_NEAR(opaque.left(), 20.48, 1.0);
    EXPECT_NEAR(opaque.top(), 138.24, 1.0);
    EXPECT_NEAR(opaque.right() + 1, 491.52, 1.0);
    EXPECT_NEAR(opaque.bottom() + 1, 373.76, 1.0);
}

TEST(StickerCanvasTest, APictureIsTurnedUprightByItsOrientationTag)
{
    const QImage wide = picture({40, 20}, Qt::blue);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    // JPEG keeps the rotation as a tag, so the stored pixels remain 40 × 20. Only a reader that
    // applies the tag arrives at 20 × 40.
    writer.setTransformation(QImageIOHandler::TransformationRotate90);
    ASSERT_TRUE(writer.write(wide));
    EXPECT_EQ(Processor::normalizedOrientation(bytes).size(), QSize(20, 40));
    // Bytes that cannot be decoded give a null image here and no exception.
    EXPECT_TRUE(Processor::normalizedOrientation("not a picture").isNull());
}

} // namespace
} // namespace wyvra
