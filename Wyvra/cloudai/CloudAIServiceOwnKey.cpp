/*
 * Decides whether the user's own provider keys can answer a request, and streams the answer
 * through them. streamWithOwnKey walks the routes from ownKeyCandidates in order, and
 * streamFromProvider picks the endpoint and wire format for each one. A flag shared by the
 * attempts tells whether a piece has already come out, which ends the fallback, while each attempt
 * gathers its text in an accumulator of its own.
 */
#include "Wyvra/cloudai/CloudAIServiceOwnKey.h"

#include "Wyvra/appgroup/CloudAISettings.h"
#include "Wyvra/cloudai/CloudAIError.h"
#include "Wyvra/cloudai/CloudAIServicePrompts.h"
#include "Wyvra/cloudai/CloudAIServiceReports.h"
#include "Wyvra/cloudai/ProviderHosts.h"
#include "Wyvra/cloudai/ProviderStreams.h"
#include "Wyvra/cloudai/UsageRecords.h"
#include "Wyvra/core/BackendRequests.h"

#include <QElapsedTimer>

namespace wyvra::CloudAIService {

using WyvraDataService::AIRequestType;
using WyvraDataService::CloudAIProvider;

// Ranges from 0.1 for translations to 0.7 for personal replies. The value after the switch serves
// a type outside the listed ones.
double requestTemperature(AIRequestType requestType)
{
    switch (requestType) {
    case AIRequestType::wordPrediction:
    case AIRequestType::sentenceCorrection:
        return 0.2;
    case AIRequestType::rephrase:
    case AIRequestType::smartAssist:
        return 0.5;
    case AIRequestType::personalReply:
        return 0.7;
    case AIRequestType::assistant:
        return 0.4;
    case AIRequestType::translate:
        return 0.1;
    }
    return 0.4;
}

// A session token is enough unless ownKeyOnly is set. Without one, if the chosen provider has no
// key, a key for a provider in the fallback list still passes; with an empty list the call throws.
// Keys of providers outside that list are not considered.
void requireCloudAccess(bool ownKeyOnly, const QList<CloudAIProvider>& fallbackProviders)
{
    if (!ownKeyOnly && BackendClient::sessionToken())
        return;
    if (const auto chosen = WyvraDataService::cloudAIProvider(); chosen && WyvraDataService::apiKey(*chosen))
        return;
    for (const CloudAIProvider provider : fallbackProviders) {
        if (WyvraDataService::apiKey(provider))
            return;
    }
    throw CloudAIError::notConfigured();
}

bool ownKeyPreferenceApplies()
{
    if (!WyvraDataService::prefersOwnKey())
        return false;
    // The preference alone is not enough: without a chosen provider and a key for it the answer is
    // false.
    const auto chosen = WyvraDataService::cloudAIProvider();
    return chosen && WyvraDataService::apiKey(*chosen);
}

void clearOnReset(TextAccumulator& accumulator, const ResetHandler& onReset)
{
    // Cleared first, so the handler already finds the text empty.
    accumulator.clear();
    if (onReset)
        onReset();
}

// The parameters are values because a coroutine may outlive the caller's arguments once it
// suspends.
QCoro::Task<bool> streamFromProvider(CloudAIProvider provider, ProviderPrompt prompt, std::optional<QByteArray> image,
                                     StreamDelivery delivery, platform::UrlCancelToken cancel)
{
    switch (provider) {
    case CloudAIProvider::groq:
    case CloudAIProvider::openai:
    // These three share one wire format and differ in the endpoint.
    case CloudAIProvider::xai: {
        QString endpoint = provider == CloudAIProvider::groq ? ProviderHosts::groqChatCompletions()
            : provider == CloudAIProvider::openai            ? ProviderHosts::openAIChatCompletions()
                                                             : ProviderHosts::xAIChatCompletions();
        co_return co_await streamOpenAICompatible(std::move(endpoint), std::move(prompt), std::move(image),
                                                  std::move(delivery), std::move(cancel));
    }
    case CloudAIProvider::gemini:
        co_return co_await streamGemini(std::move(prompt), std::move(image), std::move(delivery), std::move(cancel));
    case CloudAIProvider::claude:
        co_return co_await streamAnthropic(std::move(prompt), std::move(image), std::move(delivery), std::move(cancel));
    }
    throw CloudAIError::notConfigured();
}

QCoro::Task<OwnKeyStreamResult> streamWithOwnKey(OwnKeyRequest request, DeltaHandler onDelta,
                                                 platform::UrlCancelToken cancel)
{
    const AIRequestType requestType = request.requestType;
    QList<OwnKeyCandidate> routes = ownKeyCandidates();
    if (request.image) {
        QList<OwnKeyCandidate> vision;
        for (const OwnKeyCandidate& route : routes) {
            // Two models of one provider can become the same vision model, for example two Groq
            // text models. The duplicate is left out, so the same route is not tried twice.
            const OwnKeyCandidate substituted{route.provider, visionModel(route.provider, route.model)};
            if (!vision.contains(substituted))
                vision.append(substituted);
        }
        routes = vision;
    }
    // No route means no stored key. The error names the chosen provider when there is one.
    if (routes.isEmpty()) {
        if (const auto chosen = WyvraDataService::cloudAIProvider())
            throw CloudAIError::noAPIKey(*chosen);
        throw CloudAIError::notConfigured();
    }

    // One flag for the whole loop, unlike the accumulator, which is new for each attempt so that a
    // failed attempt leaves nothing in the final text.
    const auto firstPiece = std::make_shared<BoolFlag>();
    std::exception_ptr lastFailure;
    for (qsizetype i = 0; i < routes.size(); ++i) {
        const OwnKeyCandidate& route = routes[i];
        // Read now: a key that became unreadable since the list was made only skips its route.
        const std::optional<QString> key = WyvraDataService::apiKey(route.provider);
        if (!key)
            continue;
        UsageOutcome outcome{WyvraDataService::rawValue(route.provider), requestType, route.model,
                             QStringLiteral("text"), request.logPrompt, QString(), QElapsedTimer(), std::nullopt};
        outcome.started.start();
        ProviderPrompt prompt{*key, route.model, request.systemPrompt, request.userPrompt,
                              maxTokens(requestType, request.userPrompt), requestTemperature(requestType)};
        StreamDelivery delivery{firstPiece, std::make_shared<TextAccumulator>(), onDelta};
        // Kept here because delivery is moved into the call below, and the text is read
        // afterwards.
        const std::shared_ptr<TextAccumulator> accumulator = delivery.accumulator;
        std::exception_ptr failure;
        bool complete = false;
        try {
            complete = co_await streamFromProvider(route.provider, std::move(prompt), request.image, std::move(delivery),
                                                   cancel);
        } catch (...) {
            // Only stored; what to do with the failure is decided after the try block.
            failure = std::current_exception();
        }
        if (!failure) {
            outcome.result = accumulator->text();
            if (requestType != AIRequestType::wordPrediction)
                logUsage(outcome);
            co_return OwnKeyStreamResult{route.provider, route.model, outcome.result, complete};
        }
        // Comes before the record and the fallback: a cancelled request must leave no usage record
        // and start no further provider.
        if (isCancellation(failure))
            std::rethrow_exception(failure);
        if (requestType != AIRequestType::wordPrediction)
            logUsage(outcome, failure);
        // The caller already holds part of this answer, and a second route would append a
        // different one to it.
        if (firstPiece->flag())
            std::rethrow_exception(failure);
        lastFailure = failure;
    }
    if (lastFailure)
        std::rethrow_exception(lastFailure);
    // Reached when every route was skipped because its key could no longer be read.
    throw CloudAIError::notConfigured();
}

QCoro::Task<OwnKeyStreamResult> streamWithOwnKeyCollecting(OwnKeyRequest request,
                                                           std::shared_ptr<TextAccumulator> collector,
                                                           DeltaHandler onDelta, platform::UrlCancelToken cancel)
{
    // The collector is filled outside the attempts, so a caller that holds it can still read what
    // arrived when the stream throws.
    DeltaHandler collecting = [collector, onDelta = std::move(onDelta)](const QString& piece) {
        collector->append(piece, collectedAnswerLimit, false);
        if (onDelta)
            onDelta(piece);
    };
    co_return co_await streamWithOwnKey(std::move(request), std::move(collecting), std::move(cancel));
}

} // namespace wyvra::CloudAIService
