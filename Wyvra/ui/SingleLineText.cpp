/*
 * Replaces line breaks with spaces in one pass that starts at the first break found, so text
 * without a break is returned before anything is built.
 */
#include "Wyvra/ui/SingleLineText.h"

namespace wyvra::ui {

namespace {

bool isLineBreak(QChar c)
{
    const char16_t u = c.unicode();
    return u == 0x000A || u == 0x000B || u == 0x000C || u == 0x000D || u == 0x0085 || u == 0x2028 || u == 0x2029;
}

} // namespace

QString singleLineText(const QString& text)
{
    qsizetype first = 0;
    while (first < text.size() && !isLineBreak(text[first]))
        ++first;
    if (first == text.size())
        return text;
    QString cleaned = text.left(first);
    cleaned.reserve(text.size());
    // "a", CR LF, LF, "b" comes out as "a", two spaces, "b": the pair gives one space and the lone
    // LF another.
    for (qsizetype i = first; i < text.size(); ++i) {
        if (!isLineBreak(text[i])) {
            cleaned += text[i];
            continue;
        }
        cleaned += u' ';
        if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n')
            ++i; // one character to the reader
    }
    return cleaned;
}

} // namespace wyvra::ui
