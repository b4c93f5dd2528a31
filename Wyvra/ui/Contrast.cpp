#include "Wyvra/ui/Contrast.h"

#include <algorithm>
#include <cmath>
#include <functional>

namespace wyvra::ui {

namespace {

double linear(double channel)
{
    return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
}

double luminance(double r, double g, double b)
{
    return 0.2126 * linear(r) + 0.7152 * linear(g) + 0.0722 * linear(b);
}

double ratioAt(const QColor& text, double alpha, const QColor& background)
{
    auto over = [alpha](double top, double bottom) { return top * alpha + bottom * (1 - alpha); };
    const double shown = luminance(over(text.redF(), background.redF()), over(text.greenF(), background.greenF()),
                                   over(text.blueF(), background.blueF()));
    const double behind = luminance(background.redF(), background.greenF(), background.blueF());
    return (std::max(shown, behind) + 0.05) / (std::min(shown, behind) + 0.05);
}

} // namespace

double contrastRatio(const QColor& text, const QColor& background)
{
    return ratioAt(text, text.alphaF(), background);
}

QColor blendedOver(const QColor& top, const QColor& bottom)
{
    const double a = top.alphaF();
    auto over = [a](double up, double down) { return float(up * a + down * (1 - a)); };
    return QColor::fromRgbF(over(top.redF(), bottom.redF()), over(top.greenF(), bottom.greenF()), over(top.blueF(), bottom.blueF()));
}

QColor legibleOn(const QColor& text, const QColor& background, double minimum)
{
    if (ratioAt(text, text.alphaF(), background) >= minimum)
        return text;
    // The ratio grows with the alpha: the least alpha that reaches it, found by halving.
    auto least = [](double low, double high, const std::function<bool(double)>& reaches) {
        for (int step = 0; step < 24 && high - low > 1e-5; ++step) {
            const double middle = (low + high) / 2;
            (reaches(middle) ? high : low) = middle;
        }
        return high;
    };
    if (ratioAt(text, 1.0, background) >= minimum) {
        const double alpha = least(text.alphaF(), 1.0, [&](double a) { return ratioAt(text, a, background) >= minimum; });
        QColor shown = text;
        // Rounded up to the 8 bits the alpha is kept in, so the stored colour still reaches it.
        shown.setAlpha(std::min(255, int(std::ceil(alpha * 255))));
        return shown;
    }
    // Opaque and still too close: darker on a light background, lighter on a dark one, keeping
    // hue and saturation.
    const double behind = luminance(background.redF(), background.greenF(), background.blueF());
    const bool darken = behind > 0.18;
    const QColor opaque = text.toHsl();
    auto withLightness = [&opaque](double lightness) {
        return QColor::fromHslF(opaque.hslHueF(), opaque.hslSaturationF(), float(lightness));
    };
    const double from = opaque.lightnessF();
    const double moved = least(0.0, darken ? from : 1.0 - from, [&](double by) {
        return ratioAt(withLightness(darken ? from - by : from + by), 1.0, background) >= minimum;
    });
    // Converted back through 8-bit channels: one more step keeps it on the right side.
    const double step = 1.0 / 255;
    return withLightness(std::clamp(darken ? from - moved - step : from + moved + step, 0.0, 1.0)).toRgb();
}

} // namespace wyvra::ui
