/*
 * Checks the small parts the assistant's panels are built from: the pill buttons, the choice of a
 * screen and the clamping to it, toasts, window dragging and the shape cut from what a panel
 * paints. Screen layouts are either passed in directly or set as the process-wide source for code
 * that looks them up itself. Mouse and hover input is made up and sent straight to the widget or
 * drag session, so no real pointer is needed.
 */
#include "Wyvra_Assistant/PillButtons.h"
#include "Wyvra_Assistant/SuggestionBubblePanel.h"

#include "tests/support/EventLoopWait.h"

#include <QApplication>
#include <QEnterEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QHBoxLayout>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace wyvra::assistant;

namespace {

QColor accentAt(qreal alpha)
{
    QColor c = wyvraAccent();
    c.setAlphaF(float(alpha));
    return c;
}

// Two screens side by side with a panel along the bottom of each; the pointer on the right one.
ScreenLayout twoScreens(QPoint mouse = {2000, 500})
{
    // The visible area runs from y = 0 to 860 on the left screen and from y = 30 to 1080 on the
    // right one; the clamped positions below come from these numbers. The 0 after the screens is
    // the index of the primary one.
    return {{ScreenInfo{QRect(0, 0, 1440, 900), QRect(0, 0, 1440, 860)},
             ScreenInfo{QRect(1440, 0, 1920, 1080), QRect(1440, 30, 1920, 1050)}},
            0,
            mouse};
}

// Sets the process-wide layout for one scope. The source keeps its own copy of the layout. The
// destructor clears the source and doesn't bring an earlier one back, so two of these must not be
// nested.
struct ScopedLayout {
    explicit ScopedLayout(ScreenLayout layout) { ScreenLayout::setSource([layout] { return layout; }); }
    ~ScopedLayout() { ScreenLayout::setSource({}); }
};

// sendEvent delivers at once and doesn't take ownership, so the events can live on the stack and
// the hover state can be checked right after the call.
void hover(QWidget& widget, bool inside)
{
    if (inside) {
        QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
        QCoreApplication::sendEvent(&widget, &enter);
    } else {
        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(&widget, &leave);
    }
}

TEST(PillButtonTest, ColoursFollowTheStyleAndTheHover)
{
    const QColor accent = wyvraAccent();
    // Hovering a filled button scales each colour channel to 0.82; the other two styles keep the
    // accent and raise its alpha instead.
    const QColor darker = QColor::fromRgbF(accent.redF() * 0.82f, accent.greenF() * 0.82f, accent.blueF() * 0.82f);
    struct Case {
        PillButton::PillStyle style;
        QColor background, hoveredBackground;
        qreal borderWidth;
        QColor border, title;
    };
    const Case cases[] = {
        {PillButton::PillStyle::filled, accent, darker, 0, Qt::transparent, Qt::white},
        {PillButton::PillStyle::outline, Qt::transparent, accentAt(0.14), 1, accentAt(0.55), accent},
        {PillButton::PillStyle::chip, accentAt(0.10), accentAt(0.22), 1, accentAt(0.35), accent},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.style));
        PillButton pill(u"Apply"_s, c.style);
        EXPECT_EQ(pill.focusPolicy(), Qt::NoFocus);
        EXPECT_EQ(pill.background(), c.background);
        EXPECT_EQ(pill.borderWidth(), c.borderWidth);
        // A filled button has no border, so its border colour is left unchecked.
        if (c.borderWidth > 0) {
            EXPECT_EQ(pill.border(), c.border);
        }
        EXPECT_EQ(pill.titleColour(), c.title);
        hover(pill, true);
        EXPECT_TRUE(pill.hovered());
        EXPECT_EQ(pill.background(), c.hoveredBackground);
        hover(pill, false);
        EXPECT_EQ(pill.background(), c.background);
    }
}

TEST(PillButtonTest, DisablingDimsItAndKeepsItsColours)
{
    PillButton pill(u"Copy"_s, PillButton::PillStyle::outline);
    const QColor border = pill.border();
    pill.setEnabled(false);
    EXPECT_DOUBLE_EQ(pill.opacity(), 0.45);
    // Disabling works through the opacity alone, so the colours need no second set for the
    // disabled state.
    EXPECT_EQ(pill.border(), border);
    pill.setEnabled(true);
    EXPECT_DOUBLE_EQ(pill.opacity(), 1.0);
}

TEST(PillButtonTest, SizeIsTheTitlePlusTheStylesMargins)
{
    for (auto [style, extra] : {std::pair{PillButton::PillStyle::chip, QSize(18, 8)},
                                std::pair{PillButton::PillStyle::filled, QSize(28, 11)},
                                std::pair{PillButton::PillStyle::outline, QSize(28, 11)}}) {
        PillButton pill(u"you@example.com"_s, style);
        // The metrics come from the button's own font, since a chip's is 11 pixels and the others'
        // 12. A chip title 90 wide and 14 high would give a hint of 108 × 22.
        const QFontMetrics metrics(pill.font());
        EXPECT_EQ(pill.sizeHint(), QSize(metrics.horizontalAdvance(pill.text()), metrics.height()) + extra);
    }
    PillButton chip(u"x"_s, PillButton::PillStyle::chip);
    PillButton filled(u"x"_s, PillButton::PillStyle::filled);
    EXPECT_EQ(chip.font().pixelSize(), 11);
    EXPECT_EQ(filled.font().pixelSize(), 12);
}

TEST(PillButtonTest, ClickRunsTheAction)
{
    int clicks = 0;
    PillButton pill(u"Apply"_s, PillButton::PillStyle::filled, [&] { ++clicks; });
    pill.click();
    EXPECT_EQ(clicks, 1);
}

TEST(ScreenGeometryTest, BestScreenForARectangle)
{
    const ScreenLayout layout = twoScreens({100, 100});
    struct Case {
        const char* what;
        std::optional<QRect> rect;
        int screen; // -1: none
    };
    // The second rectangle spans 1300 to 1500 with its centre near 1400, left of the border at
    // 1440. The third covers 40 × 20 of the left screen and 160 × 200 of the right one.
    const Case cases[] = {
        {"centre on the right screen", QRect(1500, 100, 200, 40), 1},
        {"centre on the left screen, overlapping the right", QRect(1300, 100, 200, 40), 0},
        {"centre below both, more of it on the right", QRect(1400, 880, 200, 400), 1},
        {"touches no screen: the pointer's", QRect(5000, 5000, 10, 10), 0},
        {"no rectangle: the pointer's", std::nullopt, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto found = bestScreen(layout, c.rect);
        ASSERT_TRUE(found);
        EXPECT_EQ(*found, layout.screens[c.screen]);
    }
    // With no rectangle and the pointer off both screens the primary screen is taken, and with no
    // valid primary the first in the list. Only a layout without screens gives no result.
    ScreenLayout pointerOff = twoScreens({-50, -50});
    pointerOff.primary = 1;
    EXPECT_EQ(bestScreen(pointerOff, std::nullopt), pointerOff.screens[1]);
    pointerOff.primary = -1;
    EXPECT_EQ(bestScreen(pointerOff, std::nullopt), pointerOff.screens[0]);
    EXPECT_FALSE(bestScreen(ScreenLayout{}, QRect(0, 0, 10, 10)));
}

TEST(ScreenGeometryTest, VisibleFrameFallsBackToThePrimaryThenAFixedArea)
{
    const ScreenLayout layout = twoScreens();
    // This rectangle lies above the right screen's visible top at 30 and still matches, so the
    // screen is found by its whole frame and only the answer is the visible part.
    EXPECT_EQ(screenVisibleFrame(layout, QRect(1600, 10, 10, 10)), layout.screens[1].visible);
    // The pointer is on the right screen here, yet the left one is returned: this fallback goes to
    // the primary screen and ignores the pointer, unlike bestScreen.
    EXPECT_EQ(screenVisibleFrame(layout, QRect(9000, 10, 10, 10)), layout.screens[0].visible);
    EXPECT_EQ(screenVisibleFrame(ScreenLayout{}, QRect(10, 10, 10, 10)), QRect(0, 0, 1440, 900));
}

TEST(ScreenGeometryTest, ClampKeepsSixInside)
{
    const QRect area(0, 30, 1000, 700);
    struct Case {
        QPoint origin;
        QSize size;
        QPoint expected;
    };
    // The area ends at y = 730, so the lowest origin for a height of 50 is 730 - 50 - 6 = 674. For
    // the oversized rectangle the right limit, 1000 - 2000 - 6, is far left of 6; the left and top
    // limits win, so its top-left corner stays in view.
    const Case cases[] = {
        {{100, 100}, {200, 50}, {100, 100}},
        {{-40, 10}, {200, 50}, {6, 36}},
        {{950, 700}, {200, 50}, {1000 - 200 - 6, 730 - 50 - 6}},
        {{500, 500}, {2000, 900}, {6, 36}}, // larger than the area: left and top limits
    };
    for (const Case& c : cases)
        EXPECT_EQ(clampOrigin(c.origin, c.size, area), c.expected) << c.origin.x() << "," << c.origin.y();
}

TEST(ToastPanelTest, OneAtATimeCentredAboveTheBottomOfThePointersScreen)
{
    ScopedLayout screens(twoScreens({2000, 500}));
    ToastPanel::show(u"Copied ✓"_s);
    // Showing another toast may delete this one, and a QPointer then reads as null instead of
    // dangling.
    QPointer<ToastPanel> first = ToastPanel::currentToast();
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->isVisible());
    EXPECT_TRUE(first->testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_TRUE(first->windowFlags().testFlag(Qt::WindowTransparentForInput));
    EXPECT_TRUE(first->windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus));
    const QRect area = twoScreens().screens[1].visible;
    // On the right screen this centres the toast on 1440 + 960 = 2400, with its lower edge at 1080
    // - 40 = 1040.
    EXPECT_EQ(first->x(), area.x() + area.width() / 2 - first->width() / 2);
    EXPECT_EQ(first->y() + first->height(), area.y() + area.height() - 40);

    ToastPanel::show(u"Fixed with Wyvra ✓"_s);
    QPointer<ToastPanel> second = ToastPanel::currentToast();
    ASSERT_TRUE(second);
    EXPECT_NE(first.data(), second.data());
    EXPECT_TRUE(!first || !first->isVisible());
    EXPECT_EQ(second->text(), u"Fixed with Wyvra ✓"_s);
    // The first one's timer changes nothing for its successor.
    ToastPanel::dismissToast(first);
    EXPECT_EQ(ToastPanel::currentToast(), second.data());
    EXPECT_TRUE(second->isVisible());
    // The second goes by itself.
    EXPECT_TRUE(wyvra::testing::waitUntil([] { return ToastPanel::currentToast() == nullptr; }, std::chrono::seconds(6)));
    EXPECT_TRUE(!second || !second->isVisible());
}

TEST(WindowDragSessionTest, TheWindowFollowsTheMouseInsideTheScreenUnderIt)
{
    const ScreenLayout layout = twoScreens();
    QWidget window;
    window.resize(300, 120);
    window.move(100, 100);
    // The mouse went down 50 right of and 10 below the window's corner, and that distance is kept:
    // the mouse at (200, 150) puts the corner at (150, 140).
    const WindowDragSession session(&window, QPoint(150, 110), QPoint(100, 100));
    EXPECT_EQ(session.originFor(QPoint(200, 150), layout), QPoint(150, 140));
    // Past the left edge: 6 inside.
    EXPECT_EQ(session.originFor(QPoint(10, 150), layout), QPoint(6, 140));
    // Past the bottom of the left screen's visible area.
    EXPECT_EQ(session.originFor(QPoint(150, 899), layout), QPoint(100, 860 - 120 - 6));
    // Onto the right screen: kept inside that one's area.
    EXPECT_EQ(session.originFor(QPoint(1600, 10), layout), QPoint(1550, 36));
}

TEST(WindowDragSessionTest, StepsMoveTheWindowUntilTheRelease)
{
    ScopedLayout screens(twoScreens());
    auto* window = new QWidget;
    window->resize(300, 120);
    window->move(100, 100);
    WindowDragSession session(window, QPoint(150, 110), QPoint(100, 100));
    // The local position is meant to disagree with the global one. Only the global one counts:
    // (250, 210) less (50, 10) gives (200, 200).
    const QMouseEvent move(QEvent::MouseMove, QPointF(5, 5), QPointF(250, 210), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    EXPECT_FALSE(session.dragStep(&move));
    EXPECT_EQ(window->pos(), QPoint(200, 200));
    const QMouseEvent release(QEvent::MouseButtonRelease, QPointF(5, 5), QPointF(260, 210), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    // True means the drag is over. A missing event ends it too, so a loop waiting for the release
    // can't run on without input.
    EXPECT_TRUE(session.dragStep(&release));
    EXPECT_TRUE(session.dragStep(nullptr));
    // A window closed during the drag: the moves end quietly.
    delete window;
    // The session must notice that its window is gone before moving it; the step then does nothing
    // and doesn't report a release.
    EXPECT_FALSE(session.dragStep(&move));
}

TEST(DragHandleViewTest, OnlyThePassthroughKeepsItsClicks)
{
    ScopedLayout screens(twoScreens());
    QWidget panel;
    auto* layout = new QHBoxLayout(&panel);
    auto* handle = new DragHandleView;
    auto* row = new QHBoxLayout(handle);
    auto* title = new QLabel(u"Wyvra suggests"_s);
    int dismissed = 0;
    auto* close = new QPushButton(u"✕"_s);
    QObject::connect(close, &QPushButton::clicked, [&] { ++dismissed; });
    row->addWidget(title);
    row->addWidget(close);
    layout->addWidget(handle);
    handle->setPassthrough(close);
    panel.resize(300, 60);
    panel.move(200, 200);
    panel.show();
    // The layouts have to place the label and the button before their geometry is read below.
    QCoreApplication::processEvents();

    // The handle doesn't offer the label as a target, so a press on the title reaches the handle
    // and can start a drag.
    EXPECT_EQ(handle->childAt(title->geometry().center()), nullptr);
    EXPECT_EQ(handle->childAt(close->geometry().center()), close);

    const QPoint press = handle->mapToGlobal(title->geometry().center());
    QMouseEvent down(QEvent::MouseButtonPress, title->geometry().center(), press, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(handle, &down);
    EXPECT_TRUE(handle->isDragging());
    QMouseEvent drag(QEvent::MouseMove, QPointF(), press + QPoint(40, 30), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(handle, &drag);
    // The whole window moves by the mouse's (40, 30), from (200, 200), and not the handle inside
    // it.
    EXPECT_EQ(panel.pos(), QPoint(240, 230));
    QMouseEvent up(QEvent::MouseButtonRelease, QPointF(), press + QPoint(40, 30), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(handle, &up);
    EXPECT_FALSE(handle->isDragging());

    close->click();
    EXPECT_EQ(dismissed, 1);
}

} // namespace

// Without a compositor only what a panel paints at least half opaque is shown: round corners and
// the faint fill of an underline would otherwise come out black over the program below.
TEST(FloatingPanelShapeTest, OnlyWhatIsPaintedHalfOpaqueIsKept)
{
    ToastPanel toast(u"Applied with Wyvra ✓"_s);
    // The toast is never shown, so it has to be sized by hand before its middle means anything.
    toast.adjustSize();
    auto bubble = SuggestionBubblePanel::make(u"Dear team"_s, QRect(100, 100, 300, 24), std::nullopt);
    bubble->setSuggestion(u"Dear team, thanks."_s);
    auto underline = desktopPanels().makeUnderline(TextRange{0, 4});
    underline->setFrame(QRect(100, 100, 60, 20));
    QWidget* underlineWindow = nullptr;
    // The factory's underline isn't handed out as a widget, so its window is looked up by title
    // and frame together; the title alone could match another underline.
    for (QWidget* window : QApplication::topLevelWidgets())
        if (window->windowTitle() == u"Wyvra underline"_s && window->geometry() == QRect(100, 100, 60, 20))
            underlineWindow = window;
    ASSERT_TRUE(underlineWindow);
    const struct {
        const char* what;
        QWidget* panel;
        QPoint point;
        bool kept;
    } cases[] = {
        {"the toast's corner", &toast, {0, 0}, false},
        {"the toast's middle", &toast, {toast.width() / 2, toast.height() / 2}, true},
        {"the bubble's corner", bubble.get(), {bubble->width() - 1, bubble->height() - 1}, false},
        {"the bubble's middle", bubble.get(), {bubble->width() / 2, bubble->height() / 2}, true},
        {"the underline's faint fill", underlineWindow, {30, 8}, false},
        {"the underline's line", underlineWindow, {30, 19}, true},
    };
    for (const auto& c : cases) {
        const QRegion shape(FloatingPanel::opaqueShape(c.panel));
        EXPECT_EQ(shape.contains(c.point), c.kept) << c.what;
    }
    // A panel cut to an earlier, smaller shape is measured whole again.
    bubble->setMask(QRegion(0, 0, 10, 10));
    EXPECT_TRUE(QRegion(FloatingPanel::opaqueShape(bubble.get())).contains(QPoint(bubble->width() / 2, bubble->height() / 2)));
}
