#pragma once

#include "Wyvra/assistant/AssistantMessage.h"
#include "Wyvra/assistant/OnDeviceChat.h"

#include <QList>
#include <QString>

#include <optional>

// Every text a turn sends, built from the transcript within fixed budgets (user-perceived
// characters): the conversation text, the turn prompt with the retrieved context and a linked
// page in front, the prompts of the proxy and of the user's own key, and the on-device model's
// history and system prompt. Stateless; any thread (the memory and profile reads included).
namespace wyvra::AssistantPrompts {

inline constexpr qsizetype promptLimit = 16000;
inline constexpr qsizetype conversationBudget = 4000;
inline constexpr qsizetype lineLimit = 1500;
inline constexpr qsizetype webTextLimit = 10000;
inline constexpr qsizetype onDeviceWebTextLimit = 4000;
inline constexpr qsizetype onDeviceMemoryLimit = 1500;
inline constexpr auto memoryScope = "assistant";

// The prompt clipped to promptBudget, after "Conversation so far:" and the earlier messages (all
// but the last entry, failed replies left out, the newest that fit total/perTurn).
QString conversationText(const QList<AssistantMessage>& messages, const QString& prompt, qsizetype promptBudget,
                         qsizetype totalBudget, qsizetype perTurnBudget);
// conversationText with the text turn's budgets (16,000, 4,000, 1,500).
QString conversationPrompt(const QList<AssistantMessage>& messages, const QString& prompt);
// The newest user message before the last entry.
std::optional<QString> previousUserPrompt(const QList<AssistantMessage>& messages);

// The web text and the retrieved context, then the conversation (prefixed "User: " when it does
// not begin with the conversation header).
QString turnPrompt(const std::optional<QString>& webText, const std::optional<QString>& retrievedContext,
                   const QString& conversation);
// The cloud prompt builder's user prompt of the assistant (memory scope "assistant"), with the
// profile block for the proxy and without it for the user's own key.
QString proxyUserPrompt(const QString& turnPrompt);
QString ownKeyUserPrompt(const QString& turnPrompt);
// The base system prompt, the personal context when there is one, the speech caveat for a
// dictated turn; blank lines between.
QString ownKeySystemPrompt(bool voiceOrigin);

// Every entry but failed replies, the turn's own message included.
QList<OnDeviceChat::Turn> onDeviceHistory(const QList<AssistantMessage>& messages);
// Profile, memory, retrieved context, web text and the caveat, when present; nothing when empty.
std::optional<QString> onDeviceSystemPrompt(const std::optional<QString>& retrievedContext,
                                            const std::optional<QString>& webText, bool voiceOrigin);

} // namespace wyvra::AssistantPrompts
