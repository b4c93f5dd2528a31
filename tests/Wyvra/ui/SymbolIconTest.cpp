#include "Wyvra/ui/ColorScheme.h"
#include "Wyvra/ui/SystemColors.h"
#include "Wyvra/ui/SymbolIcon.h"

#include <QImage>
#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace wyvra::ui {
namespace {

// The share of pixels the symbol covers and whether every covered pixel has the asked colour.
struct Ink {
    double coverage = 0;
    bool onlyInColor = true;
};

Ink inkOf(const QPixmap& pixmap, const QColor& color)
{
    const QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
    int covered = 0;
    Ink ink;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            if (pixel.alpha() < 200)
                continue;
            ++covered;
            if (std::abs(pixel.red() - color.red()) > 3 || std::abs(pixel.green() - color.green()) > 3
                || std::abs(pixel.blue() - color.blue()) > 3)
                ink.onlyInColor = false;
        }
    }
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
    EXPECT_FALSE(isKnownSymbol(u"no.such.symbol"));
}

TEST(ColorSchemeTest, AForcedSchemeWinsAndAnnouncesOnlyRealChanges)
{
    auto& scheme = ColorScheme::shared();
    const bool wasDark = scheme.isDark();
    QSignalSpy changed(&scheme, &ColorScheme::changed);
    scheme.force(Scheme::dark);
    scheme.force(Scheme::dark);
    EXPECT_TRUE(scheme.isDark());
    EXPECT_EQ(SystemColors::current().label, QColor(Qt::white));
    scheme.force(Scheme::light);
    EXPECT_EQ(SystemColors::current().label, QColor(Qt::black));
    EXPECT_EQ(changed.count(), wasDark ? 1 : 2);
    scheme.force(std::nullopt);
}

} // namespace
} // namespace wyvra::ui
