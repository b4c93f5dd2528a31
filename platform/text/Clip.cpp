/*
 * Shortens texts to character budgets, trying the cheap unit count before splitting into
 * characters. clipTurns applies clip from the newest turn backwards, so the turns it keeps are
 * always an unbroken run.
 */
#include "platform/text/Clip.h"

#include "platform/text/CharacterRuns.h"
#include "platform/text/Characters.h"

using namespace Qt::StringLiterals;

namespace wyvra::platform {

QString clip(const QString& text, qsizetype max)
{
    if (max < 2)
        return text;
    // Most texts are far below their budget: UTF-16 units are never fewer than characters.
    if (text.size() <= max)
        return text;
    const QStringList all = characters(text);
    if (all.size() <= max)
        return text;
    // One place of the budget is kept for the "…".
    const QStringList head = all.mid(0, max - 1);
    qsizetype at = -1;
    for (qsizetype i = head.size() - 1; i >= 0; --i) {
        if (head[i] == u" "_s || head[i] == u"\n"_s) {
            at = i;
            break;
        }
    }
    // With max 10, head holds 9 characters and only a break at index 6 or later is used.
    if (at >= 0 && at > max / 2)
        return head.mid(0, at).join(QString()).trimmed() + u"…"_s;
    return head.join(QString()) + u"…"_s;
}

QStringList clipTurns(const QStringList& turns, qsizetype total, qsizetype perTurn)
{
    QStringList kept;
    qsizetype used = 0;
    for (qsizetype i = turns.size() - 1; i >= 0; --i) {
        const QString turn = clip(turns[i], perTurn);
        const qsizetype cost = characterCount(turn) + 1;
        if (used + cost > total)
            break;
        used += cost;
        kept.prepend(turn);
    }
    return kept;
}

} // namespace wyvra::platform
