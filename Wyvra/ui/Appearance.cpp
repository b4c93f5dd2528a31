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
#include <cmath>
#include <cstring>
#include <vector>

namespace wyvra::ui {

namespace {

// Rows of a scroll bar drawn at a time: few enough spans per fill that the raster engine keeps it
// on the painting thread.
constexpr int scrollBarBandRows = 24;

// What a scroll bar's pixels depend on: its parts' places rather than its figures, so a bar whose
// range grows by a line without moving its slider (a streamed answer's every line) looks the same.
struct ScrollBarLook {
    QRect rect, slider, groove, addLine, subLine;
    QStyle::State state;
    QStyle::SubControls subControls, activeSubControls;
    Qt::Orientation orientation = Qt::Vertical;
    Qt::LayoutDirection direction = Qt::LeftToRight;
    qint64 palette = 0;
    QPainter::RenderHints hints;
    qreal ratio = 1;
    bool atMinimum = false, atMaximum = false;
    friend bool operator==(const ScrollBarLook&, const ScrollBarLook&) = default;
};

// The desktop's own style, with menus of ours: Fusion draws a menu's fill and edge from the
// window colour, which leaves a black menu without an edge on a black window. A tall scroll bar
// is drawn a band of rows at a time into a small image: its fills span its height, which the
// raster engine hands to the global thread pool and waits for, in every frame that moves the bar
// (the transcript's bar moves with each streamed line). A clip cannot make the bands: the style
// sets clips of its own. The bands of the bars drawn last are kept and drawn again while their
// look is the same.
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
        const auto* bar = qstyleoption_cast<const QStyleOptionSlider*>(option);
        // Kept only where a band's rows fall on whole pixels and the look is all in the option.
        const bool keepable = bar && ratio == std::floor(ratio) && !styleHint(SH_ScrollBar_Transient, option, widget);
        const QImage* kept = keepable ? &keptBar(*bar, widget, painter->renderHints(), ratio) : nullptr;
        QImage band;
        if (!kept) {
            band = QImage(QSize(rect.width(), scrollBarBandRows) * ratio, QImage::Format_ARGB32_Premultiplied);
            band.setDevicePixelRatio(ratio);
        }
        for (int y = rect.top(); y <= rect.bottom(); y += scrollBarBandRows) {
            const int rows = std::min(scrollBarBandRows, rect.bottom() + 1 - y);
            if (y + rows <= area.top() || y > area.bottom())
                continue;
            if (kept) {
                painter->drawImage(QRectF(rect.left(), y, rect.width(), rows), *kept,
                                   QRectF(0, (y - rect.top()) * ratio, rect.width() * ratio, rows * ratio));
                continue;
            }
            drawBand(band, y, *option, widget, painter->renderHints());
            painter->drawImage(QRectF(rect.left(), y, rect.width(), rows), band,
                               QRectF(0, 0, rect.width() * ratio, rows * ratio));
        }
    }

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override
    {
        if (element == PE_IndicatorCheckBox) {
            QProxyStyle::drawPrimitive(element, option, painter, widget);
            // The base style's ring is a shade of the window's colour, which on a dark card all but
            // vanishes: ours reaches 3:1 on every background of the scheme.
            const auto& colors = SystemColors::current();
            painter->save();
            painter->setRenderHint(QPainter::Antialiasing, false);
            painter->setPen(QPen(colors.outline(colors.separator), 1));
            painter->setBrush(Qt::NoBrush);
            painter->drawRect(option->rect.adjusted(0, 0, -1, -1));
            painter->restore();
            return;
        }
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

private:
    void drawBand(QImage& band, int y, const QStyleOptionComplex& option, const QWidget* widget,
                  QPainter::RenderHints hints) const
    {
        band.fill(Qt::transparent);
        QPainter bandPainter(&band);
        bandPainter.setRenderHints(hints);
        bandPainter.translate(-option.rect.left(), -y);
        QProxyStyle::drawComplexControl(CC_ScrollBar, &option, &bandPainter, widget);
    }

    ScrollBarLook lookOf(const QStyleOptionSlider& bar, QPainter::RenderHints hints, const QWidget* widget, qreal ratio) const
    {
        ScrollBarLook look;
        look.rect = bar.rect;
        look.slider = subControlRect(CC_ScrollBar, &bar, SC_ScrollBarSlider, widget);
        look.groove = subControlRect(CC_ScrollBar, &bar, SC_ScrollBarGroove, widget);
        look.addLine = subControlRect(CC_ScrollBar, &bar, SC_ScrollBarAddLine, widget);
        look.subLine = subControlRect(CC_ScrollBar, &bar, SC_ScrollBarSubLine, widget);
        look.state = bar.state;
        look.subControls = bar.subControls;
        look.activeSubControls = bar.activeSubControls;
        look.orientation = bar.orientation;
        look.direction = bar.direction;
        look.palette = bar.palette.cacheKey();
        look.hints = hints;
        look.ratio = ratio;
        look.atMinimum = bar.sliderValue <= bar.minimum;
        look.atMaximum = bar.sliderValue >= bar.maximum;
        return look;
    }

    // The whole bar of this look, drawn band by band the first time; the bars of the last few
    // looks are kept (the window's panes each have one).
    const QImage& keptBar(const QStyleOptionSlider& bar, const QWidget* widget, QPainter::RenderHints hints, qreal ratio) const
    {
        const ScrollBarLook look = lookOf(bar, hints, widget, ratio);
        for (auto it = m_kept.begin(); it != m_kept.end(); ++it) {
            if (it->first == look) {
                std::rotate(m_kept.begin(), it, it + 1);
                return m_kept.front().second;
            }
        }
        const QRect rect = bar.rect;
        QImage whole(rect.size() * ratio, QImage::Format_ARGB32_Premultiplied);
        whole.setDevicePixelRatio(ratio);
        QImage band(QSize(rect.width(), scrollBarBandRows) * ratio, QImage::Format_ARGB32_Premultiplied);
        band.setDevicePixelRatio(ratio);
        const qsizetype lineBytes = std::min(whole.bytesPerLine(), band.bytesPerLine());
        for (int y = rect.top(); y <= rect.bottom(); y += scrollBarBandRows) {
            drawBand(band, y, bar, widget, hints);
            const int first = int((y - rect.top()) * ratio);
            const int lines = std::min(band.height(), whole.height() - first);
            for (int line = 0; line < lines; ++line)
                std::memcpy(whole.scanLine(first + line), band.constScanLine(line), size_t(lineBytes));
        }
        constexpr size_t keptLooks = 4;
        if (m_kept.size() >= keptLooks)
            m_kept.pop_back();
        m_kept.insert(m_kept.begin(), {look, std::move(whole)});
        return m_kept.front().second;
    }

    mutable std::vector<std::pair<ScrollBarLook, QImage>> m_kept;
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
