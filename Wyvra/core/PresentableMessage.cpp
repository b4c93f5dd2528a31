/*
 * Cuts the text into grapheme clusters once and judges length, first and last character on that
 * list, so a letter with combining marks counts as one character. The space and the two refused
 * signs are looked for in the text itself.
 */
#include "Wyvra/core/PresentableMessage.h"

#include <QStringList>
#include <QTextBoundaryFinder>

using namespace Qt::StringLiterals;

namespace wyvra::CloudAIService {

namespace {

constexpr qsizetype minimumCharacters = 8;
constexpr qsizetype maximumCharacters = 400;

// The text's user-perceived characters (grapheme clusters).
QStringList characters(const QString& text)
{
    QStringList result;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    // The finder starts at 0 and stops at each cluster's end, the last being the end of the text;
    // an empty text gives an empty list.
    while (finder.toNextBoundary() != -1) {
        const qsizetype end = finder.position();
        result.append(text.mid(start, end - start));
        start = end;
    }
    return result;
}

bool beginsWithUpperCaseOrCaselessLetter(const QString& character)
{
    const QList<uint> scalars = character.toUcs4();
    if (scalars.isEmpty())
        return false;
    const char32_t first = scalars.front();
    if (!QChar::isLetter(first))
        return false;
    if (QChar::isUpper(first))
        return true;
    // A caseless letter maps to itself both ways, while "a" becomes "A" and is refused.
    return scalars.size() == 1 && QChar::toUpper(first) == first && QChar::toLower(first) == first;
}

bool isSentenceEnd(const QString& character)
{
    return character == u"."_s || character == u"!"_s || character == u"?"_s || character == u"…"_s
        || character == u"।"_s;
}

} // namespace

bool presentableServerMessage(const QString& text)
{
    const QStringList chars = characters(text);
    // Comes first because front() and back() below need a character to be there. "Failed." has 7
    // and is refused.
    if (chars.size() < minimumCharacters || chars.size() > maximumCharacters)
        return false;
    return beginsWithUpperCaseOrCaselessLetter(chars.front()) && isSentenceEnd(chars.back())
        && text.contains(u' ') && !text.contains(u'{') && !text.contains(u'<');
}

} // namespace wyvra::CloudAIService
