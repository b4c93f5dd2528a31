/*
 * Streams one answer from the backend's AI proxy. requestBody joins the stored settings with the
 * caller's options, proxyRequest supplies address and headers, and the first streamViaProxy sends
 * both and passes text and resets to the handlers on the main thread. The second overload wraps
 * the handlers so that they also fill an accumulator, then calls the first. An answer counts as
 * ended only when the done event arrives, whatever finish reason came before it.
 */
#include "Wyvra/cloudai/ProxyStream.h"

#include "Wyvra/appgroup/AIPreferences.h"
#include "Wyvra/appgroup/BackendHeaders.h"
#include "Wyvra/appgroup/CloudAISettings.h"
#include "Wyvra/appgroup/WyvraDataService.h"
#include "Wyvra/cloudai/CloudAIServicePrompts.h"
#include "Wyvra/cloudai/FinishReasons.h"
#include "Wyvra/cloudai/ResponseChecks.h"
#include "Wyvra/cloudai/ServerSentEvents.h"
#include "Wyvra/cloudai/StreamEvents.h"
#include "Wyvra/conversation/ConversationSession.h"
#include "Wyvra/core/UsageApi.h"
#include "platform/json/EnumNames.h"
#include "platform/json/JsonValue.h"
#include "platform/network/UrlSession.h"
#include "platform/network/Urls.h"
#include "platform/time/MainThreadCall.h"

#include <QUuid>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace wyvra::CloudAIService {

namespace {

using WyvraDataService::AIRequestType;
using WyvraDataService::CloudAIProvider;

json::Value requestBody(const ProxyStreamRequest& request)
{
    // No provider chosen: the backend answers with Gemini.
    const CloudAIProvider provider = WyvraDataService::cloudAIProvider().value_or(CloudAIProvider::gemini);
    // The model is looked up for the provider just settled on, so the two sent to the backend
    // belong together; without a stored model the provider's default is used.
    const QString model = WyvraDataService::cloudModel(provider).value_or(WyvraDataService::defaultModel(provider));
    const std::optional<QString> userId = WyvraDataService::currentUserId();

    // These members are present in each request; without a user id, "userId" is sent as null. The
    // optional ones below are left out entirely when they have nothing to say.
    json::Value body = {
        {"provider", WyvraDataService::rawValue(provider)},
        {"prompt", request.prompt},
        {"requestType", json::rawValue(request.requestType)},
        {"model", model},
        {"userId", userId ? json::Value(*userId) : json::Value()},
        {"deviceId", WyvraDataService::deviceId()},
        {"conversationKey", request.oneShot ? u"oneshot-"_s + newUuidText() : ConversationSession::shared().currentKey()},
        {"memoryEnabled", WyvraDataService::aiMemoryEnabled()},
    };
    if (request.attachmentIds && !request.attachmentIds->isEmpty())
        body["attachmentIds"] = std::vector<int>(request.attachmentIds->begin(), request.attachmentIds->end());
    if (request.voiceInput)
        body["voiceInput"] = true;
    if (!request.integrationProviders.isEmpty()) {
        json::Value names = json::Value::array();
        for (const QString& name : request.integrationProviders)
            names.push_back(name);
        body["integrationProviders"] = std::move(names);
    }
    // Sent only if this language and request type call for a language instruction; otherwise the
    // member is omitted even though a language was given.
    if (request.keyboardLanguage && answerLanguageInstruction(*request.keyboardLanguage, request.requestType))
        body["keyboardLanguage"] = *request.keyboardLanguage;
    // A target language given with another request type is silently dropped.
    if (request.requestType == AIRequestType::translate && request.targetLanguage)
        body["targetLanguage"] = *request.targetLanguage;
    return body;
}

} // namespace

QString newUuidText()
{
    // QUuid writes lower-case hex digits, hence the conversion.
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

platform::UrlRequest proxyRequest(const char* path)
{
    const QUrl url = platform::appendingPath(WyvraDataService::backendBaseURL(), QString::fromLatin1(path));
    if (!url.isValid())
        throw CloudAIError::parseError(u"bad proxy URL"_s);
    platform::UrlRequest request(url);
    WyvraDataService::applyBackendHeaders(request);
    request.method = "POST";
    request.setHeader("Content-Type", "application/json");
    // Without a session the request still goes out, just without an Authorization header.
    if (const auto token = WyvraDataService::authToken())
        request.setHeader("Authorization", "Bearer " + token->toUtf8());
    // Each call makes a new key, so a repeat that should count as the same request has to reuse
    // the returned object instead of calling this again.
    request.setHeader("X-Idempotency-Key", newUuidText().toLatin1());
    return request;
}

QCoro::Task<bool> streamViaProxy(ProxyStreamRequest asked, ResetHandler onReset, DeltaHandler onDelta,
                                 platform::UrlCancelToken cancel)
{
    platform::UrlRequest request = proxyRequest(proxyStreamPath);
    request.timeout = 60s;
    request.body = json::compactObject(requestBody(asked)).value_or(QByteArray());

    platform::UrlByteStream stream = co_await platform::UrlSession::shared().bytes(request, cancel);
    co_await checkStreamResponse(stream.response(), stream, &request);

    // Two separate facts: complete turns false on a cut-off or blocked answer, done tells whether
    // the end marker came. A "length" finish followed by done returns false; without done the call
    // throws.
    bool complete = true;
    bool done = false;
    ServerSentEvents events(stream);
    while (const std::optional<QByteArrayView> payload = co_await events.next()) {
        const ProxyEvent event = proxyEvent(*payload);
        switch (event.kind) {
        case ProxyEvent::Kind::done:
            // The break leaves only the switch, so this flag carries the decision to the test
            // after it.
            done = true;
            break;
        case ProxyEvent::Kind::error:
            throw proxyStreamFailure(event.text, event.code, &request);
        case ProxyEvent::Kind::finish:
            // Reading goes on after a finish event, because only done ends the answer.
            if (event.text == u"length"_s || event.text == u"blocked"_s)
                complete = false;
            break;
        case ProxyEvent::Kind::reset:
            // Awaited, so the handler has finished its reset before any later text is delivered.
            if (onReset)
                co_await platform::MainThread::call(onReset);
            break;
        case ProxyEvent::Kind::text:
            if (onDelta)
                co_await platform::MainThread::call([&onDelta, &event] { onDelta(event.text); });
            break;
        case ProxyEvent::Kind::ignored:
            break;
        }
        if (done)
            break;
    }

    // Reached with or without the done event, but skipped when an error event or the transport
    // throws.
    BackendClient::invalidateUsage();
    // Checked before the cancel token: an answer whose done event has arrived is returned even if
    // it was cancelled meanwhile.
    if (done)
        co_return complete;
    // A cancelled stream may simply end early; without this test it would be reported as a cut-off
    // answer.
    if (cancel.isCancelled())
        throw platform::UrlError(platform::UrlError::Cancelled, request.url);
    throw CloudAIError::serverMessage(cutOffMessage());
}

QCoro::Task<bool> streamViaProxy(ProxyStreamRequest request, std::shared_ptr<TextAccumulator> accumulator,
                                 ResetHandler onReset, DeltaHandler onDelta, platform::UrlCancelToken cancel)
{
    // The handlers are named: GCC 12 destroys temporaries made for a coroutine's by-value
    // parameters inside co_await twice.
    ResetHandler collectingReset = [accumulator, onReset] {
        // Cleared first, so onReset already sees an empty accumulator.
        accumulator->clear();
        if (onReset)
            onReset();
    };
    DeltaHandler collectingDelta = [accumulator, onDelta](const QString& piece) {
        // The limit of 524288 bytes is 512 KiB; past it the collected text can be shorter than
        // what onDelta received.
        accumulator->append(piece, collectedAnswerLimit);
        if (onDelta)
            onDelta(piece);
    };
    co_return co_await streamViaProxy(std::move(request), std::move(collectingReset), std::move(collectingDelta),
                                      std::move(cancel));
}

} // namespace wyvra::CloudAIService
