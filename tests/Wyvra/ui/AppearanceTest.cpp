#include "Wyvra/ui/Appearance.h"
#include "Wyvra/ui/ColorScheme.h"
#include "Wyvra/ui/Contrast.h"
#include "Wyvra/ui/SymbolIcon.h"
#include "Wyvra/ui/SystemColors.h"
#include "tests/support/BusyPool.h"

#include <QApplication>
#include <QImage>
#include <QMenu>
#include <QProxyStyle>
#include <QScrollBar>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <chrono>

using namespace Qt::StringLiterals;

namespace wyvra::ui {
namespace {

// A menu over the window shows where it ends: its edge differs from the window behind it and
// from its own fill, in light and in dark.
TEST(Appearance, MenusHaveAVisibleEdgeInBothSchemes)
{
    for (const Scheme scheme : {Scheme::light, Scheme::dark}) {
        SCOPED_TRACE(scheme == Scheme::dark ? "dark" : "light");
        ColorScheme::shared().force(scheme);
        applyApplicationPalette();
        const auto& colors = SystemColors::current();
        QMenu menu;
        menu.addAction(symbolIcon(u"doc.text"_s), u"New Document"_s);
        menu.addAction(symbolIcon(u"note.text"_s), u"New Notebook"_s);
        menu.ensurePolished();
        menu.resize(menu.sizeHint());
        const QImage drawn = menu.grab().toImage();
        const QColor edge = drawn.pixelColor(0, drawn.height() / 2);
        const QColor fill = drawn.pixelColor(3, 1);
        EXPECT_GE(contrastRatio(edge, colors.groupedBackground), 1.5) << edge.name().toStdString();
        EXPECT_GE(contrastRatio(edge, fill), 1.2) << edge.name().toStdString() << " on " << fill.name().toStdString();
    }
    ColorScheme::shared().force(std::nullopt);
    applyApplicationPalette();
}

QImage drawnBar(QStyle* style, int value, QSize size, const QColor& behind, int maximum = 5000)
{
    QScrollBar bar(Qt::Vertical);
    if (style)
        bar.setStyle(style);
    bar.setRange(0, maximum);
    bar.setPageStep(640);
    bar.setValue(value);
    bar.resize(size);
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(behind);
    bar.render(&image, {}, {}, QWidget::DrawChildren);
    return image;
}

// A tall scroll bar is drawn a band of rows at a time (its fills span its height, which the raster
// engine would hand to the global thread pool and wait for): the desktop style's own pixels.
TEST(Appearance, ScrollBarsDrawTheDesktopStylesPixelsInBandsWithoutThePool)
{
    for (const Scheme scheme : {Scheme::light, Scheme::dark}) {
        ColorScheme::shared().force(scheme);
        applyApplicationPalette();
        auto* ours = qobject_cast<QProxyStyle*>(QApplication::style());
        ASSERT_NE(ours, nullptr);
        const QColor behind = SystemColors::current().groupedBackground;
        for (const auto& [value, size] : {std::pair{0, QSize(14, 640)}, {2300, QSize(14, 901)}, {5000, QSize(16, 333)},
                                          {700, QSize(14, 20)}, {4000, QSize(15, 95)}}) {
            SCOPED_TRACE(::testing::Message() << (scheme == Scheme::dark ? "dark" : "light") << " at " << value << ", "
                                              << size.height() << " rows");
            EXPECT_EQ(drawnBar(nullptr, value, size, behind), drawnBar(ours->baseStyle(), value, size, behind));
        }
        // A bar drawn again with the same look is drawn from the bands kept: a range that grows by a
        // line leaves a long transcript's slider in place, other values move it or reach an end.
        for (const auto& [value, maximum] : {std::pair{600000, 600000}, {600000, 600020}, {600020, 600020}, {600000, 600020},
                                             {599000, 600040}, {300000, 600040}, {0, 600040}, {0, 600040}}) {
            SCOPED_TRACE(::testing::Message() << value << " of " << maximum);
            EXPECT_EQ(drawnBar(nullptr, value, QSize(14, 640), behind, maximum),
                      drawnBar(ours->baseStyle(), value, QSize(14, 640), behind, maximum));
        }
    }

    testing::BusyPool busy; // freed after a while in any case, so a paint that waits on it ends too
    drawnBar(nullptr, 2300, QSize(14, 903), Qt::white); // a look not kept yet
    const bool drawnBeforeRelease = !busy.releasedByLimit();
    busy.release();
    EXPECT_TRUE(drawnBeforeRelease);
    ColorScheme::shared().force(std::nullopt);
    applyApplicationPalette();
}

} // namespace
} // namespace wyvra::ui
