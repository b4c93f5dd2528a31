#include "Wyvra/ui/PopupPlacement.h"

#include <gtest/gtest.h>

namespace wyvra::ui {
namespace {

TEST(PopupPlacement, APopupStaysInsideItsWindowWhereTheWindowIsLargeEnough)
{
    const QRect screen(0, 0, 1600, 1000);
    const QSize popup(360, 460);
    const struct {
        const char* name;
        QRect window;
        QPoint wanted;
        QPoint placed;
    } cases[] = {
        {"inside already", QRect(100, 100, 1080, 720), QPoint(300, 300), QPoint(300, 300)},
        // Above a button near the top of a window at the top of the screen: over the title bar.
        {"over the window's top", QRect(100, 40, 1080, 720), QPoint(300, -20), QPoint(300, 40)},
        {"past the window's right edge", QRect(100, 100, 1080, 720), QPoint(1000, 200), QPoint(820, 200)},
        {"past the left edge", QRect(100, 100, 1080, 720), QPoint(50, 200), QPoint(100, 200)},
        // A window lower than the popup: the screen holds it instead, vertically only.
        {"a window too low", QRect(100, 500, 1080, 300), QPoint(300, 200), QPoint(300, 200)},
        {"a window too low, off the screen", QRect(100, 700, 1080, 300), QPoint(300, 900), QPoint(300, 540)},
        // Only the part of the window on the screen counts.
        {"a window partly off the screen", QRect(-500, 100, 1080, 720), QPoint(-400, 200), QPoint(0, 200)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(keepInside(c.wanted, popup, popupRoom(popup, c.window, screen)), c.placed) << c.name;
}

} // namespace
} // namespace wyvra::ui
