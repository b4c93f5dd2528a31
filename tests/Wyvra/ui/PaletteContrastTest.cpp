// The palette's text colours read on each of its backgrounds, in light and in dark (4.5:1), and the
// outlines of controls stand out from them (3:1), as drawn.
#include "Wyvra/ui/Appearance.h"
#include "Wyvra/ui/BarButton.h"
#include "Wyvra/ui/ColorScheme.h"
#include "Wyvra/ui/Contrast.h"
#include "Wyvra/ui/SystemColors.h"
#include "Wyvra/ui/Tints.h"

#include <QCheckBox>
#include <QImage>
#include <QStyleOptionButton>

#include <gtest/gtest.h>

#include <functional>

using namespace Qt::StringLiterals;

namespace wyvra::ui {
namespace {

// A text colour with the name that a failure prints.
struct Role {
    const char* name;
    // A function rather than a colour, because the table is built once, before a scheme is chosen;
    // calling it inside the loops gives the colour of the scheme then in force.
    std::function<QColor()> colour;
};

// The colours views give their texts: the tints of labels, and the palette's signal colours as text.
const Role roles[] = {
    {"secondary label", Tints::secondary()},
    {"tertiary label", Tints::tertiary()},
    {"accent", Tints::accent()},
    {"red", Tints::red()},
    {"green", Tints::green()},
    {"orange", Tints::orange()},
    {"blue as text", [] { return SystemColors::current().text(SystemColors::current().blue); }},
    {"notice (tertiary as text)", [] { return SystemColors::current().text(SystemColors::current().tertiaryLabel); }},
};

struct Background {
    const char* name;
    // A pointer to a member, so one table serves both schemes: it is applied to whichever
    // SystemColors is current.
    QColor SystemColors::*colour;
};

const Background backgrounds[] = {
    {"background", &SystemColors::background},
    {"grouped background", &SystemColors::groupedBackground},
    {"card", &SystemColors::secondaryGroupedBackground},
};

class PaletteContrast : public ::testing::Test {
protected:
    // The forced scheme is shared by the whole process, so it is dropped after each test, failed
    // ones included. The palette is applied again afterwards, so that it follows the scheme now in
    // force.
    ~PaletteContrast() override
    {
        ColorScheme::shared().force(std::nullopt);
        applyApplicationPalette();
    }
    // Forces the scheme first and then applies the palette. Call it before reading colours or
    // building widgets.
    static void use(Scheme scheme)
    {
        ColorScheme::shared().force(scheme);
        applyApplicationPalette();
    }
};

// Checks each combination of scheme, text role and background, with the colours taken as values
// and nothing drawn. A failure prints the text colour with its alpha.
TEST_F(PaletteContrast, EveryTextRoleReadsOnEveryBackgroundInBothSchemes)
{
    for (const Scheme scheme : {Scheme::light, Scheme::dark}) {
        use(scheme);
        const SystemColors& colors = SystemColors::current();
        for (const Role& role : roles) {
            for (const Background& background : backgrounds) {
                const QColor text = role.colour();
                EXPECT_GE(contrastRatio(text, colors.*background.colour), readableContrast)
                    << role.name << " " << text.name(QColor::HexArgb).toStdString() << " on " << background.name << " in "
                    << (scheme == Scheme::dark ? "dark" : "light");
            }
        }
    }
}

// The pixel of `image` that stands out most from `behind`, as its contrast.
double strongestContrast(const QImage& image, const QColor& behind, QRect area = {})
{
    // A null area, the default, means the whole image.
    if (area.isNull())
        area = image.rect();
    // 1 is the contrast of a colour with itself and the lowest there is, so an image of nothing
    // but `behind` returns 1.
    double strongest = 1;
    // QRect's bottom() and right() are the last row and column inside it, hence <= in both loops.
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x)
            strongest = std::max(strongest, contrastRatio(image.pixelColor(x, y), behind));
    }
    return strongest;
}

// Draws a widget that was never shown, at its preferred size, over a plain colour.
QImage drawnOn(QWidget& widget, const QColor& behind)
{
    // Showing a widget would polish it; here that has to be asked for, before sizeHint() depends
    // on the style and font.
    widget.ensurePolished();
    widget.resize(widget.sizeHint());
    QImage image(widget.size(), QImage::Format_ARGB32);
    image.fill(behind);
    // Without DrawWindowBackground the widget's own background is not painted, so the fill stays
    // visible behind it.
    widget.render(&image, {}, {}, QWidget::DrawChildren);
    return image;
}

// Smoothed letter edges blend into the background, so the title is judged by its strongest pixel,
// not by an average.
TEST_F(PaletteContrast, BarButtonTitlesReadOnEveryBackground)
{
    for (const Scheme scheme : {Scheme::light, Scheme::dark}) {
        use(scheme);
        const SystemColors& colors = SystemColors::current();
        // The empty optional is a button without a role, reported as plain.
        for (const auto role : {std::optional<BarButton::Role>(), std::optional(BarButton::Role::destructive)}) {
            BarButton button(u"Disconnect"_s, role, [] {});
            for (const Background& background : backgrounds) {
                const QColor behind = colors.*background.colour;
                EXPECT_GE(strongestContrast(drawnOn(button, behind), behind), readableContrast)
                    << (role ? "destructive" : "plain") << " on " << background.name << " in "
                    << (scheme == Scheme::dark ? "dark" : "light");
            }
        }
    }
}

TEST_F(PaletteContrast, ACheckBoxsOutlineStandsOutOnEveryBackground)
{
    for (const Scheme scheme : {Scheme::light, Scheme::dark}) {
        use(scheme);
        const SystemColors& colors = SystemColors::current();
        QCheckBox box(u"White Sticker Border"_s);
        for (const Background& background : backgrounds) {
            const QColor behind = colors.*background.colour;
            // Drawn before the option is filled, because drawnOn resizes the box and initFrom
            // copies its size.
            const QImage drawn = drawnOn(box, behind);
            QStyleOptionButton option;
            option.initFrom(&box);
            // Only the indicator's edge is measured, as the label's dark or light letters would
            // otherwise pass the check for it. An indicator 16 high would leave a strip of 10
            // rows, 3 being cut at each end.
            const QRect indicator = box.style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, &box);
            // The ring: the indicator's left column, away from its rounded corners.
            const QRect ring(indicator.left(), indicator.top() + 3, 1, indicator.height() - 6);
            EXPECT_GE(strongestContrast(drawn, behind, ring), outlineContrast)
                << background.name << " in " << (scheme == Scheme::dark ? "dark" : "light");
        }
    }
}

} // namespace
} // namespace wyvra::ui
