/*
 * Shortens prompt texts to a limit in UTF-16 units, keeping the start, the end, both ends or the
 * last turn. Text that already fits comes back unchanged. trimKeepingLastTurn() builds on
 * trimKeepingEnd() and trimMiddle(), and the latter falls back to trim() when room is short.
 */
#include "Wyvra/cloudai/AIContextBudget.h"

#include "platform/text/CharacterRuns.h"
#include "platform/text/Characters.h"

using namespace Qt::StringLiterals;

namespace wyvra::AIContextBudget {

namespace {

const QString ellipsis = u"…"_s;

qsizetype lastBreak(const QString& text)
{
    return std::max(text.lastIndexOf(u' '), text.lastIndexOf(u'\n'));
}

} // namespace

QString trim(const QString& text, qsizetype max)
{
    if (text.size() <= max)
        return text;
    if (max < 2)
        return {};
    const QString head = platform::leadingUnits(text, max - 1);
    const qsizetype at = lastBreak(head);
    // With max 10, "hello brave world" gives the head "hello bra"; its break at 5 lies past 4, so
    // the result is "hello…". An earlier break would waste over half the room.
    if (at >= 0 && at > (max - 1) / 2)
        return head.left(at).trimmed() + ellipsis;
    return head + ellipsis;
}

QString trimKeepingEnd(const QString& text, qsizetype max)
{
    if (text.size() <= max)
        return text;
    if (max < 3)
        return {};
    const QString tail = platform::trailingUnits(text, max - 1);
    const qsizetype newline = tail.indexOf(u'\n');
    if (newline < 0)
        return ellipsis + tail;
    const QString rest = tail.mid(newline + 1);
    if (rest.size() > (max - 1) / 2)
        return ellipsis + u'\n' + rest;
    return ellipsis + tail;
}

QString trimMiddle(const QString& text, qsizetype max)
{
    if (text.size() <= max)
        return text;
    const qsizetype room = max - 3;
    if (room <= 30)
        return trim(text, max);
    const QString head = platform::leadingUnits(text, room / 3);
    // The tail starts after the head, so they cannot overlap, and takes any units the head left
    // unused. With max 103, the room is 100: 33 and up to 67.
    const QString tail = platform::trailingUnits(QStringView(text).mid(head.size()), room - head.size());
    return head + u"\n…\n"_s + tail;
}

QString trimKeepingLastTurn(const QString& text, qsizetype max, const QString& marker)
{
    if (text.size() <= max)
        return text;
    qsizetype start = -1;
    const qsizetype newline = text.lastIndexOf(u'\n' + marker);
    if (newline >= 0)
        start = newline + 1;
    else if (text.startsWith(marker))
        start = 0;
    else
        return trimMiddle(text, max);
    const QString lastTurn = text.mid(start);
    // With max 1000, a last turn of 936 units or more drops the earlier text; 935 leaves it 65.
    if (lastTurn.size() >= max - 64)
        return trimMiddle(lastTurn, max);
    return trimKeepingEnd(text.left(start), max - lastTurn.size()) + lastTurn;
}

int estimatedTokens(const QString& text)
{
    // Adding 3 rounds up: 9 characters make 12 / 4 = 3 tokens.
    return static_cast<int>((platform::characterCount(text) + 3) / 4);
}

} // namespace wyvra::AIContextBudget
