/*
 * Drives FixPopoverWindow as a user would, with key presses sent straight to the widget, and
 * checks the row it marks, the suggestion it reports and whether it is still visible. A choice
 * reaches the test through the callback given to the constructor.
 */
#include "Wyvra_Assistant/FloatingPanels.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QPushButton>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace wyvra::assistant;

namespace {

// sendEvent delivers at once and does not take ownership, so the event can live on the stack. The
// result can be checked on the next line without an event loop.
void press(QWidget& widget, int key)
{
    QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier);
    QCoreApplication::sendEvent(&widget, &event);
}

TEST(FixPopoverWindowTest, ArrowsEnterAndEscapeWorkItsRows)
{
    // Declared before the popover because the callback holds a reference to it and must not
    // outlive it.
    QStringList chosen;
    FixPopoverWindow popover({u"dog"_s, u"dig"_s, u"ago"_s}, QRect(100, 100, 30, 18), [&](const QString& fix) { chosen << fix; });
    popover.showInFront();
    press(popover, Qt::Key_Down);
    press(popover, Qt::Key_Down);
    press(popover, Qt::Key_Down);
    press(popover, Qt::Key_Down);   // stays on the last row
    press(popover, Qt::Key_Up);
    // The last of three rows is 2, so one step up gives 1, and Return then reports "dig".
    EXPECT_EQ(popover.currentRow(), 1);
    press(popover, Qt::Key_Return);
    EXPECT_EQ(chosen, QStringList{u"dig"_s});
    EXPECT_FALSE(popover.isVisible());

    // The same window is shown again, so closing after a choice must leave it usable. Escape hides
    // it without calling the callback, and the count stays at 1.
    popover.showInFront();
    press(popover, Qt::Key_Escape);
    EXPECT_FALSE(popover.isVisible());
    EXPECT_EQ(chosen.size(), 1);
}

TEST(FixPopoverWindowTest, RowsAreTheFirstFiveAndTheWidthAtLeast190)
{
    const QStringList seven{u"a"_s, u"b"_s, u"c"_s, u"d"_s, u"e"_s, u"f"_s, u"g"_s};
    FixPopoverWindow popover(seven, QRect(100, 100, 30, 18), {});
    EXPECT_EQ(popover.suggestions(), seven.mid(0, 5));
    int rows = 0;
    // Rows are told apart by their "row" property. A button without it yields an invalid QVariant,
    // which reads as false and is not counted.
    for (auto* button : popover.findChildren<QPushButton*>())
        rows += button->property("row").toBool() ? 1 : 0;
    EXPECT_EQ(rows, 5);
    EXPECT_GE(popover.width(), 190);
    FixPopoverWindow wide({QString(120, u'w')}, QRect(100, 100, 30, 18), {});
    EXPECT_GT(wide.width(), 190);
    FixPopoverWindow empty({}, QRect(100, 100, 30, 18), {});
    EXPECT_TRUE(empty.suggestions().isEmpty());
}

} // namespace
