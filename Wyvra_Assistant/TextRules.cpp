/*
 * Pure text tests that decide whether a field holds prose worth checking, whether it is an
 * instruction to the assistant, and how much real content it has. They keep no state beyond tables
 * and patterns built on first use, so they can be called in any order. isCheckableProse judges
 * links and paths itself and leaves code to looksLikeCode.
 */
#include "Wyvra_Assistant/TextRules.h"

#include "Wyvra_Assistant/SpellingChecks.h"

#include <QRegularExpression>

#include <algorithm>
#include <array>

using namespace Qt::StringLiterals;

namespace wyvra::assistant {

QString normalizedWhitespace(const QString& text)
{
    static const QRegularExpression spaces(u"\\s+"_s, QRegularExpression::UseUnicodePropertiesOption);
    QString out = text;
    out.replace(spaces, u" "_s);
    return out.trimmed();
}

bool isAICommand(const QString& text)
{
    const QString t = text.trimmed().toLower();
    // Each prefix ends in a space or colon, so "write me a note" matches and "writer" does not; as
    // the text is trimmed first, a bare "write" does not match either.
    static const std::array prefixes{u"write "_s,     u"draft "_s,     u"compose "_s,   u"create "_s, u"generate "_s, u"reply to "_s,
                                     u"summarize "_s, u"summarise "_s, u"translate "_s, u"ai:"_s,     u"/ai "_s};
    return std::any_of(prefixes.begin(), prefixes.end(), [&](const QString& prefix) { return t.startsWith(prefix); });
}

bool isCheckableProse(const QString& text)
{
    static const QRegularExpression domain(u"^[\\w\\-]+(\\.[\\w\\-]+)+(/\\S*)?$"_s, QRegularExpression::UseUnicodePropertiesOption);
    static const QRegularExpression whitespace(u"\\s+"_s, QRegularExpression::UseUnicodePropertiesOption);
    const QStringList words = text.split(whitespace, Qt::SkipEmptyParts);
    if (words.isEmpty())
        return false;
    // The first word that is not link-like settles the answer; a text of links alone falls through
    // to false.
    for (const QString& word : words) {
        bool linkLike = word.contains(u"://"_s) || word.startsWith(u"www."_s) || (word.contains(u'@') && word.contains(u'.'))
                        || word.startsWith(u'/') || word.startsWith(u"~/"_s);
        if (!linkLike && word.contains(u'.') && !word.endsWith(u'.'))
            linkLike = domain.match(word).hasMatch();
        if (!linkLike)
            return !looksLikeCode(text);
    }
    return false;
}

int letterCount(const QString& text)
{
    int count = 0;
    for (const char32_t c : text.toUcs4()) {
        // These are marks by category and would be counted below: a keycap digit (digit, U+FE0F,
        // U+20E3) must count 1, not 3.
        if (c == 0x20E3 || (c >= 0xFE00 && c <= 0xFE0F) || (c >= 0xE0100 && c <= 0xE01EF))
            continue;
        switch (QChar::category(c)) {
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
            ++count;
            break;
        default:
            break;
        }
    }
    return count;
}

} // namespace wyvra::assistant
