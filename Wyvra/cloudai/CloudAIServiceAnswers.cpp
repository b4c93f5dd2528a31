#include "Wyvra/cloudai/CloudAIServiceAnswers.h"

#include "Wyvra/appgroup/AIPreferences.h"
#include "Wyvra/appgroup/CloudAISettings.h"
#include "Wyvra/assistant/KeyboardContextStore.h"
#include "Wyvra/cloudai/CloudAIError.h"
#include "Wyvra/cloudai/CloudAIServiceOwnKey.h"
#include "Wyvra/cloudai/CloudAIServicePrompts.h"
#include "Wyvra/cloudai/CloudAIServiceReports.h"
#include "Wyvra/cloudai/UsageRecords.h"

#include <QCoreApplication>
#include <QElapsedTimer>

using namespace Qt::StringLiterals;

namespace wyvra::CloudAIService {

using WyvraDataService::AIRequestType;
using WyvraDataService::CloudAIProvider;

namespace {

QString joined(QString base, const std::optional<QString>& addition)
{
    if (addition)
        base += u"\n\n"_s + *addition;
    return base;
}

// The chosen provider, its key and its model; throws when there is no provider or no key.
struct ChosenRoute {
    CloudAIProvider provider;
    QString key;
    QString model;
};

ChosenRoute chosenRoute()
{
    const auto provider = WyvraDataService::cloudAIProvider();
    if (!provider)
        throw CloudAIError::notConfigured();
    const auto key = WyvraDataService::apiKey(*provider);
    if (!key)
        throw CloudAIError::noAPIKey(*provider);
    const QString model = WyvraDataService::cloudModel(*provider).value_or(WyvraDataService::models(*provider).value(0));
    return {*provider, *key, model};
}

// One stream from the chosen provider with a usage record when it ends (none for a word
// prediction or a cancellation); gives the stream's flag and the collected text.
QCoro::Task<std::pair<bool, QString>> streamChosen(ChosenRoute route, AIRequestType requestType, QString system,
                                                   QString prompt, QString logPrompt, double temperature,
                                                   std::shared_ptr<TextAccumulator> accumulator, DeltaHandler onDelta,
                                                   platform::UrlCancelToken cancel)
{
    UsageOutcome outcome{WyvraDataService::rawValue(route.provider), requestType, route.model,
                         u"text"_s, logPrompt, QString(), QElapsedTimer(), std::nullopt};
    outcome.started.start();
    try {
        const bool complete = co_await streamFromProvider(route.provider, route.key, route.model, system, prompt,
                                                          maxTokens(requestType, prompt), temperature, std::nullopt,
                                                          nullptr, accumulator, onDelta, cancel);
        outcome.result = accumulator->text();
        if (requestType != AIRequestType::wordPrediction)
            logUsage(outcome);
        co_return std::pair{complete, outcome.result};
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        if (!isCancellation(failure) && requestType != AIRequestType::wordPrediction)
            logUsage(outcome, failure);
        throw;
    }
}

QString userSentence(const char* text)
{
    return QCoreApplication::translate("CloudAIService", text);
}

} // namespace

QString writingSystemPrompt()
{
    return u"You are a helpful writing assistant. Write clear, concise, useful content. Return only the content — no "
           u"preamble or explanation."_s;
}

QCoro::Task<bool> answerAssistant(QString message, bool useOwnKey, QList<int> attachmentIds, bool voiceInput,
                                  QStringList integrationProviders, ResetHandler onReset, DeltaHandler onDelta,
                                  platform::UrlCancelToken cancel)
{
    requireCloudAccess(useOwnKey);
    const QString scope = u"assistant"_s;
    if (!useOwnKey && !ownKeyPreferenceApplies()) {
        const QString prompt = buildUserPrompt(message, AIRequestType::assistant, scope, true, std::nullopt, std::nullopt);
        std::optional<QList<int>> ids = std::move(attachmentIds);
        co_return co_await streamViaProxy(prompt, AIRequestType::assistant, std::move(ids), voiceInput,
                                          integrationProviders, std::nullopt, std::nullopt, std::move(onReset),
                                          std::move(onDelta), false, std::move(cancel));
    }
    if (!WyvraDataService::cloudAIProvider())
        throw CloudAIError::notConfigured();
    const QString prompt = buildUserPrompt(message, AIRequestType::assistant, scope, false, std::nullopt, std::nullopt);
    QString system = joined(systemPromptForRequestType(AIRequestType::assistant, message).first,
                            systemPromptContext(AIRequestType::assistant));
    if (voiceInput)
        system = joined(system, speechCaveat());
    const OwnKeyStreamResult result = co_await streamWithOwnKey(AIRequestType::assistant, system, prompt, message,
                                                                std::nullopt, std::move(onDelta), std::move(cancel));
    co_return result.complete;
}

QCoro::Task<bool> askWithAttachment(QString text, AIRequestType requestType, std::optional<QString> memoryScope,
                                    bool keyboardRequest, std::optional<QString> context,
                                    std::optional<QString> webPageText, std::optional<AskAttachment> attachment,
                                    std::optional<QString> keyboardLanguage, ResetHandler onReset, DeltaHandler onDelta,
                                    platform::UrlCancelToken cancel)
{
    requireCloudAccess(false);
    const QString proxyPrompt = buildUserPrompt(text, requestType, memoryScope, true, context, webPageText);
    const auto accumulator = std::make_shared<TextAccumulator>();

    if (!ownKeyPreferenceApplies()) {
        if (attachment && attachment->serverIDs.isEmpty())
            throw CloudAIError::serverMessage(userSentence("The photo isn't uploaded yet. Tap it to retry."));
        const std::optional<QList<int>> ids = attachment ? std::optional(attachment->serverIDs) : std::nullopt;
        const bool complete = co_await streamViaProxy(proxyPrompt, requestType, ids, false, {}, keyboardLanguage,
                                                      std::nullopt, accumulator, std::move(onReset), std::move(onDelta),
                                                      false, std::move(cancel));
        if (complete)
            recordKeyboardTurn(memoryScope, requestType, text, accumulator->text());
        markConversationTurn(requestType);
        co_return complete;
    }

    if (!WyvraDataService::cloudAIProvider())
        throw CloudAIError::notConfigured();
    QString userText = buildUserPrompt(text, requestType, memoryScope, false, context, webPageText);
    QString system = joined(joined(systemPromptForRequestType(requestType, text).first, systemPromptContext(requestType)),
                            answerLanguageInstruction(keyboardLanguage, requestType));
    if (const auto block = KeyboardContextStore::shared().contextBlock(requestTypeName(requestType)))
        userText = *block + u"\n\nNew message: "_s + userText;
    std::optional<QByteArray> image;
    if (attachment) {
        image = attachment->imageJPEG;
        if (requestType == AIRequestType::smartAssist) {
            system = joined(system, attachmentInstruction());
            if (attachment->documentText && !attachment->documentText->isEmpty())
                userText = u"Attached file \""_s + attachment->name + u"\":\n"_s + *attachment->documentText + u"\n\n"_s + userText;
            else if (!attachment->imageJPEG)
                throw CloudAIError::serverMessage(userSentence("Wyvra couldn't read this file. Try another one."));
        }
    }
    const OwnKeyStreamResult result = co_await streamWithOwnKeyCollecting(requestType, system, userText, text, image,
                                                                          accumulator, std::move(onDelta), std::move(cancel));
    if (result.complete) {
        recordKeyboardTurn(memoryScope, requestType, text, result.text);
        if (keyboardRequest) {
            KeyboardContextStore::shared().append(text, result.text, requestTypeName(requestType));
            logKeyboardContext(text, result.text, requestType);
            co_return true;
        }
    }
    markConversationTurn(requestType);
    co_return result.complete;
}

QCoro::Task<void> personalReply(QString message, std::optional<QString> memoryScope, std::optional<QString> languageCode,
                                ResetHandler onReset, DeltaHandler onDelta, platform::UrlCancelToken cancel)
{
    constexpr AIRequestType type = AIRequestType::personalReply;
    requireCloudAccess(false);
    const auto accumulator = std::make_shared<TextAccumulator>();

    if (!ownKeyPreferenceApplies()) {
        const QString prompt = buildUserPrompt(message, type, memoryScope, true, std::nullopt, std::nullopt);
        const bool complete = co_await streamViaProxy(prompt, type, std::nullopt, false, {}, languageCode, std::nullopt,
                                                      accumulator, std::move(onReset), std::move(onDelta), false,
                                                      std::move(cancel));
        if (complete)
            recordKeyboardTurn(memoryScope, type, message, accumulator->text());
        markConversationTurn(type);
        co_return;
    }

    const ChosenRoute route = chosenRoute();
    const QString prompt = buildUserPrompt(message, type, memoryScope, false, std::nullopt, std::nullopt);
    const QString system = joined(joined(systemPromptForRequestType(type, message).first, systemPromptContext(type)),
                                  answerLanguageInstruction(languageCode, type));
    const auto [complete, reply] = co_await streamChosen(route, type, system, prompt, message, requestTemperature(type),
                                                         accumulator, std::move(onDelta), std::move(cancel));
    if (complete)
        recordKeyboardTurn(memoryScope, type, message, reply);
    markConversationTurn(type);
}

QCoro::Task<bool> generateWriting(QString text, AIRequestType requestType, std::optional<QString> targetLanguage,
                                  ResetHandler onReset, DeltaHandler onDelta, platform::UrlCancelToken cancel)
{
    requireCloudAccess(false);
    if (!ownKeyPreferenceApplies()) {
        const bool complete = co_await streamViaProxy(text, requestType, std::nullopt, false, {}, std::nullopt,
                                                      targetLanguage, std::move(onReset), std::move(onDelta), false,
                                                      std::move(cancel));
        // Only a keyboard extension records the turn time here, and no program of ours is one.
        co_return complete;
    }

    const ChosenRoute route = chosenRoute();
    const QString system = requestType == AIRequestType::smartAssist ? writingSystemPrompt()
        : requestType == AIRequestType::translate                   ? translationPrompt(targetLanguage)
                                                                    : systemPromptForRequestType(requestType, text).first;
    const auto accumulator = std::make_shared<TextAccumulator>();
    const auto [complete, answer] = co_await streamChosen(route, requestType, system, text, text,
                                                          requestTemperature(requestType), accumulator,
                                                          std::move(onDelta), std::move(cancel));
    Q_UNUSED(answer);
    co_return complete;
}

} // namespace wyvra::CloudAIService
