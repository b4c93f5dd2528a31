/*
 * Produces streamed AI answers over two routes. Each flow checks cloud access before anything is
 * sent, then asks either the backend proxy or, when the user's own key is to be used, a provider
 * directly. Voice input and keyboard language are options of the proxy request, but become system
 * prompt text on the own-key route. onReset is handed on by the proxy route alone. Where the whole
 * text is needed afterwards, a TextAccumulator shared with the stream collects it alongside
 * onDelta, and the turn is recorded only when the stream reports a complete answer.
 */
#include "Wyvra/cloudai/CloudAIServiceAnswers.h"

#include "Wyvra/appgroup/AIPreferences.h"
#include "Wyvra/appgroup/CloudAISettings.h"
#include "Wyvra/cloudai/CloudAIError.h"
#include "Wyvra/cloudai/CloudAIServiceOwnKey.h"
#include "Wyvra/cloudai/CloudAIServicePrompts.h"
#include "Wyvra/cloudai/CloudAIServiceReports.h"
#include "Wyvra/cloudai/UsageRecords.h"
#include "Wyvra/conversation/KeyboardContextStore.h"

#include <QCoreApplication>
#include <QElapsedTimer>

using namespace Qt::StringLiterals;

namespace wyvra::CloudAIService {

using WyvraDataService::AIRequestType;
using WyvraDataService::CloudAIProvider;

namespace {

// Takes the base by value and returns it unchanged when there is no addition, so calls can be
// nested to stack optional prompt parts, each set off by a blank line.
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
    // The order decides which error the user sees: a missing provider is reported before a missing
    // key, and the key error names the provider it belongs to.
    const auto provider = WyvraDataService::cloudAIProvider();
    if (!provider)
        throw CloudAIError::notConfigured();
    const auto key = WyvraDataService::apiKey(*provider);
    if (!key)
        throw CloudAIError::noAPIKey(*provider);
    // Without a stored model the provider's first listed one is used; value(0) gives an empty
    // string instead of failing if the list is empty.
    const QString model = WyvraDataService::cloudModel(*provider).value_or(WyvraDataService::models(*provider).value(0));
    return {*provider, *key, model};
}

// One stream from the chosen provider (no image, no fallback) with a usage record when it ends
// (none for a word prediction or a cancellation); gives the stream's flag and the collected text.
QCoro::Task<std::pair<bool, QString>> streamChosen(ChosenRoute route, OwnKeyRequest request,
                                                   std::shared_ptr<TextAccumulator> accumulator, DeltaHandler onDelta,
                                                   platform::UrlCancelToken cancel)
{
    const AIRequestType requestType = request.requestType;
    // The result stays empty until the stream has ended normally, so the record of a failed stream
    // carries the failure but not the partial text.
    UsageOutcome outcome{WyvraDataService::rawValue(route.provider), requestType, route.model,
                         u"text"_s, request.logPrompt, QString(), QElapsedTimer(), std::nullopt};
    // A default QElapsedTimer is invalid until started; starting it before the provider is
    // contacted lets the measured time cover the whole stream.
    outcome.started.start();
    // The token limit depends on the prompt as well as on the request type, so it has to be
    // computed from the final user prompt.
    ProviderPrompt prompt{route.key, route.model, request.systemPrompt, request.userPrompt,
                          maxTokens(requestType, request.userPrompt), requestTemperature(requestType)};
    StreamDelivery delivery{nullptr, accumulator, std::move(onDelta)};
    try {
        const bool complete = co_await streamFromProvider(route.provider, std::move(prompt), std::nullopt,
                                                          std::move(delivery), std::move(cancel));
        outcome.result = accumulator->text();
        if (requestType != AIRequestType::wordPrediction)
            logUsage(outcome);
        co_return std::pair{complete, outcome.result};
    } catch (...) {
        // A cancellation leaves no usage record. The bare throw passes on the original exception,
        // so callers can still tell a cancellation from a provider error.
        const std::exception_ptr failure = std::current_exception();
        if (!isCancellation(failure) && requestType != AIRequestType::wordPrediction)
            logUsage(outcome, failure);
        throw;
    }
}

QString userSentence(const char* text)
{
    // Looks the sentence up at the time of the call. Without a translation in this context Qt
    // returns the source text, so the English wording is also the lookup key.
    return QCoreApplication::translate("CloudAIService", text);
}

} // namespace

QString writingSystemPrompt()
{
    // Pieces reach onDelta as they arrive, with no step here that strips an introduction, so the
    // prompt itself has to rule one out.
    return u"You are a helpful writing assistant. Write clear, concise, useful content. Return only the content — no "
           u"preamble or explanation."_s;
}

QCoro::Task<bool> answerAssistant(AssistantQuestion question, ResetHandler onReset, DeltaHandler onDelta,
                                  platform::UrlCancelToken cancel)
{
    // The caller's wish for the own key is part of the access check here; the other flows pass
    // false.
    requireCloudAccess(question.useOwnKey);
    const QString scope = u"assistant"_s;
    // The question is a by-value coroutine parameter, so this reference stays valid across every
    // co_await below.
    const QString& message = question.message;
    // The proxy is used only when neither the caller nor the user's preference asks for the own
    // key; one of the two is enough to leave this route.
    if (!question.useOwnKey && !ownKeyPreferenceApplies()) {
        // Attachment ids and integration providers travel on this route only. No accumulator is
        // passed, because the assistant's answer is not recorded afterwards.
        ProxyStreamRequest request{
            .prompt = buildUserPrompt(message, AIRequestType::assistant, scope, true, std::nullopt, std::nullopt),
            .requestType = AIRequestType::assistant,
            .attachmentIds = std::move(question.attachmentIds),
            .voiceInput = question.voiceInput,
            .integrationProviders = question.integrationProviders,
        };
        co_return co_await streamViaProxy(std::move(request), std::move(onReset), std::move(onDelta), std::move(cancel));
    }
    if (!WyvraDataService::cloudAIProvider())
        throw CloudAIError::notConfigured();
    QString system = joined(systemPromptForRequestType(AIRequestType::assistant, message).first,
                            systemPromptContext(AIRequestType::assistant));
    // The proxy is told of voice input by a flag; a provider called directly has no such option,
    // so the caveat about spoken text goes into the system prompt.
    if (question.voiceInput)
        system = joined(system, speechCaveat());
    // The log gets the bare message, not the user prompt built around it.
    OwnKeyRequest request{
        .requestType = AIRequestType::assistant,
        .systemPrompt = system,
        .userPrompt = buildUserPrompt(message, AIRequestType::assistant, scope, false, std::nullopt, std::nullopt),
        .logPrompt = message,
    };
    const OwnKeyStreamResult result = co_await streamWithOwnKey(std::move(request), std::move(onDelta), std::move(cancel));
    co_return result.complete;
}

QCoro::Task<bool> askWithAttachment(AskRequest ask, ResetHandler onReset, DeltaHandler onDelta,
                                    platform::UrlCancelToken cancel)
{
    // These names refer into the by-value parameter, which lives in the coroutine frame until the
    // flow ends. Moving from ask earlier would empty them.
    const QString& text = ask.text;
    const AIRequestType requestType = ask.requestType;
    const std::optional<QString>& memoryScope = ask.memoryScope;
    const std::optional<QString>& context = ask.context;
    const std::optional<QString>& webPageText = ask.webPageText;
    const std::optional<AskAttachment>& attachment = ask.attachment;
    const std::optional<QString>& keyboardLanguage = ask.keyboardLanguage;
    requireCloudAccess(false);
    const auto accumulator = std::make_shared<TextAccumulator>();

    if (!ownKeyPreferenceApplies()) {
        // The proxy receives attachments as server ids only, so one without an id would be left
        // out of the question. It is refused before any request goes out.
        if (attachment && attachment->serverIDs.isEmpty())
            throw CloudAIError::serverMessage(userSentence("The photo isn't uploaded yet. Click it to retry."));
        ProxyStreamRequest request{
            .prompt = buildUserPrompt(text, requestType, memoryScope, true, context, webPageText),
            .requestType = requestType,
            .attachmentIds = attachment ? std::optional(attachment->serverIDs) : std::nullopt,
            .keyboardLanguage = keyboardLanguage,
        };
        const bool complete = co_await streamViaProxy(std::move(request), accumulator, std::move(onReset),
                                                      std::move(onDelta), std::move(cancel));
        // An answer that was cut off is not recorded, but the turn is still marked below. An
        // exception from the stream skips both.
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
    // The earlier keyboard exchange goes in front of the built prompt, and "New message:"
    // separates the two. The log and the records keep using the bare text, so the block is not
    // stored again inside a later turn.
    if (const auto block = KeyboardContextStore::shared().contextBlock(requestTypeName(requestType)))
        userText = *block + u"\n\nNew message: "_s + userText;
    std::optional<QByteArray> image;
    if (attachment) {
        // The image goes along for any request type, whereas the attachment instruction and the
        // document text are added for smartAssist only.
        image = attachment->imageJPEG;
        if (requestType == AIRequestType::smartAssist) {
            system = joined(system, attachmentInstruction());
            // The document ends up in front of everything else. With name "a.txt", text "Hi" and
            // prompt "Sum up", the model reads: Attached file "a.txt":, then Hi, a blank line and
            // Sum up. An empty document text counts as none; then an image must be there, or the
            // request stops before sending.
            if (attachment->documentText && !attachment->documentText->isEmpty())
                userText = u"Attached file \""_s + attachment->name + u"\":\n"_s + *attachment->documentText + u"\n\n"_s + userText;
            else if (!attachment->imageJPEG)
                throw CloudAIError::serverMessage(userSentence("Wyvra couldn't read this file. Try another one."));
        }
    }
    OwnKeyRequest request{requestType, system, userText, text, image};
    const OwnKeyStreamResult result = co_await streamWithOwnKeyCollecting(std::move(request), accumulator,
                                                                          std::move(onDelta), std::move(cancel));
    if (result.complete) {
        recordKeyboardTurn(memoryScope, requestType, text, result.text);
        // A complete keyboard request is also appended to the keyboard context, where contextBlock
        // can find it for a later request, and it leaves here without reaching
        // markConversationTurn.
        if (ask.keyboardRequest) {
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
        ProxyStreamRequest request{
            .prompt = buildUserPrompt(message, type, memoryScope, true, std::nullopt, std::nullopt),
            .requestType = type,
            .keyboardLanguage = languageCode,
        };
        const bool complete = co_await streamViaProxy(std::move(request), accumulator, std::move(onReset),
                                                      std::move(onDelta), std::move(cancel));
        if (complete)
            recordKeyboardTurn(memoryScope, type, message, accumulator->text());
        markConversationTurn(type);
        co_return;
    }

    // Provider, key and model are settled before any prompt is built, so a missing setup throws
    // without a request or a usage record.
    const ChosenRoute route = chosenRoute();
    OwnKeyRequest request{
        .requestType = type,
        .systemPrompt = joined(joined(systemPromptForRequestType(type, message).first, systemPromptContext(type)),
                               answerLanguageInstruction(languageCode, type)),
        .userPrompt = buildUserPrompt(message, type, memoryScope, false, std::nullopt, std::nullopt),
        .logPrompt = message,
    };
    // reply is the accumulated text as it stood when the stream ended, the same string that went
    // into the usage record.
    const auto [complete, reply] = co_await streamChosen(route, std::move(request), accumulator, std::move(onDelta),
                                                         std::move(cancel));
    if (complete)
        recordKeyboardTurn(memoryScope, type, message, reply);
    markConversationTurn(type);
}

QCoro::Task<bool> generateWriting(QString text, AIRequestType requestType, std::optional<QString> targetLanguage,
                                  ResetHandler onReset, DeltaHandler onDelta, platform::UrlCancelToken cancel)
{
    requireCloudAccess(false);
    if (!ownKeyPreferenceApplies()) {
        // The text is sent as it is: this flow uses neither buildUserPrompt nor a memory scope,
        // and it records no turn.
        ProxyStreamRequest request{.prompt = text, .requestType = requestType, .targetLanguage = targetLanguage};
        const bool complete = co_await streamViaProxy(std::move(request), std::move(onReset), std::move(onDelta),
                                                      std::move(cancel));
        // Only a keyboard extension records the turn time here, and no program of ours is one.
        co_return complete;
    }

    const ChosenRoute route = chosenRoute();
    // Only smartAssist and translate have prompts of their own here; other types share the general
    // table. The target language enters through the translation prompt, so it has no effect for
    // them on this route.
    const QString system = requestType == AIRequestType::smartAssist ? writingSystemPrompt()
        : requestType == AIRequestType::translate                   ? translationPrompt(targetLanguage)
                                                                    : systemPromptForRequestType(requestType, text).first;
    // The answer is not used here, but streamChosen needs the accumulator to put the text into the
    // usage record.
    const auto accumulator = std::make_shared<TextAccumulator>();
    OwnKeyRequest request{.requestType = requestType, .systemPrompt = system, .userPrompt = text, .logPrompt = text};
    const auto [complete, answer] = co_await streamChosen(route, std::move(request), accumulator, std::move(onDelta),
                                                          std::move(cancel));
    Q_UNUSED(answer);
    co_return complete;
}

} // namespace wyvra::CloudAIService
