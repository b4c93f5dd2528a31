#include "Wyvra/ui/Appearance.h"

#include "Wyvra/ui/BrandTheme.h"
#include "Wyvra/ui/ColorScheme.h"
#include "Wyvra/ui/Contrast.h"

#include "Wyvra/ui/Opacity.h"
#include "Wyvra/ui/Painting.h"
#include "Wyvra/ui/SystemColors.h"

#include <QApplication>
#include <QPainter>
#include <QProxyStyle>
#include <QStyleOption>
#include <QWidget>

namespace wyvra::ui {

namespace {

// The desktop's own style, with menus of ours: Fusion draws a menu's fill and edge from the
// window colour, which leaves a black menu without an edge on a black window.
class MenuEdgeStyle final : public QProxyStyle {
public:
    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override
    {
        if (element != PE_PanelMenu && element != PE_FrameMenu) {
            QProxyStyle::drawPrimitive(element, option, painter, widget);
            return;
        }
        const auto& colors = SystemColors::current();
        // Dark menus are lifted off the black window, as grouped cards are.
        const QColor fill = ColorScheme::shared().isDark() ? colors.secondaryGroupedBackground : colors.background;
        painter->save();
        if (element == PE_PanelMenu)
            painter->fillRect(option->rect, fill);
        painter->setPen(QPen(withOpacity(colors.label, 0.25), 1));
        painter->setBrush(Qt::NoBrush);
        painter->drawRect(QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5));
        painter->restore();
    }
};

void installMenuStyle()
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    // Before the palette: a new style brings its own.
    QApplication::setStyle(new MenuEdgeStyle);
}

} // namespace

void applyApplicationPalette()
{
    installMenuStyle();
    const auto& colors = SystemColors::current();
    const QColor accent = BrandTheme::accent();
    QPalette palette = QApplication::palette();
    for (const auto group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, QPalette::Window, colors.groupedBackground);
        palette.setColor(group, QPalette::WindowText, colors.label);
        palette.setColor(group, QPalette::Base, colors.background);
        palette.setColor(group, QPalette::AlternateBase, colors.secondaryGroupedBackground);
        palette.setColor(group, QPalette::Text, colors.label);
        palette.setColor(group, QPalette::PlaceholderText, legibleOn(colors.tertiaryLabel, colors.background));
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
