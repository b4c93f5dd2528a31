#pragma once

#include "Wyvra/appgroup/KeyboardAIBridgeRequest.h"
#include "Wyvra/cloudai/FinishReasons.h"
#include "Wyvra/core/ServiceSeam.h"
#include "platform/network/UrlCancelToken.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <exception>
#include <optional>

namespace wyvra {

namespace CloudAIService {
// A whole answer of a provider and how it ended.
struct ProviderAnswer {
    QString text;
    StreamEnd end = StreamEnd::normal;
};
} // namespace CloudAIService

// What the transport asks of the cloud AI orchestration (prompts, token limits, the one-shot
// provider calls, reports), which is not built yet. Until it lands: no answer language is asked
// for, requests go without a system prompt, the one-shot provider calls are not configured, and no
// client error is reported. Cancellations are told apart already, as usage records need it.
class CloudAIOrchestration : public ServiceSeam<CloudAIOrchestration> {
public:
    // The sentence that asks for an answer in the user's typing language, or nothing.
    virtual std::optional<QString> answerLanguageInstruction(const QString& languageCode,
                                                             WyvraDataService::AIRequestType requestType)
    {
        Q_UNUSED(languageCode);
        Q_UNUSED(requestType);
        return std::nullopt;
    }

    // The fixed system prompt of a keyboard request type.
    virtual QString systemPromptForRequestType(WyvraDataService::AIRequestType requestType)
    {
        Q_UNUSED(requestType);
        return {};
    }

    // The output-token limit of a request: 60 for word predictions, else about 1.3 tokens per
    // three characters plus 256, within the type's floor and 8,192.
    virtual int maxTokens(WyvraDataService::AIRequestType requestType, const QString& prompt);

    // One non-streamed answer from a provider with the user's key.
    virtual QCoro::Task<CloudAIService::ProviderAnswer>
    completeOpenAICompatible(QString url, QString apiKey, QString model, QString system, QString prompt, int maxTokens,
                             double temperature, double timeoutSeconds, platform::UrlCancelToken cancel);
    virtual QCoro::Task<CloudAIService::ProviderAnswer>
    completeGemini(QString apiKey, QString model, QString system, QString prompt, int maxTokens, double temperature,
                   double timeoutSeconds, platform::UrlCancelToken cancel);
    virtual QCoro::Task<CloudAIService::ProviderAnswer>
    completeAnthropic(QString apiKey, QString model, QString system, QString prompt, int maxTokens, double temperature,
                      double timeoutSeconds, platform::UrlCancelToken cancel);

    // True when the error is a cancellation: the transport's Cancelled, also inside
    // CloudAIError::networkError.
    virtual bool isCancellation(const std::exception_ptr& error);

    // Reports a failed answer (status, its raw body, provider and model when known) to the
    // backend's client-error log. Never throws.
    virtual QCoro::Task<void> logClientError(int statusCode, QString body, std::optional<QString> provider,
                                             std::optional<QString> model);
};

} // namespace wyvra
