/*
 * Cuts text only at grapheme boundaries. characterEnds walks the text once and yields the end
 * offsets; the other functions slice by them, so no surrogate pair or joined emoji is split. The
 * two budgeted cuts return before any walk when the text already fits.
 */
#include "platform/text/CharacterRuns.h"

#include <QTextBoundaryFinder>

namespace wyvra::platform {

QList<qsizetype> characterEnds(QStringView text)
{
    QList<qsizetype> ends;
    if (text.isEmpty())
        return ends;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text.data(), text.size());
    for (qsizetype end = finder.toNextBoundary(); end != -1; end = finder.toNextBoundary())
        ends.append(end);
    return ends;
}

QStringList characters(QStringView text)
{
    QStringList result;
    qsizetype start = 0;
    for (const qsizetype end : characterEnds(text)) {
        result.append(text.mid(start, end - start).toString());
        start = end;
    }
    return result;
}

QString leadingUnits(QStringView text, qsizetype maxUnits)
{
    if (maxUnits <= 0)
        return {};
    if (text.size() <= maxUnits)
        return text.toString();
    qsizetype cut = 0;
    for (const qsizetype end : characterEnds(text)) {
        if (end > maxUnits)
            break;
        // If the first character alone is over budget, cut stays 0 and the result is empty.
        cut = end;
    }
    return text.left(cut).toString();
}

QString trailingUnits(QStringView text, qsizetype maxUnits)
{
    if (maxUnits <= 0)
        return {};
    if (text.size() <= maxUnits)
        return text.toString();
    // Characters start at 0 and at every end but the last: take the first start at or after `earliest`.
    const qsizetype earliest = text.size() - maxUnits;
    qsizetype start = text.size();
    // Size 6 with ends 1, 3, 6 and maxUnits 4 gives earliest 2, so the cut starts at 3.
    for (const qsizetype end : characterEnds(text)) {
        if (end >= earliest) {
            start = end;
            break;
        }
    }
    return text.mid(start).toString();
}

} // namespace wyvra::platform
