/*
 * Gets a complete answer for one text in a single request and shapes it for display. completeOnce
 * picks the route from the settings: the backend proxy, or the selected provider with the user's
 * key, in which case the attempt is timed and logged whether it succeeds or fails. Either route
 * returns plain text, which resultFromText turns into the final result. Word predictions are
 * treated apart throughout, with shorter timeouts, a small token limit and no complaint about an
 * answer that ended early.
 */
#include "Wyvra/cloudai/OneShotCompletion.h"

#include "Wyvra/appgroup/AIPreferences.h"
#include "Wyvra/appgroup/BackendHeaders.h"
#include "Wyvra/appgroup/CloudAISettings.h"
#include "Wyvra/appgroup/WyvraDataService.h"
#include "Wyvra/cloudai/CloudAIError.h"
#include "Wyvra/cloudai/CloudAIOrchestration.h"
#include "Wyvra/cloudai/CloudAIServiceOwnKey.h"
#include "Wyvra/cloudai/CloudAIServicePrompts.h"
#include "Wyvra/cloudai/FinishReasons.h"
#include "Wyvra/cloudai/ProviderHosts.h"
#include "Wyvra/cloudai/ProxyStream.h"
#include "Wyvra/cloudai/ResponseChecks.h"
#include "Wyvra/cloudai/UsageRecords.h"
#include "Wyvra/core/UsageApi.h"
#include "platform/json/EnumNames.h"
#include "platform/json/JsonValue.h"
#include "platform/network/UrlSession.h"
#include "platform/network/Urls.h"
#include "platform/text/Characters.h"


#include <algorithm>
#include <chrono>

using namespace Qt::StringLiterals;

namespace wyvra::CloudAIService {

namespace {

using WyvraDataService::AIRequestType;
using WyvraDataService::CloudAIProvider;

QString modelFor(CloudAIProvider provider)
{
    return WyvraDataService::cloudModel(provider).value_or(WyvraDataService::defaultModel(provider));
}

std::chrono::milliseconds milliseconds(double seconds)
{
    // The fraction below a millisecond is cut off, not rounded; 3.0 becomes 3000.
    return std::chrono::milliseconds(static_cast<qint64>(seconds * 1000));
}

// Word predictions sample a little more freely here than in the streamed answers.
double ownKeyTemperature(AIRequestType requestType)
{
    return requestType == AIRequestType::wordPrediction ? 0.3 : requestTemperature(requestType);
}


} // namespace

CloudAIResult resultFromText(const QString& text, AIRequestType requestType)
{
    const QString trimmed = text.trimmed();
    // The whole answer is both the text and the single suggestion, even when it is empty.
    if (requestType != AIRequestType::wordPrediction)
        return {trimmed, {trimmed}};
    QStringList words;
    for (const QString& piece : trimmed.split(u',')) {
        const QString word = piece.trimmed();
        if (!word.isEmpty())
            words << word;
        // Empty pieces do not count towards the five: "a, ,b,c,d,e,f" offers a, b, c, d, e. The
        // returned text still holds the entire trimmed answer.
        if (words.size() == 5)
            break;
    }
    return {trimmed, words};
}

double oneShotTimeoutSeconds(const QString& text)
{
    // A text of 1,000 characters gets 41 seconds. The cap of 150 takes effect from roughly 19,170
    // characters.
    return std::min(std::max(35.0 + 0.006 * static_cast<double>(platform::characterCount(text)), 35.0), 150.0);
}

QCoro::Task<CloudAIResult> completeOnce(QString text, AIRequestType requestType, platform::UrlCancelToken cancel)
{
    const std::optional<CloudAIProvider> provider = WyvraDataService::cloudAIProvider();
    // The same test that chooses the route for images: preference, selected provider and a key for
    // it. If one is missing, the proxy answers.
    const bool ownKey = WyvraDataService::prefersOwnKey() && provider && WyvraDataService::apiKey(*provider);

    QString answer;
    if (!ownKey) {
        answer = co_await completeViaProxy(text, requestType, cancel);
    } else {
        UsageOutcome usage{
            .provider = WyvraDataService::rawValue(*provider),
            .requestType = requestType,
            .model = modelFor(*provider),
            .kind = u"text"_s,
            .prompt = text,
        };
        // Only the first element of the pair is used. The user's text goes out unchanged as the
        // prompt.
        const QString system = systemPromptForRequestType(requestType, text).first;
        usage.started.start();
        // The failure is kept instead of being rethrown in the handler, so the usage record is
        // written on both paths. After logging, the caller receives the original exception.
        std::exception_ptr failure;
        try {
            answer = co_await completeWithOwnKey(system, text, requestType, cancel);
        } catch (...) {
            failure = std::current_exception();
        }
        // Still empty after a failure, since the answer was not assigned.
        usage.result = answer.trimmed();
        logUsage(usage, failure);
        if (failure)
            std::rethrow_exception(failure);
    }

    co_return resultFromText(answer, requestType);
}

QCoro::Task<QString> completeViaProxy(QString text, AIRequestType requestType, platform::UrlCancelToken cancel)
{
    // With no provider selected the request names Gemini, along with that provider's model.
    const CloudAIProvider provider = WyvraDataService::cloudAIProvider().value_or(CloudAIProvider::gemini);
    platform::UrlRequest request = proxyRequest(proxyCompletePath);
    // A prediction is given up after 3 seconds, as against 35 or more for the other request types.
    request.timeout = milliseconds(requestType == AIRequestType::wordPrediction ? 3.0 : oneShotTimeoutSeconds(text));
    const std::optional<QString> userId = WyvraDataService::currentUserId();
    const json::Value body = {
        {"provider", WyvraDataService::rawValue(provider)},
        {"prompt", text},
        {"requestType", json::rawValue(requestType)},
        {"model", modelFor(provider)},
        {"userId", userId ? json::Value(*userId) : json::Value()},
        {"deviceId", WyvraDataService::deviceId()},
        {"memoryEnabled", WyvraDataService::aiMemoryEnabled()},
        {"conversationKey", u"oneshot-"_s + newUuidText()},
    };
    request.body = json::compactObject(body).value_or(QByteArray());

    const platform::UrlDataResult answer = co_await platform::UrlSession::shared().data(request, cancel);
    // Runs before the body is parsed, so a failed status is reported as such and not as an
    // unreadable answer.
    checkProviderResponse(answer.response, answer.body, &request);

    const json::Value object = json::Value::parse(answer.body.cbegin(), answer.body.cend(), nullptr, false);
    const std::optional<QString> result = json::textMember(object, "result");
    if (!result)
        throw CloudAIError::parseError(u"proxy complete response"_s);
    // Done before the finish reason is examined, so an answer rejected below as incomplete
    // invalidates the usage figures too.
    BackendClient::invalidateUsage();
    // Predictions skip the check because a shortened word list can still be offered. For other
    // types a missing reason matches neither value and the text is accepted.
    if (requestType != AIRequestType::wordPrediction) {
        const std::optional<QString> finishReason = json::textMember(object, "finishReason");
        if (finishReason == u"length"_s || finishReason == u"blocked"_s)
            throw CloudAIError::serverMessage(cutOffMessage());
    }
    co_return *result;
}

QCoro::Task<QString> completeWithOwnKey(QString system, QString prompt, AIRequestType requestType,
                                        platform::UrlCancelToken cancel)
{
    // The settings are read here again, not handed in, so a direct caller without a provider or
    // key gets the matching error before anything is sent.
    const std::optional<CloudAIProvider> provider = WyvraDataService::cloudAIProvider();
    if (!provider)
        throw CloudAIError::notConfigured();
    const std::optional<QString> key = WyvraDataService::apiKey(*provider);
    if (!key)
        throw CloudAIError::noAPIKey(*provider);
    const QString model = modelFor(*provider);

    CloudAIOrchestration& orchestration = CloudAIOrchestration::shared();
    const bool prediction = requestType == AIRequestType::wordPrediction;
    // The qualified name is required: the local variable is already in scope in its own
    // initialiser and hides the function.
    const int maxTokens = prediction ? 256 : CloudAIService::maxTokens(requestType, prompt);
    const double temperature = ownKeyTemperature(requestType);
    const double timeout = prediction ? 20.0 : oneShotTimeoutSeconds(prompt);

    ProviderPrompt request{*key, model, system, prompt, maxTokens, temperature};
    ProviderAnswer answer;
    switch (*provider) {
    case CloudAIProvider::groq:
    case CloudAIProvider::openai:
    case CloudAIProvider::xai: {
        // These three providers share one request format and differ here only in the address.
        QString endpoint = *provider == CloudAIProvider::groq ? ProviderHosts::groqChatCompletions()
            : *provider == CloudAIProvider::openai            ? ProviderHosts::openAIChatCompletions()
                                                              : ProviderHosts::xAIChatCompletions();
        answer = co_await orchestration.completeOpenAICompatible(std::move(endpoint), std::move(request), timeout, cancel);
        break;
    }
    case CloudAIProvider::gemini:
        answer = co_await orchestration.completeGemini(std::move(request), timeout, cancel);
        break;
    case CloudAIProvider::claude:
        answer = co_await orchestration.completeAnthropic(std::move(request), timeout, cancel);
        break;
    }

    const QString trimmed = answer.text.trimmed();
    // Returned before the end-of-answer check, so a prediction that was cut off or declined yields
    // whatever text arrived, possibly none.
    if (prediction)
        co_return trimmed;
    // A complete answer (also one that named no reason) is the answer; one that ended early is
    // not, and says why: cut off, or declined.
    endOfAnswerVerdict(answer.end, !trimmed.isEmpty());
    // The verdict above has already thrown if there was no text, so this handles an early end
    // after some text. A one-shot caller gets an error then, not a partial answer. A normal end
    // with no text passes both checks and returns an empty string.
    if (answer.end != StreamEnd::normal)
        throw CloudAIError::serverMessage(answer.end == StreamEnd::cutOff ? cutOffMessage() : declinedMessage());
    co_return trimmed;
}

} // namespace wyvra::CloudAIService
