/*
 * Tests a provider key by asking for one tiny completion and judging only whether the call
 * succeeds. validateKey cleans the input, picks the model and times the call, while send chooses
 * the request form that the provider understands. Failures come back as a result with a sentence
 * to show; a cancellation is thrown on.
 */
#include "Wyvra/cloudai/CloudAIServiceKeyValidation.h"

#include "Wyvra/cloudai/CloudAIServiceOneShot.h"
#include "Wyvra/cloudai/CloudAIServiceReports.h"
#include "Wyvra/cloudai/ProviderHosts.h"
#include "Wyvra/cloudai/UsageRecords.h"
#include "Wyvra/core/FriendlyError.h"

#include <QCoreApplication>
#include <QElapsedTimer>

using namespace Qt::StringLiterals;

namespace wyvra::CloudAIService {

using WyvraDataService::CloudAIProvider;

namespace {

const QString testSystem = u"You are a test assistant."_s;
const QString testPrompt = u"Say \"ok\" in one word."_s;
// A one-word reply needs very few tokens, so the limit keeps the cost of a test low.
constexpr int testTokens = 8;
constexpr double testTemperature = 0.0;
constexpr double testTimeoutSeconds = 20;

QCoro::Task<ProviderAnswer> send(CloudAIProvider provider, QString key, QString model, platform::UrlCancelToken cancel)
{
    // Arguments are named before the call: GCC 12 destroys temporaries made for a coroutine's
    // by-value parameters inside co_await twice.
    ProviderPrompt prompt{key, model, testSystem, testPrompt, testTokens, testTemperature};
    QString endpoint;
    // Three providers share the OpenAI-compatible call after the switch and differ only in
    // endpoint; Gemini and Claude return from inside it. A new provider needs its own case, or the
    // shared call would get an empty endpoint.
    switch (provider) {
    case CloudAIProvider::groq:
        endpoint = ProviderHosts::groqChatCompletions();
        break;
    case CloudAIProvider::openai:
        endpoint = ProviderHosts::openAIChatCompletions();
        break;
    case CloudAIProvider::xai:
        endpoint = ProviderHosts::xAIChatCompletions();
        break;
    case CloudAIProvider::gemini:
        co_return co_await completeGemini(std::move(prompt), testTimeoutSeconds, std::move(cancel));
    case CloudAIProvider::claude:
        co_return co_await completeAnthropic(std::move(prompt), testTimeoutSeconds, std::move(cancel));
    }
    co_return co_await completeOpenAICompatible(std::move(endpoint), std::move(prompt), testTimeoutSeconds,
                                                std::move(cancel));
}

} // namespace

QCoro::Task<ValidationResult> validateKey(QString key, CloudAIProvider provider, std::optional<QString> model,
                                          platform::UrlCancelToken cancel)
{
    const QString trimmed = key.trimmed();
    if (trimmed.isEmpty())
        co_return ValidationResult{false, 0, QCoreApplication::translate("CloudAIService", "Enter a key first.")};
    // An empty model name counts as no choice, so the provider's first listed model is tested.
    const QString chosen = model && !model->isEmpty() ? *model : WyvraDataService::models(provider).value(0);

    QElapsedTimer started;
    started.start();
    std::exception_ptr failure;
    try {
        // The answer is dropped on purpose: any reply without an exception proves that the key was
        // accepted.
        co_await send(provider, trimmed, chosen, std::move(cancel));
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure)
        co_return ValidationResult{true, int(started.elapsed()), std::nullopt};
    // A cancelled test says nothing about the key, so it must not be shown as an invalid one.
    if (isCancellation(failure))
        std::rethrow_exception(failure);
    co_return ValidationResult{false, 0, FriendlyError::message(failure)};
}

} // namespace wyvra::CloudAIService
