#pragma once

#include "Wyvra/appgroup/KeyboardAIBridgeRequest.h"
#include "Wyvra/cloudai/CloudAIRecords.h"
#include "Wyvra/cloudai/ProxyStream.h"
#include "platform/network/UrlCancelToken.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// The streamed answer flows: each picks the backend proxy or, when the user prefers their own key
// (or the caller asks for it), the provider with the user's key; builds the prompts for that
// route; and hands every piece to onDelta on the main thread, in order. The result is whether the
// answer ended normally (false: cut off or declined after some text). Errors pass unchanged.
namespace wyvra::CloudAIService {

// A message to the assistant persona, answered on its own (no history beyond the AI memory).
struct AssistantQuestion {
    QString message;
    bool useOwnKey = false;
    QList<int> attachmentIds;
    bool voiceInput = false;
    QStringList integrationProviders;
};
QCoro::Task<bool> answerAssistant(AssistantQuestion question, ResetHandler onReset, DeltaHandler onDelta,
                                  platform::UrlCancelToken cancel = {});

// A request of any type with its context and optionally one attachment; a complete answer is
// recorded in the AI memory, and (own key, keyboardRequest) in the keyboard context.
struct AskRequest {
    QString text;
    WyvraDataService::AIRequestType requestType = WyvraDataService::AIRequestType::smartAssist;
    std::optional<QString> memoryScope;
    bool keyboardRequest = false;
    std::optional<QString> context;
    std::optional<QString> webPageText;
    std::optional<AskAttachment> attachment;
    std::optional<QString> keyboardLanguage;
};
QCoro::Task<bool> askWithAttachment(AskRequest request, ResetHandler onReset, DeltaHandler onDelta,
                                    platform::UrlCancelToken cancel = {});

// The user's reply, in the user's voice, to a message someone sent them. On the own-key route only
// the chosen provider is asked.
QCoro::Task<void> personalReply(QString message, std::optional<QString> memoryScope, std::optional<QString> languageCode,
                                ResetHandler onReset, DeltaHandler onDelta, platform::UrlCancelToken cancel = {});

// A text for a keyboard request type from the prompt alone; the own-key route asks only the chosen
// provider and reports its usage.
QCoro::Task<bool> generateWriting(QString text, WyvraDataService::AIRequestType requestType,
                                  std::optional<QString> targetLanguage, ResetHandler onReset, DeltaHandler onDelta,
                                  platform::UrlCancelToken cancel = {});

// The answer sentence of the writing generation's own-key route for smartAssist.
QString writingSystemPrompt();

} // namespace wyvra::CloudAIService
