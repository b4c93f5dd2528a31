#include "Wyvra/ui/BarButton.h"

#include <QHBoxLayout>
#include <QImage>
#include <QTest>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace wyvra {
namespace {

QImage look(QWidget& button)
{
    return button.grab().toImage();
}

TEST(FocusRing, OnlyFocusReachedFromTheKeyboardIsRinged)
{
    QWidget window;
    auto* row = new QHBoxLayout(&window);
    auto* first = new BarButton(u"Done"_s, [] {}, &window);
    auto* second = new BarButton(u"Cancel"_s, [] {}, &window);
    row->addWidget(first);
    row->addWidget(second);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    // How each looks without the focus.
    window.setFocus(Qt::OtherFocusReason);
    const QImage firstPlain = look(*first);
    const QImage secondPlain = look(*second);

    // A sheet hands its first button the focus as it opens, and a click leaves it on a button.
    first->setFocus(Qt::OtherFocusReason);
    ASSERT_TRUE(first->hasFocus());
    EXPECT_TRUE(look(*first) == firstPlain) << "a ring without keyboard focus";
    QTest::mouseClick(second, Qt::LeftButton);
    ASSERT_TRUE(second->hasFocus());
    EXPECT_TRUE(look(*second) == secondPlain) << "a ring after a click";

    // Tab moves it from the keyboard: now the focused button says so.
    QTest::keyClick(second, Qt::Key_Tab);
    ASSERT_TRUE(first->hasFocus());
    EXPECT_FALSE(look(*first) == firstPlain) << "no ring after Tab";

    // A click after it goes back to the pointer: no ring until the next Tab.
    QTest::mouseClick(second, Qt::LeftButton);
    ASSERT_TRUE(second->hasFocus());
    EXPECT_TRUE(look(*second) == secondPlain) << "a ring after a click that followed a Tab";
    QTest::keyClick(second, Qt::Key_Tab);
    EXPECT_FALSE(look(*first) == firstPlain) << "no ring after the next Tab";
}

} // namespace
} // namespace wyvra
