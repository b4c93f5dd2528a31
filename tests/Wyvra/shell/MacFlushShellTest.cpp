// The sidebar shell: the column's width rules, resizing by dragging, hiding and showing, and the
// update control in the header row or the window's corner.
#include "Wyvra/shell/MacFlushShell.h"
#include "Wyvra/shell/ShellIconButton.h"
#include "Wyvra/shell/SidebarUpdateControl.h"
#include "tests/support/EventLoopWait.h"

#include <QApplication>
#include <QMouseEvent>

#include <gtest/gtest.h>

#include <memory>

using namespace Qt::StringLiterals;

namespace wyvra::testing {

namespace {

// Shows a shell 1000 by 700 with two empty widgets. The widths in the tests follow from that size:
// 15 % is 150 and is raised to 200, and 40 % gives a maximum of 400.
class ShellFixtureView : public ::testing::Test {
protected:
    ShellFixtureView()
    {
        shell = std::make_unique<MacFlushShell>(new QWidget, new QWidget);
        shell->resize(1000, 700);
        shell->show();
    }

    int columnWidth() const { return shell->column()->width(); }

    // A press, moves and a release on the resize handle, through its own events.
    void dragHandle(const QList<int>& moves)
    {
        QWidget* handle = shell->resizeHandle();
        const QPointF start(6, 100);
        // Positions are in the handle's own coordinates and are mapped to the screen at each
        // event. That gives true distances because the handle stays where it is until the drag
        // ends.
        const auto send = [&](QEvent::Type type, QPointF at, Qt::MouseButtons buttons) {
            QMouseEvent event(type, at, handle->mapToGlobal(at), Qt::LeftButton, buttons, Qt::NoModifier);
            QApplication::sendEvent(handle, &event);
        };
        send(QEvent::MouseButtonPress, start, Qt::LeftButton);
        // Each move is measured from the press and not from the move before, so {40, 900} means 40
        // and then 900 pixels from the start, not 940.
        for (int dx : moves)
            send(QEvent::MouseMove, start + QPointF(dx, 0), Qt::LeftButton);
        // On a release the button is no longer among the pressed ones, hence NoButton. With an
        // empty list the release falls on the starting point.
        send(QEvent::MouseButtonRelease, start + QPointF(moves.isEmpty() ? 0 : moves.last(), 0), Qt::NoButton);
    }

    // The geometry is settled only after the animation. A timeout here fails the test but returns
    // just from this helper, so the checks after it still run.
    void finishAnimation() { ASSERT_TRUE(waitUntil([&] { return !shell->isAnimating(); })); }

    std::unique_ptr<MacFlushShell> shell;
};

} // namespace

TEST(MacFlushShellWidth, TheColumnKeepsBetweenFifteenAndFortyPercentAndNeverBelow200)
{
    const struct {
        double window;
        double chosen;
        double minimum;
        double maximum;
        double shown;
    } cases[] = {
        {1000, 0, 200, 400, 200},  // 15 % is 150: raised to the minimum
        {2000, 0, 300, 800, 300},
        {400, 0, 200, 200, 200},   // 40 % is 160: below the minimum, which wins
        {400, 350, 200, 200, 200},
        {700, 350, 200, 280, 280}, // the chosen width is held back by 40 %
        {1000, 350, 200, 400, 350},
        {1000, 120, 200, 400, 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.window << " wide, " << c.chosen << " chosen");
        // A chosen width of 0 means that none was chosen, and the minimum is shown. At 700 wide,
        // 15 % is 105 and is raised to 200, while 40 % is 280, so a choice of 350 is shown as 280.
        const auto limits = MacFlushShell::widthLimits(c.window);
        EXPECT_DOUBLE_EQ(limits.minimum, c.minimum);
        EXPECT_DOUBLE_EQ(limits.maximum, c.maximum);
        EXPECT_DOUBLE_EQ(MacFlushShell::shownWidth(c.window, c.chosen), c.shown);
    }
}

TEST_F(ShellFixtureView, TheColumnStartsAtItsDefaultWidthWithTheDetailBesideIt)
{
    EXPECT_EQ(columnWidth(), 200);
    EXPECT_EQ(shell->detail()->geometry(), QRect(200, 0, 800, 700));
    // The handle is 12 wide and ends at the column's edge, so it starts at 200 - 12 = 188 and lies
    // over the column, not over the detail.
    EXPECT_EQ(shell->resizeHandle()->geometry(), QRect(188, 0, 12, 700));
    // The column is 200 wide although nothing is chosen: the default is worked out from the window
    // and not stored as a choice.
    EXPECT_EQ(shell->chosenWidth(), 0);
}

TEST_F(ShellFixtureView, ADragMovesOnlyTheGuideAndTheColumnTakesItsWidthOnRelease)
{
    shell->beginResizeDrag({6, 100});
    // Only the horizontal distance counts: from x 6 to x 86 is 80, so the guide stands at 200 + 80
    // = 280, and the 30 pixels down change nothing.
    shell->moveResizeDrag({6 + 80, 130});
    EXPECT_EQ(shell->dragGuideX(), 280);
    EXPECT_TRUE(shell->dragGuide()->isVisible());
    EXPECT_EQ(shell->dragGuide()->geometry(), QRect(279, 0, 2, 700)); // centred on the edge to be
    EXPECT_EQ(columnWidth(), 200); // the column stays until the drag ends
    shell->endResizeDrag();
    EXPECT_EQ(shell->chosenWidth(), 280);
    // The guide position holds a value only during a drag, so it also tells whether one is under
    // way.
    EXPECT_FALSE(shell->dragGuideX());
    EXPECT_FALSE(shell->dragGuide()->isVisible());
    EXPECT_EQ(columnWidth(), 280);
    EXPECT_EQ(shell->detail()->x(), 280);
}

TEST_F(ShellFixtureView, DraggingPastALimitStopsTheGuideThereAndStoresTheLimit)
{
    const struct {
        QList<int> moves;
        // The drag starts at 200. 900 to the right would give 1100 and is held at 400; 500 to the
        // left is held at 200. In the last row the pointer comes back from beyond the limit to 50,
        // which gives 250, so what was cut off is not carried along.
        double stored;
    } cases[] = {{{40, 900}, 400}, {{-40, -500}, 200}, {{900, 50}, 250}};
    for (const auto& c : cases) {
        // Each row needs a new shell, since the width stored by the row before would be the
        // starting width of the next.
        shell = std::make_unique<MacFlushShell>(new QWidget, new QWidget);
        shell->resize(1000, 700);
        shell->show();
        dragHandle(c.moves);
        EXPECT_EQ(shell->chosenWidth(), c.stored);
        EXPECT_EQ(columnWidth(), int(c.stored));
    }
}

TEST_F(ShellFixtureView, APressThatMovesLessThanTwoPixelsChangesNothing)
{
    dragHandle({1});
    EXPECT_EQ(shell->chosenWidth(), 0);
    EXPECT_EQ(columnWidth(), 200);
    shell->beginResizeDrag({0, 0});
    // One pixel along both axes is about 1.4 in a straight line, still under two, so the axes must
    // not simply be added up.
    shell->moveResizeDrag({1, 1});
    EXPECT_FALSE(shell->dragGuideX());
    shell->moveResizeDrag({2, 0}); // two pixels start the drag
    // The pixels that started the drag count in full: 200 + 2, not 200.
    EXPECT_EQ(shell->dragGuideX(), 202);
    shell->endResizeDrag();
}

TEST_F(ShellFixtureView, ANarrowWindowFixesTheGuideAt200)
{
    shell->resize(400, 700);
    // At 400 wide, 15 % is 60 and 40 % is 160. Both end at 200, so minimum and maximum are equal
    // and no movement can shift the guide.
    shell->beginResizeDrag({0, 0});
    for (double dx : {-100.0, 50.0, 300.0}) {
        shell->moveResizeDrag({dx, 0});
        EXPECT_EQ(shell->dragGuideX(), 200);
    }
    shell->endResizeDrag();
    EXPECT_EQ(columnWidth(), 200);
}

TEST_F(ShellFixtureView, TheChosenWidthComesBackWhenTheWindowIsWidenedAgain)
{
    dragHandle({150}); // 350
    ASSERT_EQ(shell->chosenWidth(), 350);
    // At 700 wide the limit is 280, so the column is narrowed for display only. The chosen 350
    // must survive this, or widening the window would bring back 280.
    shell->resize(700, 700);
    EXPECT_EQ(columnWidth(), 280);
    shell->resize(1000, 700);
    EXPECT_EQ(columnWidth(), 350);
    EXPECT_EQ(shell->chosenWidth(), 350);
}

TEST_F(ShellFixtureView, HidingMovesTheTwoControlsToTheWindowsTopCornersAndShowingBringsThemBack)
{
    auto* toggle = shell->toggleButton();
    auto* control = shell->updateControl();
    EXPECT_EQ(toggle->toolTip(), u"Hide Sidebar"_s);
    EXPECT_EQ(toggle->symbol(), u"sidebar.left"_s);
    EXPECT_EQ(toggle->geometry(), QRect(10, 8, 30, 24));
    // QRect::right() is the last pixel inside the rectangle, one less than x plus width, which is
    // where the 1 comes from: 200 - 10 - 1 = 189.
    EXPECT_EQ(control->geometry().right(), 200 - 10 - 1);

    toggle->click();
    // The state and the tooltip change at the click itself, while the places and the column's
    // visibility are read only after the animation.
    EXPECT_TRUE(shell->isSidebarHidden());
    EXPECT_EQ(toggle->toolTip(), u"Show Sidebar"_s);
    finishAnimation();
    EXPECT_FALSE(shell->column()->isVisible());
    EXPECT_EQ(shell->detail()->geometry(), QRect(0, 0, 1000, 700));
    EXPECT_EQ(toggle->geometry(), QRect(10, 8, 30, 24));
    // With the column gone, the control keeps its margin of 10 from the window's right edge
    // instead of from the column's.
    EXPECT_EQ(control->geometry(), QRect(1000 - 10 - control->width(), 8, control->width(), control->height()));
    EXPECT_TRUE(control->isVisible());
    // The tooltip may sit on the control or on the widget it currently shows, so the second is
    // asked only when the first is empty.
    EXPECT_EQ(control->toolTip().isEmpty() ? control->current()->toolTip() : control->toolTip(), u"Check for Updates"_s);

    toggle->click();
    EXPECT_FALSE(shell->isSidebarHidden());
    finishAnimation();
    EXPECT_TRUE(shell->column()->isVisible());
    EXPECT_EQ(columnWidth(), 200);
    EXPECT_EQ(shell->detail()->x(), 200);
    EXPECT_EQ(control->geometry().right(), 200 - 10 - 1);
    EXPECT_EQ(toggle->toolTip(), u"Hide Sidebar"_s);
}

TEST_F(ShellFixtureView, ThePointerOverTheHandleLightsItsEdge)
{
    QWidget* handle = shell->resizeHandle();
    // The events are made by hand and sent straight to the handle, so the result does not depend
    // on where the real pointer is.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), handle->mapToGlobal(QPointF(5, 5)));
    QApplication::sendEvent(handle, &enter);
    EXPECT_TRUE(shell->resizeHover());
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(handle, &leave);
    EXPECT_FALSE(shell->resizeHover());
}

TEST_F(ShellFixtureView, TheToggleShowsItsHoverAndForgetsItWhenHidden)
{
    auto* toggle = shell->toggleButton();
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), toggle->mapToGlobal(QPointF(5, 5)));
    QApplication::sendEvent(toggle, &enter);
    EXPECT_TRUE(toggle->isHovered());
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(toggle, &leave);
    EXPECT_FALSE(toggle->isHovered());

    // The pointer enters once more and the button is then hidden, so hiding alone has to clear the
    // hover.
    QApplication::sendEvent(toggle, &enter);
    toggle->hide(); // no leave comes for a hidden button
    EXPECT_FALSE(toggle->isHovered());
}

} // namespace wyvra::testing
