#pragma once

#include "Wyvra/appgroup/CloudAIProvider.h"
#include "Wyvra/appgroup/KeyboardAIBridgeRequest.h"
#include "platform/text/Clip.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

// The texts of every cloud request: the user prompt with its context fitted into the budget, the
// fixed system prompt of each request type, the personal context and answer-language line added
// to system prompts, the output token limit, and the small route decisions that go with them.
// Synchronous and stateless; they read the user's settings in the suite. Any thread.
namespace wyvra::CloudAIService {

using WyvraDataService::AIRequestType;
using WyvraDataService::CloudAIProvider;

// The request type's name as the backend and the usage log know it ("smartAssist").
QString requestTypeName(AIRequestType type);
// smartAssist, personalReply and assistant: the requests that speak for the user.
bool isPersonalRequest(AIRequestType type);

// The budget cuts (platform/text/Clip.h), under the names the prompts use.
using platform::clip;
using platform::clipTurns;

// The user prompt: the fenced web page, the context line, the USER PROFILE block (includeProfile),
// the AI memory of memoryScope, then the message; cut to AIContextBudget::userPrompt.
QString buildUserPrompt(const QString& message, AIRequestType requestType,
                        const std::optional<QString>& memoryScope, bool includeProfile,
                        const std::optional<QString>& context, const std::optional<QString>& webPageText);

// The USER PROFILE block, or nothing when sharing is off or no value is left.
std::optional<QString> profileBlock();
// Adds "label: value" to `lines` unless the value is empty or the keyboard context already holds it.
void appendProfileLine(const QString& label, const QString& value, qsizetype budget, bool unclipped,
                       const QString& normalisedKeyboardContext, QStringList& lines);
// The personal context a caller adds to a system prompt after "\n\n" (keyboard context, then profile).
std::optional<QString> systemPromptContext(AIRequestType requestType);
// The same with the profile first, for the assistant's turns.
std::optional<QString> profileContext();

// The fixed system prompt of the type, and the text unchanged.
std::pair<QString, QString> systemPromptForRequestType(AIRequestType requestType, const QString& text);
// The translation system prompt, naming the target language when a code is given.
QString translationPrompt(const std::optional<QString>& targetLanguage);
// "Write your answer in <language>, ..." for a keyboard language other than English or Hindi.
std::optional<QString> answerLanguageInstruction(const std::optional<QString>& languageCode,
                                                 AIRequestType requestType);
// The output token limit: the type's floor or an estimate from the input, at most 8192.
int maxTokens(AIRequestType requestType, const QString& text);
// Records the time of a keyboard conversation turn (smartAssist and personalReply only).
void markConversationTurn(AIRequestType requestType);
inline constexpr auto conversationLastTurnAtKey = "wyvra_conversation_last_turn_at"; // per user

// The added system-prompt lines of the answer flows.
QString speechCaveat();
QString attachmentInstruction();

// The model to use when the request carries an image.
QString visionModel(CloudAIProvider provider, const QString& model);

struct OwnKeyCandidate {
    CloudAIProvider provider = CloudAIProvider::groq;
    QString model;
    friend bool operator==(const OwnKeyCandidate&, const OwnKeyCandidate&) = default;
};
// The (provider, model) pairs the user holds keys for, the chosen provider first; at most 4.
QList<OwnKeyCandidate> ownKeyCandidates();
// Adds the provider's models (the chosen or first one, and `models` more) when a key is stored.
void addOwnKeyCandidates(CloudAIProvider provider, int alternatives, QList<OwnKeyCandidate>& list);

// "code" and "message" (also "message" of an object "message") of a JSON error body.
std::optional<QString> errorCode(const QByteArray& body);
std::optional<QString> errorMessage(const QByteArray& body);
// An answer's body as text for an error: empty when it is not valid UTF-8.
QString bodyTextOrEmpty(const QByteArray& body);

// Refreshes the keyboard profile in the background when it is stale; returns at once.
void prefetchKeyboardProfile();

} // namespace wyvra::CloudAIService
