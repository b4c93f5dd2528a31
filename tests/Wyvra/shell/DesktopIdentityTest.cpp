/*
 * Applies the desktop identity to the running application, then checks the desktop file name and
 * the icon that a newly made window picks up.
 */
#include "Wyvra/shell/DesktopIdentity.h"

#include <QApplication>
#include <QImage>
#include <QWidget>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace wyvra {
namespace {

TEST(DesktopIdentity, WindowsCarryWyvrasOwnIconAndTheDesktopEntrysName)
{
    // Both values belong to the whole application, so they are kept here and put back at the end
    // for tests that run later in the process.
    const QString previousName = QGuiApplication::desktopFileName();
    const QIcon previousIcon = QApplication::windowIcon();
    DesktopIdentity::apply();
    EXPECT_EQ(QGuiApplication::desktopFileName(), u"wyvra"_s);

    QWidget window;
    const QIcon icon = window.windowIcon();
    ASSERT_FALSE(icon.isNull());
    EXPECT_TRUE(icon.availableSizes().contains(QSize(48, 48)));
    // The mark's violet face, not a generic icon: a point on its left edge.
    const QImage drawn = icon.pixmap(QSize(64, 64), 1.0).toImage();
    // The ratio of 1.0 keeps image pixels equal to icon pixels, so this is 8 in from the left and
    // halfway down the 64.
    const QColor face = drawn.pixelColor(8, 32);
    EXPECT_EQ(face.alpha(), 255);
    EXPECT_GT(face.blue(), face.green() + 60);
    EXPECT_GT(face.blue(), face.red() + 30);

    QGuiApplication::setDesktopFileName(previousName);
    QApplication::setWindowIcon(previousIcon);
}

} // namespace
} // namespace wyvra
