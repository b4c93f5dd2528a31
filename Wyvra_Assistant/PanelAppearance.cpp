/*
 * Chooses the application-wide palette from the desktop's light or dark preference. followDesktop
 * applies the preference once and again at each change the portal signals; apply then picks
 * between the toolkit's palette, saved at its first call, and one built by paletteFor.
 */
#include "Wyvra_Assistant/PanelAppearance.h"

#include "platform/desktop/ColorSchemePortal.h"

#include <QApplication>

namespace wyvra::assistant::PanelAppearance {

namespace {

std::optional<QPalette>& toolkitPalette()
{
    // Empty until the first apply, then kept unchanged for the life of the process.
    static std::optional<QPalette> palette;
    return palette;
}

} // namespace

QPalette paletteFor(bool dark)
{
    if (!dark) {
        QPalette light(QColor(236, 236, 240), QColor(246, 246, 248));
        light.setColor(QPalette::Window, QColor(246, 246, 248));
        light.setColor(QPalette::WindowText, QColor(28, 28, 30));
        light.setColor(QPalette::Base, Qt::white);
        light.setColor(QPalette::Text, QColor(28, 28, 30));
        light.setColor(QPalette::ButtonText, QColor(28, 28, 30));
        light.setColor(QPalette::ToolTipBase, Qt::white);
        light.setColor(QPalette::ToolTipText, QColor(28, 28, 30));
        return light;
    }
    // The two constructor colours are button and window, from which Qt derives the roles not set
    // below.
    QPalette palette(QColor(58, 58, 62), QColor(40, 40, 44));
    palette.setColor(QPalette::Window, QColor(40, 40, 44));
    palette.setColor(QPalette::WindowText, QColor(236, 236, 240));
    palette.setColor(QPalette::Base, QColor(30, 30, 33));
    palette.setColor(QPalette::AlternateBase, QColor(48, 48, 52));
    palette.setColor(QPalette::Text, QColor(236, 236, 240));
    palette.setColor(QPalette::Button, QColor(58, 58, 62));
    palette.setColor(QPalette::ButtonText, QColor(236, 236, 240));
    palette.setColor(QPalette::Mid, QColor(110, 110, 118));
    palette.setColor(QPalette::ToolTipBase, QColor(58, 58, 62));
    palette.setColor(QPalette::ToolTipText, QColor(236, 236, 240));
    palette.setColor(QPalette::PlaceholderText, QColor(150, 150, 158));
    return palette;
}

void apply(std::optional<bool> prefersDark)
{
    // Has to be read before the first setPalette; afterwards QApplication::palette() would return
    // the palette set here.
    if (!toolkitPalette())
        toolkitPalette() = QApplication::palette();
    const QPalette& toolkit = *toolkitPalette();
    // A toolkit theme already in the stated scheme is kept as it is.
    const bool toolkitDark = toolkit.color(QPalette::Window).lightness() < 128;
    // With a toolkit window lightness of 240, a preference for light keeps the toolkit palette and
    // one for dark replaces it.
    QApplication::setPalette(!prefersDark || *prefersDark == toolkitDark ? toolkit : paletteFor(*prefersDark));
}

void followDesktop()
{
    // Static storage also lets the lambda below use the pointer without capturing it.
    static auto* portal = new platform::ColorSchemePortal;   // lives until exit, like the panels
    apply(portal->prefersDark());
    QObject::connect(portal, &platform::ColorSchemePortal::changed, portal, [] { apply(portal->prefersDark()); });
}

} // namespace wyvra::assistant::PanelAppearance
