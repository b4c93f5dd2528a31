#pragma once

#include <QString>

// The fixed text budgets of cloud prompts and the cuts that fit a text into one. Character budgets
// count what the user sees as characters; userPrompt counts UTF-16 code units. The four cuts
// measure in UTF-16 units, never split a character and mark a cut with "…" (one unit).
namespace wyvra::AIContextBudget {

inline constexpr qsizetype currentMessage = 16000;   // characters
inline constexpr qsizetype conversation = 4000;      // characters, all earlier turns together
inline constexpr qsizetype conversationTurn = 1500;  // characters, each earlier turn
inline constexpr qsizetype profile = 1200;           // characters
inline constexpr qsizetype memory = 1500;            // characters
inline constexpr qsizetype webPage = 10000;          // characters
inline constexpr qsizetype userPrompt = 15500;       // UTF-16 units

// The start, cut after its last space or line break when that lies past the middle.
QString trim(const QString& text, qsizetype max);
// The end, without its partial first line when enough is left after it.
QString trimKeepingEnd(const QString& text, qsizetype max);
// A third from the start and the rest from the end, joined by "\n…\n".
QString trimMiddle(const QString& text, qsizetype max);
// Keeps the last turn (from the last line starting with `marker`) whole and cuts what comes before
// it from the front; a last turn that alone needs nearly all the room is cut in the middle.
QString trimKeepingLastTurn(const QString& text, qsizetype max, const QString& marker);

// A rough token count: user-perceived characters divided by four, rounded up.
int estimatedTokens(const QString& text);

} // namespace wyvra::AIContextBudget
