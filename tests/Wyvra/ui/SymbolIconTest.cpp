/*
 * Tests how symbols are drawn and coloured, and the colour rules behind them. Symbols are rendered
 * to pixmaps and inkOf counts their solid pixels and compares the colours, at single and double
 * scale and in both schemes. The remaining tests cover the contrast measure, the correction of
 * faint colours and the change signal of the colour scheme. The scheme and the application palette
 * are shared by the process, so a test that forces them gives them back at its end.
 */
#include "Wyvra/ui/Appearance.h"
#include "Wyvra/ui/ColorScheme.h"
#include "Wyvra/ui/Contrast.h"
#include "Wyvra/ui/SystemColors.h"
#include "Wyvra/ui/SymbolIcon.h"

#include <QApplication>
#include <QImage>
#include <QPalette>
#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace wyvra::ui {
namespace {

// The share of pixels the symbol covers and whether every covered pixel has the asked colour.
struct Ink {
    double coverage = 0;
    // Stays true for a pixmap without any covered pixel, so it says nothing about whether
    // something was drawn.
    bool onlyInColor = true;
};

// Measures a pixmap pixel by pixel, in device pixels, so a 24 point symbol at ratio 2 is counted
// as 48 by 48.
Ink inkOf(const QPixmap& pixmap, const QColor& color)
{
    const QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
    int covered = 0;
    Ink ink;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            // Soft edge pixels are left out, since their colour is less exact at low alpha; the
            // tolerance of 3 per channel takes up rounding in the rest.
            if (pixel.alpha() < 200)
                continue;
            ++covered;
            if (std::abs(pixel.red() - color.red()) > 3 || std::abs(pixel.green() - color.green()) > 3
                || std::abs(pixel.blue() - color.blue()) > 3)
                ink.onlyInColor = false;
        }
    }
    // A 24 by 24 pixmap has 576 pixels, so a coverage above 0.02 takes at least 12 solid ones.
    ink.coverage = double(covered) / (image.width() * image.height());
    return ink;
}

TEST(Symbols, EverySymbolOfTheTableDrawsAVisibleShapeInTheAskedColourAtBothScales)
{
    const QColor color = QColor::fromRgb(0x7B, 0x6B, 0xFF);
    for (const QString& name : symbolNames()) {
        for (const qreal ratio : {1.0, 2.0}) {
            const QPixmap pixmap = symbolPixmap(name, 24, color, ratio);
            EXPECT_EQ(pixmap.width(), int(24 * ratio)) << name.toStdString();
            const Ink ink = inkOf(pixmap, color);
            // A missing theme icon leaves the image empty.
            EXPECT_GT(ink.coverage, 0.02) << name.toStdString() << " at " << ratio;
            EXPECT_TRUE(ink.onlyInColor) << name.toStdString();
        }
    }
}

TEST(Symbols, ThemeIconsComeFromTheInstalledIconTheme)
{
    EXPECT_TRUE(symbolIconFile(u"exclamationmark.triangle.fill").endsWith(u"/dialog-warning-symbolic.svg"_s));
    EXPECT_TRUE(symbolIconFile(u"sparkles").isEmpty()); // one of our drawings
    // An unknown name must be told apart from a known symbol without a theme file, like the one
    // above.
    EXPECT_FALSE(isKnownSymbol(u"no.such.symbol"));
}

// Menus and buttons draw their symbols in the palette's text colour of the scheme shown now, so
// a dark menu never carries a dark glyph.
TEST(Symbols, IconsForMenusAndButtonsTakeThePalettesTextColourInBothSchemes)
{
    for (const Scheme scheme : {Scheme::light, Scheme::dark}) {
        SCOPED_TRACE(scheme == Scheme::dark ? "dark" : "light");
        ColorScheme::shared().force(scheme);
        // The scheme has to be forced first, because the palette is filled from the scheme in
        // force; the icons are made after both.
        applyApplicationPalette();
        const QPalette palette = QApplication::palette();
        for (const QString& name : {u"doc.text"_s, u"note.text"_s, u"sparkles"_s, u"scribble.variable"_s}) {
            SCOPED_TRACE(name.toStdString());
            const QIcon icon = symbolIcon(name);
            for (const qreal ratio : {1.0, 2.0}) {
                const QPixmap shown = icon.pixmap(QSize(16, 16), ratio);
                EXPECT_EQ(shown.width(), int(16 * ratio));
                const Ink ink = inkOf(shown, palette.color(QPalette::WindowText));
                EXPECT_GT(ink.coverage, 0.02);
                EXPECT_TRUE(ink.onlyInColor);
            }
            EXPECT_TRUE(inkOf(icon.pixmap(QSize(16, 16), 1.0, QIcon::Disabled),
                              palette.color(QPalette::Disabled, QPalette::WindowText)).onlyInColor);
        }
        // Readable on the menu's own background.
        EXPECT_GE(contrastRatio(palette.color(QPalette::WindowText), palette.color(QPalette::Base)), readableContrast);
    }
    // Back to following the system, with the palette renewed to match.
    ColorScheme::shared().force(std::nullopt);
    applyApplicationPalette();
}

TEST(Symbols, AFixedColourIconKeepsItsColourWhateverTheScheme)
{
    const QColor grey(184, 184, 184);
    for (const Scheme scheme : {Scheme::light, Scheme::dark}) {
        // The palette's text colour changes between the two rounds, while the icon must keep the
        // grey it was given.
        ColorScheme::shared().force(scheme);
        applyApplicationPalette();
        EXPECT_TRUE(inkOf(symbolIcon(u"doc.on.doc"_s, grey).pixmap(QSize(16, 16), 1.0), grey).onlyInColor);
    }
    ColorScheme::shared().force(std::nullopt);
    applyApplicationPalette();
    EXPECT_TRUE(symbolIcon(u"no.such.symbol"_s).isNull());
}

TEST(Contrast, MeasuresAsWcagDoesAndRaisesFaintTextKeepingItsHue)
{
    // The ratio is (lighter + 0.05) / (darker + 0.05) in relative luminance: 1.05 / 0.05 gives 21
    // for black on white, and equal colours give 1.
    EXPECT_NEAR(contrastRatio(Qt::black, Qt::white), 21.0, 0.01);
    EXPECT_NEAR(contrastRatio(Qt::white, Qt::white), 1.0, 0.001);
    EXPECT_NEAR(contrastRatio(QColor(0x76, 0x76, 0x76), Qt::white), 4.54, 0.01);
    EXPECT_NEAR(contrastRatio(QColor(0, 0, 0, 0), Qt::white), 1.0, 0.001); // fully transparent: the background

    const QColor faint = SystemColors::of(Scheme::light).tertiaryLabel;
    const QColor white(Qt::white);
    // Makes sure that the colour starts out faint, or the correction below would have nothing to
    // do.
    ASSERT_LT(contrastRatio(faint, white), 2.0);
    const QColor readable = legibleOn(faint, white);
    EXPECT_GE(contrastRatio(readable, white), readableContrast);
    EXPECT_LT(contrastRatio(readable, white), readableContrast + 0.2); // no more than it takes
    EXPECT_EQ(readable.rgb(), faint.rgb());                               // only the alpha moves

    // An opaque colour that is still too faint is deepened, its hue kept.
    const QColor accent = QColor::fromRgb(0x7B, 0x6B, 0xFF);
    // With full alpha there is nothing left to raise, so the colour itself has to change. The hue
    // runs from 0 to 1, so a tolerance of 0.01 is 3.6 degrees.
    const QColor deepened = legibleOn(accent, QColor(0xF2, 0xF2, 0xF7));
    EXPECT_GE(contrastRatio(deepened, QColor(0xF2, 0xF2, 0xF7)), readableContrast);
    EXPECT_NEAR(deepened.hslHueF(), accent.hslHueF(), 0.01);
    const QColor already = QColor(Qt::black);
    // A colour that is already readable comes back as it was.
    EXPECT_EQ(legibleOn(already, white), already);
}

TEST(ColorSchemeTest, AForcedSchemeWinsAndAnnouncesOnlyRealChanges)
{
    auto& scheme = ColorScheme::shared();
    // The number of signals expected below depends on the scheme the test starts in.
    const bool wasDark = scheme.isDark();
    QSignalSpy changed(&scheme, &ColorScheme::changed);
    scheme.force(Scheme::dark);
    scheme.force(Scheme::dark);
    EXPECT_TRUE(scheme.isDark());
    EXPECT_EQ(SystemColors::current().label, QColor(Qt::white));
    scheme.force(Scheme::light);
    EXPECT_EQ(SystemColors::current().label, QColor(Qt::black));
    // From light, forcing dark signals once, the repeat not at all, and light once more: two. From
    // dark, only the step to light is a change: one. The count is read before the scheme is
    // released, as that may signal again.
    EXPECT_EQ(changed.count(), wasDark ? 1 : 2);
    scheme.force(std::nullopt);
}

} // namespace
} // namespace wyvra::ui
