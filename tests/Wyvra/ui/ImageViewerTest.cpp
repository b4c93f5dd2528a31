/*
 * Sends synthetic mouse, wheel and key events to an image viewer and compares the gesture calls
 * they end in with a table, then checks where the picture is placed. A recording subclass
 * overrides the gesture hooks to append one line of text per call, and its public fields supply
 * the zoom state, scale and offset. Each table row gets a new viewer, so no recorded call carries
 * over to the next row.
 */
#include "Wyvra/ui/ImageViewer.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

using namespace Qt::StringLiterals;

namespace wyvra::ui {
namespace {

// Records which gesture the input became.
class RecordingViewer final : public ImageViewer {
public:
    // A QImage built from a size alone has uninitialised pixels, so it is filled before anything
    // can draw it.
    explicit RecordingViewer(QWidget* parent = nullptr) : ImageViewer(parent) { m_image.fill(Qt::red); }

    void pinchChanged(double m) override { calls.append(u"pinch %1"_s.arg(m)); }
    // Three fixed decimals let a computed power be compared as text: 1.0015 to the power 120 is
    // recorded as 1.197.
    void endPinch(double m) override { calls.append(u"end pinch %1"_s.arg(m, 0, 'f', 3)); }
    void dragChanged(QPointF t) override { calls.append(u"drag %1,%2"_s.arg(t.x()).arg(t.y())); }
    void endDrag(QPointF t) override { calls.append(u"end drag %1,%2"_s.arg(t.x()).arg(t.y())); }
    void toggleZoom() override { calls.append(u"toggle"_s); }
    void dismiss() override { calls.append(u"dismiss"_s); }
    bool isZoomed() const override { return zoomed; }
    void swipe(QPointF t) override { calls.append(u"swipe %1,%2"_s.arg(t.x()).arg(t.y())); }
    bool step(int delta) override
    {
        calls.append(u"step %1"_s.arg(delta));
        return paged;
    }

    using ImageViewer::imageRect;
    QStringList calls;
    bool zoomed = false;
    bool paged = true;
    double scale = 1.0;
    QPointF offset;

protected:
    const QImage* picture() const override { return &m_image; }
    double shownScale() const override { return scale; }
    QPointF shownOffset() const override { return offset; }

private:
    QImage m_image{200, 100, QImage::Format_RGB32};
};

void mouse(QWidget& to, QEvent::Type type, QPointF at)
{
    // A release reports no button still held, because Qt's buttons() describes the state after the
    // event.
    QMouseEvent event(type, at, to.mapToGlobal(at), Qt::LeftButton, type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton,
                      Qt::NoModifier);
    // sendEvent delivers before it returns and takes no ownership, so the event can live on the
    // stack and the recorded calls can be read straight afterwards.
    QCoreApplication::sendEvent(&to, &event);
}

void wheel(QWidget& to, QPoint delta, Qt::KeyboardModifiers modifiers)
{
    // Only the angle delta is set and the pixel delta stays empty. Qt counts angles in eighths of
    // a degree, so 120 is the 15 degrees of a usual wheel notch.
    QWheelEvent event(QPointF(10, 10), QPointF(10, 10), QPoint(), delta, Qt::NoButton, modifiers, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(&to, &event);
}

void key(QWidget& to, int code)
{
    QKeyEvent event(QEvent::KeyPress, code, Qt::NoModifier);
    QCoreApplication::sendEvent(&to, &event);
}

TEST(ImageViewer, InputBecomesTheScreensGestures)
{
    struct Case {
        const char* what;
        bool zoomed;
        std::function<void(QWidget&)> input;
        QStringList calls;
    };
    const Case cases[] = {
        {"ctrl+wheel zooms by a notch", false, [](QWidget& v) { wheel(v, {0, 120}, Qt::ControlModifier); },
         {u"end pinch %1"_s.arg(std::pow(1.0015, 120), 0, 'f', 3)}},
        {"a sideways scroll pages", false, [](QWidget& v) { wheel(v, {-120, 0}, Qt::NoModifier); }, {u"step 1"_s}},
        {"but not while zoomed", true, [](QWidget& v) { wheel(v, {-120, 0}, Qt::NoModifier); }, {}},
        {"a plain wheel does nothing", false, [](QWidget& v) { wheel(v, {0, 120}, Qt::NoModifier); }, {}},
        {"a short move is a click", false,
         [](QWidget& v) {
             // The pointer ends 5 across and 3 down from the press, and neither a drag nor a swipe
             // may come of it.
             mouse(v, QEvent::MouseButtonPress, {50, 50});
             mouse(v, QEvent::MouseMove, {55, 53});
             mouse(v, QEvent::MouseButtonRelease, {55, 53});
         },
         {}},
        {"a drag unzoomed is a swipe", false,
         [](QWidget& v) {
             // The move in between must record nothing. The swipe carries the whole way from press
             // to release: 100 - 200 = -100.
             mouse(v, QEvent::MouseButtonPress, {200, 50});
             mouse(v, QEvent::MouseMove, {120, 50});
             mouse(v, QEvent::MouseButtonRelease, {100, 50});
         },
         {u"swipe -100,0"_s}},
        {"a drag zoomed pans", true,
         [](QWidget& v) {
             // Both calls carry the distance from the press, not from the previous event: 70 - 50
             // = 20, then 80 - 50 = 30 and 60 - 50 = 10.
             mouse(v, QEvent::MouseButtonPress, {50, 50});
             mouse(v, QEvent::MouseMove, {70, 50});
             mouse(v, QEvent::MouseButtonRelease, {80, 60});
         },
         {u"drag 20,0"_s, u"end drag 30,10"_s}},
        {"a double-click toggles the zoom", false, [](QWidget& v) { mouse(v, QEvent::MouseButtonDblClick, {5, 5}); },
         {u"toggle"_s}},
        {"arrows page", true,
         [](QWidget& v) {
             // Zoomed on purpose: the arrow keys still page there, unlike the sideways scroll
             // above.
             key(v, Qt::Key_Left);
             key(v, Qt::Key_Right);
         },
         {u"step -1"_s, u"step 1"_s}},
        {"escape dismisses", false, [](QWidget& v) { key(v, Qt::Key_Escape); }, {u"dismiss"_s}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RecordingViewer viewer;
        viewer.resize(400, 300);
        viewer.zoomed = c.zoomed;
        c.input(viewer);
        EXPECT_EQ(viewer.calls, c.calls);
    }
}

TEST(ImageViewer, CoversItsWindowFitsThePictureAndFollowsTheWindowsSize)
{
    QWidget window;
    window.resize(640, 480);
    window.show();
    // On the heap because it is to delete itself on close; otherwise the window, as its parent,
    // deletes it.
    auto* viewer = new RecordingViewer(&window);
    ImageViewer::cover(viewer, &window);
    EXPECT_EQ(viewer->geometry(), window.rect());
    EXPECT_TRUE(viewer->testAttribute(Qt::WA_DeleteOnClose));
    // The 200x100 picture grows by the smaller of 640/200 = 3.2 and 480/100 = 4.8, giving 640x320
    // with (480 - 320) / 2 = 80 above it.
    EXPECT_EQ(viewer->imageRect(), QRectF(0, 80, 640, 320)) << "fitted and centred";
    viewer->scale = 2;
    viewer->offset = QPointF(10, -5);
    // Scaling keeps the centre and the offset is added unscaled: (640 - 1280) / 2 + 10 = -310 and
    // (480 - 640) / 2 - 5 = -85.
    EXPECT_EQ(viewer->imageRect(), QRectF(-310, -85, 1280, 640));
    // No event loop runs before the check, so the viewer has to follow the resize at once.
    window.resize(800, 600);
    EXPECT_EQ(viewer->size(), QSize(800, 600));
}

} // namespace
} // namespace wyvra::ui
