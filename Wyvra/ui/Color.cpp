/*
 * Turns a hexadecimal colour text into a QColor in three steps that each work on the same trimmed
 * view. The ends are trimmed, the leading digits are read into one number, and the length in
 * characters picks how that number is split into channels. The digits and the length are judged
 * separately, so a text of accepted length still gives a colour when its digits stop early.
 */
#include "Wyvra/ui/Color.h"

#include <QTextBoundaryFinder>

#include <limits>

namespace wyvra::Color {

namespace {

// Letters, marks and digits of any script count, as alphanumeric characters do elsewhere.
bool isAlphanumeric(char32_t codePoint)
{
    switch (QChar::category(codePoint)) {
    case QChar::Letter_Uppercase:
    case QChar::Letter_Lowercase:
    case QChar::Letter_Titlecase:
    case QChar::Letter_Modifier:
    case QChar::Letter_Other:
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
    case QChar::Mark_Enclosing:
    case QChar::Number_DecimalDigit:
    case QChar::Number_Letter:
    case QChar::Number_Other:
        return true;
    default:
        return false;
    }
}

// Walks by code point, not by UTF-16 unit, so a letter outside the basic plane is classified whole
// and never cut in half. "#7B6BFF;" has its first match at 1 and its end at 7, leaving "7B6BFF";
// separators between two alphanumerics stay. The result points into the caller's text, which must
// outlive it. With nothing alphanumeric it is an empty view.
QStringView trimmed(QStringView text)
{
    qsizetype first = -1, end = 0;
    for (qsizetype at = 0; at < text.size();) {
        char32_t codePoint = text[at].unicode();
        qsizetype width = 1;
        if (QChar::isHighSurrogate(codePoint) && at + 1 < text.size() && text[at + 1].isLowSurrogate()) {
            codePoint = QChar::surrogateToUcs4(text[at], text[at + 1]);
            width = 2;
        }
        if (isAlphanumeric(codePoint)) {
            if (first < 0)
                first = at;
            end = at + width;
        }
        at += width;
    }
    return first < 0 ? QStringView() : text.sliced(first, end - first);
}

int hexDigit(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    return -1;
}

// Leading hexadecimal digits as one unsigned number (an optional 0x or 0X before them); 0 when
// there are none, the largest value when they overflow.
quint64 scanHex(QStringView text)
{
    if (text.size() > 2 && text[0] == u'0' && (text[1] == u'x' || text[1] == u'X') && hexDigit(text[2]) >= 0)
        text = text.sliced(2);
    quint64 value = 0;
    for (const QChar c : text) {
        const int digit = hexDigit(c);
        if (digit < 0)
            break;
        // Tested before the shift: above 60 bits, four more would push the top digit out and wrap
        // to a wrong small number.
        if (value > (std::numeric_limits<quint64>::max() >> 4))
            return std::numeric_limits<quint64>::max();
        value = (value << 4) | quint64(digit);
    }
    return value;
}

// Counts what a reader sees as characters, so a letter with a combining accent is one although it
// takes two units. The finder returns -1 past the end, which stops the loop and gives 0 for an
// empty text.
qsizetype characterCount(QStringView text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text.toString());
    qsizetype count = 0;
    while (finder.toNextBoundary() > 0)
        ++count;
    return count;
}

} // namespace

// The number is right-aligned in its channels: "7B6BZZ" counts six characters but reads as 0x7B6B,
// giving red 0, green 0x7B, blue 0x6B.
QColor fromHex(QStringView text)
{
    const QStringView cleaned = trimmed(text);
    const quint64 number = scanHex(cleaned);
    int alpha = 255, red = 0, green = 0, blue = 0;
    switch (characterCount(cleaned)) {
    case 8:
        alpha = int((number >> 24) & 0xFF);
        red = int((number >> 16) & 0xFF);
        green = int((number >> 8) & 0xFF);
        blue = int(number & 0xFF);
        break;
    case 6:
        red = int((number >> 16) & 0xFF);
        green = int((number >> 8) & 0xFF);
        blue = int(number & 0xFF);
        break;
    case 3:
        // Multiplying a digit by 17 repeats it: 0xF becomes 255 and 0x8 becomes 0x88, so "F80"
        // equals "FF8800".
        red = int((number >> 8) & 0xF) * 17;
        green = int((number >> 4) & 0xF) * 17;
        blue = int(number & 0xF) * 17;
        break;
    default:
        return QColor::fromRgba(fallback);
    }
    return QColor(red, green, blue, alpha);
}

} // namespace wyvra::Color
