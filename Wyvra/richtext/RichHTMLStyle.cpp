/*
 * Turns CSS declarations, tag names and attributes into the fields of an Inline, and turns a
 * finished Inline into a font, colours and a link for display. On the way in, parseStyle splits a
 * style attribute into Declarations, then applyDeclarations and applyTagStyle write over the
 * Inline they are given, so the later call wins where both set a field. On the way out,
 * textAttributes converts CSS pixels to points, takes the font from the caller's cache and decides
 * which colours show. Colours, lengths and links that cannot be read come back as nullopt and
 * leave the field as it was.
 */
#include "Wyvra/richtext/RichHTMLStyle.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QUrl>

#include <unicode/uchar.h>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace wyvra::RichHTML {

namespace {

struct NamedColor {
    const char* name;
    RGBA color;
};

constexpr NamedColor colorNames[] = {
    {"black", {0, 0, 0, 1.0}},       {"white", {255, 255, 255, 1.0}}, {"red", {255, 0, 0, 1.0}},
    {"green", {0, 128, 0, 1.0}},     {"blue", {0, 0, 255, 1.0}},      {"yellow", {255, 255, 0, 1.0}},
    {"orange", {255, 165, 0, 1.0}},  {"purple", {128, 0, 128, 1.0}},  {"gray", {128, 128, 128, 1.0}},
    {"grey", {128, 128, 128, 1.0}},  {"silver", {192, 192, 192, 1.0}}, {"maroon", {128, 0, 0, 1.0}},
    {"olive", {128, 128, 0, 1.0}},   {"lime", {0, 255, 0, 1.0}},      {"aqua", {0, 255, 255, 1.0}},
    {"teal", {0, 128, 128, 1.0}},    {"navy", {0, 0, 128, 1.0}},      {"fuchsia", {255, 0, 255, 1.0}},
    {"pink", {255, 192, 203, 1.0}},  {"transparent", {0, 0, 0, 0.0}},
};

struct Unit {
    const char* suffix;
    double factor;
};
// Suffixes are tried in this order, so "rem" must stay before "em": "2rem" also ends in "em",
// which would leave "2r" and no number. Relative units count from a fixed 16 px, so 150% is 24 px.
constexpr Unit lengthUnits[] = {{"rem", 16.0}, {"em", 16.0}, {"px", 1.0}, {"pt", 1.333}, {"%", 0.16}};

struct StyleSize {
    double px;
    double points;
};
// Used from both sides: pointSize maps px to points here, and font recognises those points again.
// Without the table 26 px would become 27.5 points instead of 28.
constexpr StyleSize styleSizes[] = {{26, 28}, {22, 24}, {19, 20}};

double roundHalfAway(double value) { return std::round(value); } // std::round rounds halves away from zero

// The platform's decimal reader: optional sign, digits, point, exponent; the whole text a number.
std::optional<double> number(const QString& text)
{
    bool ok = false;
    const double value = text.toDouble(&ok);
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    return value;
}

double roundedAlpha(double a)
{
    if (a >= 1)
        return 1.0;
    // Two decimals are kept, so 128/255 (0.50196) becomes 0.5.
    return roundHalfAway(std::max(a, 0.0) * 100) / 100;
}

std::optional<int> channel(const QString& piece)
{
    std::optional<double> value;
    if (piece.endsWith(u'%')) {
        if (const auto n = number(piece.chopped(1)))
            value = *n * 255 / 100; // not * 2.55: 50% must give exactly 127.5, which rounds up
    } else {
        value = number(piece);
    }
    if (!value)
        return std::nullopt;
    // Both bounds are applied while the value is still a double, because converting a double
    // outside int's range is undefined: 1e300 gives 255 and -5 gives 0.
    if (*value >= 255)
        return 255;
    return int(roundHalfAway(std::max(*value, 0.0)));
}

// Gives 0 to 15, or -1 for anything else. Only lowercase letters match, so the text must be
// lowercased first, as parseColor does.
int hexDigit(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    if (u >= u'\uFF10' && u <= u'\uFF19') // full-width digits
        return u - u'\uFF10';
    if (u >= u'\uFF41' && u <= u'\uFF46')
        return u - u'\uFF41' + 10;
    return -1;
}

// The channels parseColor passes are already in range; it is alpha that changes here. An alpha of
// 5 in rgb() becomes 1, and the last digit of #0008 (136/255, about 0.533) becomes 0.53.
RGBA clamped(RGBA color)
{
    color.r = std::clamp(color.r, 0, 255);
    color.g = std::clamp(color.g, 0, 255);
    color.b = std::clamp(color.b, 0, 255);
    color.a = roundedAlpha(color.a);
    return color;
}

QColor qColor(const RGBA& color)
{
    return QColor::fromRgbF(float(color.r / 255.0), float(color.g / 255.0), float(color.b / 255.0), float(color.a));
}

// Traits are only added: a font that is already bold stays bold when bold is false.
RichFont withTraits(RichFont font, bool bold, bool italic)
{
    font.bold = font.bold || bold;
    font.italic = font.italic || italic;
    return font;
}

} // namespace

size_t qHash(const RGBA& color, size_t seed)
{
    return qHashMulti(seed, color.r, color.g, color.b, color.a);
}

// Inline is a hash key in the builder's style index, so a field that counts in its equality should
// be mixed in here too. The different seed offsets keep a text colour from hashing like the same
// colour used as a background.
size_t qHash(const Inline& style, size_t seed)
{
    seed = qHashMulti(seed, style.bold, style.italic, style.underline, style.strike, style.code);
    seed = qHashMulti(seed, style.px.value_or(-1), style.px.has_value(), style.link.value_or(QString()));
    if (style.color)
        seed = qHash(*style.color, seed + 1);
    if (style.background)
        seed = qHash(*style.background, seed + 2);
    return seed;
}

// The space separator category includes the no-break space, so that is trimmed as well. Line
// breaks are not in it.
bool isWhitespace(char32_t c)
{
    return c == U'\t' || u_charType(UChar32(c)) == U_SPACE_SEPARATOR;
}

// The range 0x0A to 0x0D is line feed, vertical tab, form feed and carriage return; the others are
// next line, line separator and paragraph separator.
bool isWhitespaceOrNewline(char32_t c)
{
    return isWhitespace(c) || (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

namespace {
template <typename Test>
QString trimmedBy(const QString& text, Test test)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    // The test sees one UTF-16 unit at a time, and half of a surrogate pair is no character by
    // itself, so trimming stops there. An all-blank text ends with start equal to end and gives an
    // empty string.
    while (start < end && !text[start].isSurrogate() && test(text[start].unicode()))
        ++start;
    while (end > start && !text[end - 1].isSurrogate() && test(text[end - 1].unicode()))
        --end;
    return text.mid(start, end - start);
}
} // namespace

QString trimmedWhitespace(const QString& text) { return trimmedBy(text, isWhitespace); }
QString trimmedWhitespaceAndNewlines(const QString& text) { return trimmedBy(text, isWhitespaceOrNewline); }

// Text made only of spaces, no-break spaces and line breaks counts as empty. Any surrogate counts
// as visible.
bool hasVisibleCharacter(QStringView text)
{
    for (const QChar c : text)
        if (c.isSurrogate() || !isWhitespaceOrNewline(c.unicode()))
            return true;
    return false;
}

const RichFont& bodyFont()
{
    // Built on the first call and kept for the life of the process. The font database needs a
    // QGuiApplication, so a first call made before one exists leaves the family at its default for
    // good.
    static const RichFont font = [] {
        RichFont body;
        if (qGuiApp)
            body.family = QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
        body.pointSize = 17;
        return body;
    }();
    return font;
}

// The sizes are CSS pixels, multiples of a 16 px body: h1 is 2 times, h3 1.17 times. Names must be
// lowercase.
std::optional<double> headingSize(const QString& element)
{
    static const QHash<QString, double> sizes = {{u"h1"_s, 32},    {u"h2"_s, 24},    {u"h3"_s, 18.72},
                                                 {u"h4"_s, 17.92}, {u"h5"_s, 13.28}, {u"h6"_s, 12.0}};
    const auto it = sizes.find(element);
    return it == sizes.end() ? std::nullopt : std::optional<double>(*it);
}

Declarations parseStyle(const QString& style)
{
    Declarations declarations;
    for (const QString& piece : style.split(u';', Qt::SkipEmptyParts)) {
        // Only the first colon separates, so a value may hold further colons.
        const qsizetype colon = piece.indexOf(u':');
        if (colon < 0)
            continue;
        const QString property = trimmedWhitespace(piece.left(colon)).toLower();
        if (property.isEmpty())
            continue;
        QString value = piece.mid(colon + 1);
        // Removed before the trim, so "red !important" ends as "red", which parseColor can match.
        value.remove(u"!important"_s, Qt::CaseSensitive);
        declarations.insert(property, trimmedWhitespace(value));
    }
    return declarations;
}

void applyDeclarations(const Declarations& declarations, Inline& style)
{
    if (const auto it = declarations.find(u"color"_s); it != declarations.end())
        if (const auto color = parseColor(*it))
            style.color = color;
    // The plain background property comes first; background-color is looked at only when
    // background is absent, not when its value fails to parse as a colour.
    auto background = declarations.find(u"background"_s);
    if (background == declarations.end())
        background = declarations.find(u"background-color"_s);
    if (background != declarations.end())
        if (const auto color = parseColor(*background))
            style.background = color;
    // Zero and negative sizes are ignored, though parseLength accepts them.
    if (const auto it = declarations.find(u"font-size"_s); it != declarations.end())
        if (const auto px = parseLength(*it); px && *px > 0)
            style.px = px;
    if (const auto it = declarations.find(u"font-weight"_s); it != declarations.end()) {
        static const QStringList on = {u"bold"_s, u"bolder"_s, u"600"_s, u"700"_s, u"800"_s, u"900"_s};
        static const QStringList off = {u"normal"_s, u"lighter"_s, u"100"_s, u"200"_s, u"300"_s, u"400"_s, u"500"_s};
        const QString weight = it->toLower();
        // A weight in neither list, such as "inherit", leaves bold as it was.
        if (on.contains(weight))
            style.bold = true;
        else if (off.contains(weight))
            style.bold = false;
    }
    if (const auto it = declarations.find(u"font-style"_s); it != declarations.end()) {
        const QString value = it->toLower();
        // Unlike the weight, any other value switches italic off, so "normal" undoes an italic set
        // earlier.
        style.italic = value == u"italic"_s || value == u"oblique"_s;
    }
    auto decoration = declarations.find(u"text-decoration"_s);
    if (decoration == declarations.end())
        decoration = declarations.find(u"text-decoration-line"_s);
    if (decoration != declarations.end()) {
        // The value may name several lines: "underline line-through" sets both flags, while "none"
        // clears both.
        const QString value = decoration->toLower();
        style.underline = value.contains(u"underline"_s);
        style.strike = value.contains(u"line-through"_s);
    }
}

void applyTagStyle(const QString& name, const QHash<QString, QString>& attributes, Inline& style)
{
    static const QHash<QString, int> kinds = {
        {u"b"_s, 1},    {u"strong"_s, 1}, {u"i"_s, 2},   {u"em"_s, 2},     {u"cite"_s, 2},  {u"dfn"_s, 2},
        {u"var"_s, 2},  {u"u"_s, 3},      {u"ins"_s, 3}, {u"s"_s, 4},      {u"strike"_s, 4}, {u"del"_s, 4},
        {u"mark"_s, 5}, {u"small"_s, 6},  {u"code"_s, 7}, {u"kbd"_s, 7},   {u"samp"_s, 7},  {u"tt"_s, 7},
        {u"font"_s, 8}, {u"a"_s, 9},      {u"h1"_s, 10}, {u"h2"_s, 10},    {u"h3"_s, 10},   {u"h4"_s, 10},
        {u"h5"_s, 10},  {u"h6"_s, 10}};
    // Tags with the same effect share a number. A name not in the table gives 0 and falls to the
    // default, leaving the style untouched.
    switch (kinds.value(name)) {
    case 1: style.bold = true; break;
    case 2: style.italic = true; break;
    case 3: style.underline = true; break;
    case 4: style.strike = true; break;
    case 5: style.background = defaultHighlight; break;
    // This is 0.8 of the 16 px body; pointSize turns it into 13.5 points.
    case 6: style.px = 12.8; break;
    case 7: style.code = true; break;
    case 8:
        if (const auto it = attributes.find(u"color"_s); it != attributes.end())
            if (const auto color = parseColor(*it))
                style.color = color;
        break;
    case 9:
        // A refused address leaves any link already in the style in place.
        if (const auto it = attributes.find(u"href"_s); it != attributes.end())
            if (const auto link = acceptedLink(*it))
                style.link = link;
        break;
    case 10:
        // A heading name added to the table above also needs an entry in headingSize, or this
        // assignment clears the size.
        style.px = headingSize(name);
        style.bold = true;
        break;
    default: break;
    }
}

// "start" and "end" are read as left and right whatever the text direction. The text is not
// trimmed here; values from parseStyle already are.
std::optional<Alignment> parseAlignment(const QString& text)
{
    const QString value = text.toLower();
    if (value == u"left"_s || value == u"start"_s)
        return Alignment::left;
    if (value == u"center"_s)
        return Alignment::center;
    if (value == u"right"_s || value == u"end"_s)
        return Alignment::right;
    if (value == u"justify"_s)
        return Alignment::justify;
    return std::nullopt;
}

std::optional<RGBA> parseColor(const QString& text)
{
    const QString t = trimmedWhitespace(text).toLower();
    RGBA color;
    // The prefix covers rgba() too. Commas, spaces and slashes all separate and empty pieces are
    // dropped, so "rgb(255, 0, 0)" and "rgb(255 0 0 / 50%)" both work, the latter with an alpha of
    // 0.5.
    if (t.startsWith(u"rgb"_s)) {
        const qsizetype open = t.indexOf(u'(');
        const qsizetype close = t.lastIndexOf(u')');
        if (open < 0 || close < 0 || close <= open)
            return std::nullopt;
        QStringList pieces;
        QString piece;
        for (const QChar c : QStringView(t).mid(open + 1, close - open - 1)) {
            if (c == u',' || c == u' ' || c == u'/') {
                if (!piece.isEmpty())
                    pieces << piece;
                piece.clear();
            } else {
                piece += c;
            }
        }
        if (!piece.isEmpty())
            pieces << piece;
        if (pieces.size() < 3)
            return std::nullopt;
        const auto r = channel(pieces[0]), g = channel(pieces[1]), b = channel(pieces[2]);
        if (!r || !g || !b)
            return std::nullopt;
        color = {*r, *g, *b, 1.0};
        if (pieces.size() > 3) {
            const QString& alpha = pieces[3];
            std::optional<double> a = alpha.endsWith(u'%') ? number(alpha.chopped(1)) : number(alpha);
            if (a && alpha.endsWith(u'%'))
                *a /= 100;
            // An unreadable alpha means opaque, whereas an unreadable channel refuses the whole
            // colour.
            color.a = a.value_or(1.0);
        }
    } else if (t.startsWith(u'#')) {
        QList<int> digits;
        for (const QChar c : QStringView(t).mid(1)) {
            const int d = hexDigit(c);
            if (d < 0)
                return std::nullopt;
            digits << d;
        }
        switch (digits.size()) {
        case 3:
        case 4:
            // A short digit stands for itself doubled, d * 16 + d, so #f80 gives 255, 136, 0.
            color = {digits[0] * 17, digits[1] * 17, digits[2] * 17,
                     digits.size() == 4 ? digits[3] * 17 / 255.0 : 1.0};
            break;
        case 6:
        case 8:
            color = {digits[0] * 16 + digits[1], digits[2] * 16 + digits[3], digits[4] * 16 + digits[5],
                     digits.size() == 8 ? (digits[6] * 16 + digits[7]) / 255.0 : 1.0};
            break;
        default: return std::nullopt;
        }
    } else {
        const auto it = std::find_if(std::begin(colorNames), std::end(colorNames),
                                     [&t](const NamedColor& named) { return t == QLatin1StringView(named.name); });
        if (it == std::end(colorNames))
            return std::nullopt;
        color = it->color;
    }
    return clamped(color);
}

std::optional<double> parseLength(const QString& text)
{
    const QString t = trimmedWhitespace(text).toLower();
    // Zero is the one length accepted without a unit; "12" gives nullopt.
    if (t == u"0"_s)
        return 0.0;
    for (const Unit& unit : lengthUnits) {
        const QLatin1StringView suffix(unit.suffix);
        if (!t.endsWith(suffix))
            continue;
        // Trimmed again so that "12 px" reads as 12.
        const auto value = number(trimmedWhitespace(t.chopped(suffix.size())));
        if (!value)
            return std::nullopt;
        return std::clamp(*value * unit.factor, -2000.0, 2000.0);
    }
    return std::nullopt;
}

// Only absolute addresses with one of the three schemes pass; a relative one has no colon and is
// refused. The scheme is compared in lowercase, but the text returned keeps its case.
std::optional<QString> acceptedLink(const QString& text)
{
    const QString t = trimmedWhitespaceAndNewlines(text);
    const qsizetype colon = t.indexOf(u':');
    if (colon < 0)
        return std::nullopt;
    const QString scheme = t.left(colon).toLower();
    if (scheme == u"http"_s || scheme == u"https"_s || scheme == u"mailto"_s)
        return t;
    return std::nullopt;
}

std::optional<double> pointSize(double px)
{
    // 16 px is body size, and nullopt tells font to use the body font. The tolerance catches
    // converted values: 12pt is 12 * 1.333 = 15.996 px.
    if (std::abs(px - 16) < 0.01)
        return std::nullopt;
    for (const StyleSize& size : styleSizes)
        if (std::abs(px - size.px) < 0.01)
            return size.points;
    // Scales the 16 px body to 17 points and rounds to the nearest half: 24 px gives 25.5. Sizes
    // that round to 0, such as 0.2 px, fall back to the body size.
    const double v = roundHalfAway(px * 17 / 16 * 2) / 2;
    return v > 0 ? std::optional<double>(v) : std::nullopt;
}

RichFont font(std::optional<double> points, bool bold, bool italic, bool code)
{
    RichFont result;
    if (code) {
        result.monospace = true;
        // Code without a size of its own gets 0.94 * 17 = 15.98 points, slightly smaller than the
        // body.
        result.pointSize = points.value_or(0.94 * bodyFont().pointSize);
        result.bold = bold;
        result.italic = italic;
        return result;
    }
    if (!points)
        return withTraits(bodyFont(), bold, italic);
    for (const StyleSize& size : styleSizes) {
        // Exact comparison works because table sizes and half-point steps are both exact in a
        // double.
        if (*points == size.points) {
            result.pointSize = size.points; // the system face at a text-style size
            result.bold = bold;
            result.italic = italic;
            return result;
        }
    }
    result = bodyFont();
    result.pointSize = *points;
    return withTraits(result, bold, italic);
}

// Grey means the channels differ by less than 0.08, at most 20 of 255. Of the opaque greys, those
// with a mean up to 56 or from 217 are dropped and the middle ones, such as 128, are kept; a grey
// with alpha below 0.95 is dropped at any brightness.
bool isDroppedGrey(const RGBA& color)
{
    const double r = color.r / 255.0, g = color.g / 255.0, b = color.b / 255.0;
    if (std::max({r, g, b}) - std::min({r, g, b}) >= 0.08)
        return false;
    const double mean = (r + g + b) / 3;
    return mean < 0.22 || mean > 0.85 || color.a < 0.95;
}

// Nearly transparent backgrounds and those with all three channels at 235 or more are not shown;
// 255, 255, 200 is, because of its blue.
bool isShownBackground(const RGBA& color)
{
    return color.a >= 0.05 && !(color.r >= 235 && color.g >= 235 && color.b >= 235);
}

TextAttributes textAttributes(const Inline& style, FontCache& fonts)
{
    TextAttributes attributes;
    // The key holds just the fields the font depends on, so styles that differ only in colour or
    // link share one entry. If font comes to use another field, it must be added here, or the
    // cache returns the wrong font.
    Inline key;
    key.bold = style.bold;
    key.italic = style.italic;
    key.code = style.code;
    key.px = style.px;
    auto cached = fonts.find(key);
    if (cached == fonts.end()) {
        const std::optional<double> points = style.px ? pointSize(*style.px) : std::nullopt;
        cached = fonts.insert(key, font(points, style.bold, style.italic, style.code));
    }
    attributes.font = *cached;
    const bool background = style.background && isShownBackground(*style.background);
    if (background)
        attributes.background = RichColor::fixed(qColor(*style.background));
    // Over a shown background the text colour is kept even when it is a dropped grey: black on
    // yellow stays black, while black alone sets no foreground.
    if (style.color && (background || !isDroppedGrey(*style.color)))
        attributes.foreground = RichColor::fixed(qColor(*style.color));
    if (style.underline)
        attributes.underline = 1;
    if (style.strike)
        attributes.strike = 1;
    if (style.link) {
        const QUrl url(*style.link, QUrl::StrictMode);
        if (url.isValid())
            attributes.link = *style.link;
    }
    return attributes;
}

std::optional<ParagraphStyle> paragraphStyle(std::optional<Alignment> alignment, bool rightToLeft, double indent)
{
    TextAlignment text = TextAlignment::natural;
    if (alignment) {
        switch (*alignment) {
        case Alignment::center: text = TextAlignment::center; break;
        case Alignment::justify: text = TextAlignment::justified; break;
        // The side that is already the start for the direction becomes natural: right in
        // right-to-left text, left otherwise. With no indent, such a paragraph needs no style and
        // gives nullopt.
        case Alignment::right: text = rightToLeft ? TextAlignment::natural : TextAlignment::right; break;
        case Alignment::left: text = rightToLeft ? TextAlignment::left : TextAlignment::natural; break;
        }
    }
    if (text == TextAlignment::natural && indent <= 0)
        return std::nullopt;
    return ParagraphStyle{text, indent, indent};
}

// The first letter decides: "123" followed by Hebrew gives true, "abc" followed by Hebrew gives
// false. Text with no letter in its first 4000 characters counts as left-to-right.
bool isRightToLeft(QStringView text)
{
    int examined = 0;
    for (const char32_t c : text.toUcs4()) {
        if (++examined > 4000)
            return false;
        const bool rtlBlock = (c >= 0x0590 && c <= 0x08FF) || (c >= 0xFB1D && c <= 0xFDFF) || (c >= 0xFE70 && c <= 0xFEFF)
                              || (c >= 0x10800 && c <= 0x10FFF);
        if (rtlBlock) {
            // Arabic-Indic digits lie inside the block but do not settle the direction, so the
            // search goes on.
            if ((c >= 0x0660 && c <= 0x0669) || (c >= 0x06F0 && c <= 0x06F9))
                continue;
            return true;
        }
        if (c >= 0x1E800 && c <= 0x1EFFF)
            return true;
        // Must come after the right-to-left ranges, since Hebrew and Arabic letters are alphabetic
        // too.
        if (u_hasBinaryProperty(UChar32(c), UCHAR_ALPHABETIC))
            return false;
    }
    return false;
}

} // namespace wyvra::RichHTML
