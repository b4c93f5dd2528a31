#include "Wyvra/ui/Appearance.h"

#include "Wyvra/ui/BrandTheme.h"
#include "Wyvra/ui/ColorScheme.h"

#include "Wyvra/ui/Painting.h"
#include "Wyvra/ui/SystemColors.h"

#include <QApplication>
#include <QWidget>

namespace wyvra::ui {

void applyApplicationPalette()
{
    const auto& colors = SystemColors::current();
    const QColor accent = BrandTheme::accent();
    QPalette palette = QApplication::palette();
    for (const auto group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, QPalette::Window, colors.groupedBackground);
        palette.setColor(group, QPalette::WindowText, colors.label);
        palette.setColor(group, QPalette::Base, colors.background);
        palette.setColor(group, QPalette::AlternateBase, colors.secondaryGroupedBackground);
        palette.setColor(group, QPalette::Text, colors.label);
        palette.setColor(group, QPalette::PlaceholderText, colors.tertiaryLabel);
        palette.setColor(group, QPalette::Button, colors.secondaryGroupedBackground);
        palette.setColor(group, QPalette::ButtonText, colors.label);
        palette.setColor(group, QPalette::Highlight, accent);
        palette.setColor(group, QPalette::HighlightedText, Qt::white);
        palette.setColor(group, QPalette::Link, accent);
        palette.setColor(group, QPalette::ToolTipBase, colors.secondaryGroupedBackground);
        palette.setColor(group, QPalette::ToolTipText, colors.label);
    }
    palette.setColor(QPalette::Disabled, QPalette::WindowText, colors.tertiaryLabel);
    palette.setColor(QPalette::Disabled, QPalette::Text, colors.tertiaryLabel);
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, colors.tertiaryLabel);
    // Setting an equal palette would announce a change all the same.
    if (palette != QApplication::palette())
        QApplication::setPalette(palette);
}

void followAppearance(QWidget* view, std::function<void()> restyle)
{
    static const bool paletteFollows = [] {
        QObject::connect(&BrandTheme::shared(), &BrandTheme::themeIDChanged, qApp, applyApplicationPalette);
        QObject::connect(&ColorScheme::shared(), &ColorScheme::changed, qApp, applyApplicationPalette);
        applyApplicationPalette();
        return true;
    }();
    Q_UNUSED(paletteFollows);

    auto again = [view, restyle] {
        restyle();
        view->update();
    };
    QObject::connect(&BrandTheme::shared(), &BrandTheme::themeIDChanged, view, again);
    QObject::connect(&ColorScheme::shared(), &ColorScheme::changed, view, again);
    restyle();
}

} // namespace wyvra::ui
