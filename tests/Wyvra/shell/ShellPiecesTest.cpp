#include "Wyvra/auth/ProviderMarks.h"
#include "Wyvra/ui/BarButton.h"
#include "Wyvra/shell/MacWindowSceneReader.h"
#include "Wyvra/shell/RootWindow.h"
#include "Wyvra/ui/SheetFrame.h"
#include "Wyvra/shell/SplashView.h"

#include <QFontMetrics>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QPainter>
#include <QPointer>
#include <QElapsedTimer>
#include <QThread>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include <limits>
#include <optional>

using namespace Qt::StringLiterals;

namespace wyvra {
namespace {

TEST(BarButtonTest, APressInThePaddingBesideTheTitleRunsTheAction)
{
    int runs = 0;
    BarButton button(u"Done"_s, [&] { ++runs; });
    button.resize(button.sizeHint());
    button.show();
    const QFontMetrics metrics(button.font());
    EXPECT_EQ(button.width(), metrics.horizontalAdvance(u"Done"_s) + 2 * BarButton::paddingH);
    EXPECT_EQ(button.height(), metrics.height() + 2 * BarButton::paddingV);
    QTest::mouseClick(&button, Qt::LeftButton, {}, QPoint(BarButton::paddingH - 5, button.height() / 2));
    QTest::mouseClick(&button, Qt::LeftButton, {}, QPoint(button.width() / 2, 2));
    EXPECT_EQ(runs, 2);
}

TEST(SheetFrameTest, SmallAndLargeSheetsHaveTheirMinimumAndIdealSizes)
{
    EXPECT_EQ(sheetFrame(false).minimum, QSize(420, 320));
    EXPECT_EQ(sheetFrame(false).ideal, QSize(480, 380));
    EXPECT_EQ(sheetFrame(true).minimum, QSize(720, 560));
    EXPECT_EQ(sheetFrame(true).ideal, QSize(900, 720));

    QWidget window;
    window.show();
    auto* content = new QWidget;
    auto* sheet = Sheet::present(&window, content, true);
    sheet->fitToScreen(QRect(0, 0, 1920, 1050)); // a screen with room for the whole frame
    EXPECT_EQ(sheet->minimumSize(), QSize(720, 560));
    EXPECT_EQ(sheet->size(), QSize(900, 720));
    QPointer<Sheet> alive = sheet;
    Sheet::dismiss(content);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(alive.isNull());
}

// Desktops tile windows side by side: the main window can be made as small as half of a
// 1366 × 768 screen, and its minimum with the title bar never passes the screen's free area.
TEST(WindowSceneReader, TheMainWindowsMinimumSizeTilesOnHalfASmallScreen)
{
    struct Case {
        QSize available;
        QSize minimum;
    };
    const Case cases[] = {{{2560, 1400}, {640, 520}}, {{1366, 738}, {640, 520}}, {{1093, 590}, {640, 520}},
                          {{800, 560}, {640, 520}},   {{800, 500}, {640, 460}},   {{800, 470}, {640, 430}},
                          {{600, 480}, {592, 440}}};
    for (const Case& c : cases)
        EXPECT_EQ(MacWindowSceneReader::mainWindowMinimumSize(c.available), c.minimum)
            << c.available.width() << "x" << c.available.height();
    EXPECT_LE(MacWindowSceneReader::mainWindowMinimumSize({1366, 738}).width(), 1366 / 2);
}

// The main window as it first opens, frame and title bar and all, stays on a short screen (1600 × 1000 at
// scale 2, 1600 × 940 with a panel) as well as on common ones.
TEST(WindowSceneReader, TheMainWindowOpensWithItsTitleBarOnTheScreen)
{
    for (const QSize available : {QSize(800, 470), QSize(800, 500), QSize(1280, 680), QSize(1920, 1080)}) {
        SCOPED_TRACE(::testing::Message() << available.width() << "x" << available.height());
        const QSize opens = RootWindow::initialSize(available);
        EXPECT_LE(opens.height() + RootWindow::titleBarAllowance, available.height());
        EXPECT_LE(opens.width() + RootWindow::frameSidesAllowance, available.width());
        const QSize minimum = MacWindowSceneReader::mainWindowMinimumSize(available);
        EXPECT_LE(minimum.height() + RootWindow::titleBarAllowance, available.height());
        EXPECT_LE(minimum.width() + RootWindow::frameSidesAllowance, available.width());
    }
}

TEST(WindowSceneReader, ReportsEachWindowItEntersAndNothingWhenItLeaves)
{
    QList<QWidget*> reported;
    QWidget first;
    QWidget second;
    first.show();
    second.show();
    auto* reader = new MacWindowSceneReader([&](QWidget* window) { reported << window; }, &first);
    reader->show();
    ASSERT_EQ(reported, QList<QWidget*>{&first});

    reader->setParent(nullptr); // taken out: nothing
    EXPECT_EQ(reported.size(), 1);
    // A new closure takes effect at the next entry only.
    QList<QWidget*> later;
    reader->setOnScene([&](QWidget* window) { later << window; });
    EXPECT_TRUE(later.isEmpty());
    reader->setParent(&second);
    reader->show();
    EXPECT_EQ(reported.size(), 1);
    EXPECT_EQ(later, QList<QWidget*>{&second});
}

TEST(ProviderMarksTest, TheGoogleMarkIsSizedByItsWidthAlone)
{
    const auto square = GoogleGIcon::geometry(QSizeF(20, 20));
    EXPECT_DOUBLE_EQ(square.strokeWidth, 5.2);
    EXPECT_NEAR(square.center.x() - square.radius - square.strokeWidth / 2, 0, 1e-9); // outer edge at the left side
    EXPECT_DOUBLE_EQ(square.center.x() + square.radius + square.strokeWidth / 2, 20);
    EXPECT_DOUBLE_EQ(square.bar.right(), 19); // 1 from the right edge
    EXPECT_DOUBLE_EQ(square.bar.center().y(), 10);

    const auto wide = GoogleGIcon::geometry(QSizeF(20, 40));
    EXPECT_DOUBLE_EQ(wide.strokeWidth, square.strokeWidth);
    EXPECT_DOUBLE_EQ(wide.center.y(), 20);
}

TEST(SplashViewTest, TheTimelineRunsFromHiddenToFadedAndFinishesOnce)
{
    int finishes = 0;
    SplashView splash([&] { ++finishes; });
    splash.resize(800, 600);
    splash.showAt(0);
    EXPECT_DOUBLE_EQ(splash.logoOpacity(), 0);
    EXPECT_DOUBLE_EQ(splash.logoScale(), 0.78);
    EXPECT_DOUBLE_EQ(splash.wordmarkOpacity(), 0);
    EXPECT_DOUBLE_EQ(splash.wordmarkOffset(), 16);
    EXPECT_DOUBLE_EQ(splash.rootOpacity(), 1);

    splash.showAt(1000); // the pulse at its height, the fade about to start
    EXPECT_NEAR(splash.pulse() * splash.logoScale(), 1.04, 1e-6);
    EXPECT_DOUBLE_EQ(splash.wordmarkOffset(), 0);
    splash.showAt(1200);
    EXPECT_GT(splash.rootOpacity(), 0);
    EXPECT_LT(splash.rootOpacity(), 1);
    EXPECT_LT(splash.pulse(), 1.04);
    EXPECT_EQ(finishes, 0);
    splash.showAt(1400);
    EXPECT_DOUBLE_EQ(splash.rootOpacity(), 0);
    EXPECT_DOUBLE_EQ(splash.pulse(), 1);
    EXPECT_EQ(finishes, 1);
    splash.showAt(1400);
    EXPECT_EQ(finishes, 1);
}

// A cold start can spend a long while between showing the window and drawing it: the first frame
// on screen is the timeline's first moment, and the whole 1.4 s run after it.
TEST(SplashViewTest, TheTimelineStartsWithTheFirstFrameOnScreen)
{
    QElapsedTimer clock;
    std::optional<qint64> finishedAt;
    SplashView splash([&] { finishedAt = clock.elapsed(); });
    splash.resize(800, 600);
    clock.start();
    splash.show();
    QThread::msleep(1000); // busy with something else before the first frame

    struct FirstPaint final : QObject {
        QElapsedTimer* clock = nullptr;
        std::optional<qint64> at;
        std::optional<qreal> rootOpacity;
        const SplashView* splash = nullptr;
        bool eventFilter(QObject*, QEvent* event) override
        {
            if (event->type() == QEvent::Paint && !at) {
                at = clock->elapsed();
                rootOpacity = splash->rootOpacity();
            }
            return false;
        }
    } firstPaint;
    firstPaint.clock = &clock;
    firstPaint.splash = &splash;
    splash.installEventFilter(&firstPaint);
    ASSERT_TRUE(QTest::qWaitFor([&] { return finishedAt.has_value(); }, 4000));
    ASSERT_TRUE(firstPaint.at.has_value());
    EXPECT_DOUBLE_EQ(*firstPaint.rootOpacity, 1) << "the first frame is not faded";
    EXPECT_GE(*finishedAt - *firstPaint.at, SplashView::durationMs - 50) << "the whole timeline runs on screen";
}

// Counts what reaches a device: fills with a gradient, at full or partial opacity, and images.
class FillRecorder final : public QPaintEngine {
public:
    FillRecorder()
        : QPaintEngine(QPaintEngine::AllFeatures)
    {
    }
    int gradientFills = 0;
    int fadedGradientFills = 0;
    int fadedImages = 0;

    bool begin(QPaintDevice*) override { return true; }
    bool end() override { return true; }
    void updateState(const QPaintEngineState&) override {}
    Type type() const override { return QPaintEngine::User; }
    void drawPath(const QPainterPath&) override { fill(); }
    void drawPolygon(const QPointF*, int, PolygonDrawMode) override { fill(); }
    void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override { image(); }
    void drawImage(const QRectF&, const QImage&, const QRectF&, Qt::ImageConversionFlags) override { image(); }

private:
    void fill()
    {
        if (!painter()->brush().gradient())
            return;
        ++gradientFills;
        fadedGradientFills += painter()->opacity() < 1;
    }
    void image() { fadedImages += painter()->opacity() < 1; }
};

class RecordingDevice final : public QPaintDevice {
public:
    FillRecorder engine;
    QPaintEngine* paintEngine() const override { return const_cast<FillRecorder*>(&engine); }

protected:
    int metric(PaintDeviceMetric metric) const override
    {
        switch (metric) {
        case PdmWidth:
            return 800;
        case PdmHeight:
            return 600;
        case PdmWidthMM:
            return 211;
        case PdmHeightMM:
            return 158;
        case PdmNumColors:
            return std::numeric_limits<int>::max();
        case PdmDepth:
            return 32;
        case PdmDpiX:
        case PdmDpiY:
        case PdmPhysicalDpiX:
        case PdmPhysicalDpiY:
            return 96;
        case PdmDevicePixelRatio:
            return 1;
        case PdmDevicePixelRatioScaled:
            return int(devicePixelRatioFScale());
        }
        return 0;
    }
};

// Qt's raster engine keeps a colour table for every gradient and opacity it fills, up to 60 of
// 12 KB each, for the whole life of the program. The splash fades each element as a layer, so
// that its gradients are only ever filled at full opacity, however many frames the fades have.
TEST(SplashViewTest, FadesAsLayersSoThatItsGradientsAreFilledAtFullOpacityOnly)
{
    SplashView splash({});
    splash.resize(800, 600);
    RecordingDevice device;
    for (int ms = 0; ms < SplashView::durationMs; ms += 20) {
        splash.showAt(ms);
        splash.render(&device);
    }
    EXPECT_GT(device.engine.gradientFills, 0);
    EXPECT_EQ(device.engine.fadedGradientFills, 0);
    EXPECT_GT(device.engine.fadedImages, 0) << "the fading frames were drawn";
}

TEST(SplashViewTest, ASplashRemovedEarlyStillReportsItsEnd)
{
    int finishes = 0;
    {
        SplashView splash([&] { ++finishes; });
        splash.showAt(1300);
    }
    EXPECT_EQ(finishes, 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return finishes == 1; }, 2000));
}

} // namespace
} // namespace wyvra
