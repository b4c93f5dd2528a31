#pragma once

#include "Wyvra/richtext/AttributedText.h"

#include <QHash>
#include <QMap>
#include <QString>

#include <optional>

// The style vocabulary shared by the rich-text HTML reader and writer: character styles, the CSS
// value grammars we understand, the link rule, the px/point size mapping, the text direction
// test, and how a style becomes attributes of our attributed text.
namespace wyvra::RichHTML {

struct RGBA {
    int r = 0;
    int g = 0;
    int b = 0;
    double a = 1.0; // rounded to two decimals

    friend bool operator==(const RGBA&, const RGBA&) = default;
};

enum class Alignment { left, center, right, justify };

// The character style of a piece of text; the default value is the plain inline.
struct Inline {
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool strike = false;
    bool code = false;
    std::optional<double> px;
    std::optional<RGBA> color;
    std::optional<RGBA> background;
    std::optional<QString> link;

    bool isPlain() const { return *this == Inline{}; }
    friend bool operator==(const Inline&, const Inline&) = default;
};

size_t qHash(const RGBA& color, size_t seed = 0);
size_t qHash(const Inline& style, size_t seed = 0);

// Tab and Unicode Zs; the second set adds U+000A to U+000D, U+0085, U+2028 and U+2029.
bool isWhitespace(char32_t c);
bool isWhitespaceOrNewline(char32_t c);
QString trimmedWhitespace(const QString& text);
QString trimmedWhitespaceAndNewlines(const QString& text);
// A character outside the whitespace-and-newline set.
bool hasVisibleCharacter(QStringView text);

// The body text font, fixed at its first use.
const RichFont& bodyFont();
inline constexpr RGBA defaultHighlight{255, 255, 0, 1.0};
// Element name to CSS px.
std::optional<double> headingSize(const QString& element);

using Declarations = QMap<QString, QString>;
Declarations parseStyle(const QString& style);
void applyDeclarations(const Declarations& declarations, Inline& style);
void applyTagStyle(const QString& name, const QHash<QString, QString>& attributes, Inline& style);
std::optional<Alignment> parseAlignment(const QString& text);
std::optional<RGBA> parseColor(const QString& text);
std::optional<double> parseLength(const QString& text);
std::optional<QString> acceptedLink(const QString& text);
std::optional<double> pointSize(double px);

RichFont font(std::optional<double> points, bool bold, bool italic, bool code);
using FontCache = QHash<Inline, RichFont>;
TextAttributes textAttributes(const Inline& style, FontCache& fonts);
std::optional<ParagraphStyle> paragraphStyle(std::optional<Alignment> alignment, bool rightToLeft, double indent);
bool isRightToLeft(QStringView text);

// The grey test both directions apply: near-black, near-white and translucent greys are dropped
// without a background so that text follows the appearance.
bool isDroppedGrey(const RGBA& color);
// A background worth showing: visible and not near white.
bool isShownBackground(const RGBA& color);

} // namespace wyvra::RichHTML
