/*
 * Turns a text style, or an explicit size and weight, into a font based on the application's. Both
 * style overloads read one table and end in systemFont, which assembles the font and can swap in a
 * rounded family. The application object must exist before the first call.
 */
#include "Wyvra/ui/TextStyle.h"

#include <QFontDatabase>
#include <QGuiApplication>

using namespace Qt::StringLiterals;

namespace wyvra::ui {

namespace {

struct StyleMetrics {
    qreal size;
    QFont::Weight weight;
};

StyleMetrics metrics(TextStyle style)
{
    switch (style) {
    case TextStyle::largeTitle: return {34, QFont::Normal};
    case TextStyle::title: return {28, QFont::Normal};
    case TextStyle::title2: return {22, QFont::Normal};
    case TextStyle::title3: return {20, QFont::Normal};
    case TextStyle::headline: return {17, QFont::DemiBold};
    case TextStyle::body: return {17, QFont::Normal};
    case TextStyle::callout: return {16, QFont::Normal};
    case TextStyle::subheadline: return {15, QFont::Normal};
    case TextStyle::footnote: return {13, QFont::Normal};
    case TextStyle::caption: return {12, QFont::Normal};
    case TextStyle::caption2: return {11, QFont::Normal};
    }
    // Reached only by a value outside the listed styles, which then gets the body metrics.
    return {17, QFont::Normal};
}

// The first rounded family the desktop has, looked up once.
QString roundedFamily()
{
    // An empty result is remembered too, so a family installed while the program runs is not
    // picked up.
    static const QString family = [] {
        const QStringList families = QFontDatabase::families();
        for (const auto& candidate : {u"Nunito"_s, u"Quicksand"_s, u"Comfortaa"_s, u"M PLUS Rounded 1c"_s}) {
            if (families.contains(candidate))
                return candidate;
        }
        return QString();
    }();
    return family;
}

} // namespace

QFont systemFont(qreal pointSize, QFont::Weight weight, bool rounded)
{
    // Without a rounded family the application's own stays in place. Fractional sizes round to
    // whole pixels, so 12.5 becomes 13.
    QFont font = QGuiApplication::font();
    if (rounded && !roundedFamily().isEmpty())
        font.setFamily(roundedFamily());
    // Sizes are logical pixels, so the views measure the same on every screen density.
    font.setPixelSize(qRound(pointSize));
    font.setWeight(weight);
    return font;
}

QFont font(TextStyle style)
{
    const auto [size, weight] = metrics(style);
    return systemFont(size, weight);
}

QFont font(TextStyle style, QFont::Weight weight)
{
    // The given weight replaces the table's: headline with QFont::Normal comes out the same as
    // body.
    return systemFont(metrics(style).size, weight);
}

} // namespace wyvra::ui
