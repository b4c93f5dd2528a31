#include "Wyvra/ui/Appearance.h"

#include "Wyvra/ui/BrandTheme.h"
#include "Wyvra/ui/ColorScheme.h"
#include "Wyvra/ui/Contrast.h"

#include "Wyvra/ui/Opacity.h"
#include "Wyvra/ui/Painting.h"
#include "Wyvra/ui/SystemColors.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QProxyStyle>
#include <QStyleOption>
#include <QWidget>

#include <algorithm>

namespace wyvra::ui {

namespace {

// Rows of a scroll bar drawn at a time: few enough spans per fill that the raster engine keeps it
// on the painting thread.
constexpr int scrollBarBandRows = 24;

// The desktop's own style, with menus of ours: Fusion draws a menu's fill and edge from the
// window colour, which leaves a black menu without an edge on a black window. A tall scroll bar
// is drawn a band of rows at a time into a small image: its fills span its height, which the
// raster engine hands to the global thread pool and waits for, in every frame that moves the bar
// (the transcript's bar moves with each streamed line). A clip cannot make the bands: the style
// sets clips of its own.
class MenuEdgeStyle final : public QProxyStyle {
public:
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                            const QWidget* widget) const override
    {
        const QRect rect = option->rect;
        if (control != CC_ScrollBar || rect.height() <= 2 * scrollBarBandRows || !painter->device()
            || painter->deviceTransform().type() > QTransform::TxTranslate) {
            QProxyStyle::drawComplexControl(control, option, painter, widget);
            return;
        }
        QRect area = rect;
        if (painter->hasClipping())
            area &= painter->clipBoundingRect().toAlignedRect();
        const qreal ratio = painter->device()->devicePixelRatioF();
        QImage band(QSize(rect.width(), scrollBarBandRows) * ratio, QImage::Format_ARGB32_Premultiplied);
        band.setDevicePixelRatio(ratio);
        for (int y = rect.top(); y <= rect.bottom(); y += scrollBarBandRows) {
            const int rows = std::min(scrollBarBandRows, rect.bottom() + 1 - y);
            if (y + rows <= area.top() || y > area.bottom())
                continue;
            band.fill(Qt::transparent);
            {
                QPainter bandPainter(&band);
                bandPainter.setRenderHints(painter->renderHints());
                bandPainter.translate(-rect.left(), -y);
                QProxyStyle::drawComplexControl(control, option, &bandPainter, widget);
            }
            painter->drawImage(QRectF(rect.left(), y, rect.width(), rows), band,
                               QRectF(0, 0, rect.width() * ratio, rows * ratio));
        }
    }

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
