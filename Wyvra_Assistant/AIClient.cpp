/*
 * Sends prompts to the backend and hands back one text or an error. complete() takes a provider
 * from the cache or asks the server for one, sendCompletion() builds the body, and
 * finishComplete() reads the answer or retries once without a field the server refused. send()
 * carries each request and interpret() turns its outcome into a Reply. The cached provider, the
 * two field switches and the token reader are shared by the whole process without a lock.
 */
#include "Wyvra_Assistant/AIClient.h"

#include "Wyvra_Assistant/HelperSharedState.h"
#include "platform/network/Hosts.h"
#include "platform/network/UrlError.h"
#include "platform/network/UrlSession.h"
#include "platform/text/Characters.h"
#include "platform/time/Clock.h"

#include <QCoreApplication>
#include <QTimer>
#include <QUuid>

#include <algorithm>

#include <QCoroTask>

using namespace Qt::StringLiterals;

namespace wyvra::assistant {

namespace {

// Both switches start on. finishComplete() turns one off when the server's error names its field,
// and it stays off for later requests until resetProcessState().
struct ProcessState {
    std::optional<AIClient::CachedProvider> provider;
    bool segmentLongText = true;
    bool noPersonalContext = true;
    AIClient::TokenReader token = &HelperSharedState::readSharedToken;
};

ProcessState& state()
{
    static ProcessState s;
    return s;
}

AIClient::AIError generic() { return {QString::fromUtf8(AIClient::genericMessage), false}; }

bool providerFresh()
{
    const auto& cached = state().provider;
    return cached && cached->fetchedAt.msecsTo(platform::Clock::now()) < qint64(AIClient::providerFreshSeconds) * 1000;
}

// Takes the request and the completion by value, because the coroutine can outlive the call that
// started it. A thrown standard exception becomes the "unreachable" reply, so the caller gets an
// answer then too.
QCoro::Task<> runRequest(platform::UrlRequest request, AIClient::Completion completion)
{
    AIClient::Reply reply;
    try {
        const platform::UrlDataResult result = co_await platform::UrlSession::shared().data(std::move(request));
        reply = AIClient::interpret(false, result.response.statusCode, result.body);
    } catch (const std::exception&) {
        reply = AIClient::interpret(true, 0, {});
    }
    // A refused connection can end the task before the first suspension: never answer from
    // inside send().
    AIClient::deliverOnMain(std::move(reply), std::move(completion));
}

// A non-empty array of strings only.
bool isStringArray(const nlohmann::json& array)
{
    if (!array.is_array() || array.empty())
        return false;
    return std::all_of(array.begin(), array.end(), [](const nlohmann::json& item) { return item.is_string(); });
}

// Gives an empty string for whatever isn't a non-empty array of strings, so callers need only test
// for empty. One wrong item spoils the array: ["a", 1] gives nothing.
QString firstString(const nlohmann::json& array)
{
    return isStringArray(array) ? QString::fromStdString(array.front().get<std::string>()) : QString();
}

} // namespace

// The zero timer runs the completion on a later turn of the application's event loop, after the
// caller has finished its own work.
void AIClient::deliverOnMain(Reply reply, Completion completion)
{
    QTimer::singleShot(0, QCoreApplication::instance(),
                       [reply = std::move(reply), completion = std::move(completion)]() mutable { completion(std::move(reply)); });
}

// A missing token, a bad address or a body that can't be written also reaches the completion
// through deliverOnMain(), so callers handle failures in one place. A body makes the request a
// POST; without one its default method stands.
void AIClient::send(const QString& path, std::optional<nlohmann::json> body, std::chrono::seconds timeout, Completion completion)
{
    // Read anew for each request, so a sign-in or sign-out counts from the next one.
    const std::optional<QString> token = state().token ? state().token() : std::nullopt;
    if (!token || token->isEmpty()) {
        deliverOnMain(Reply::failure({QString::fromUtf8(signInMessage), true}), std::move(completion));
        return;
    }
    // Scheme and host are checked apart from validity, because a relative URL is valid too but
    // leads to no server.
    const QUrl url(platform::Hosts::backend().toString() + path, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty()) {
        deliverOnMain(Reply::failure(generic()), std::move(completion));
        return;
    }
    platform::UrlRequest request(url);
    request.cachePolicy = platform::UrlCachePolicy::UseProtocolCachePolicy;
    request.timeout = timeout;
    request.setHeader("Content-Type", "application/json");
    request.setHeader("Authorization", "Bearer " + token->toUtf8());
    if (body) {
        request.method = "POST";
        try {
            // Strict handling throws on text that isn't valid UTF-8, where the other modes would
            // quietly replace or drop bytes.
            request.body = QByteArray::fromStdString(body->dump(-1, ' ', false, nlohmann::json::error_handler_t::strict));
        } catch (const nlohmann::json::exception&) {
            // An empty POST would be a different request; say so instead of sending it.
            deliverOnMain(Reply::failure(generic()), std::move(completion));
            return;
        }
    }
    QCoro::connect(runRequest(std::move(request), std::move(completion)), QCoreApplication::instance(), [] {});
}

// Checks the cases in order: no connection, 2xx, 401, 5xx, then the rest. A 2xx succeeds only with
// a JSON object as its body, so a 200 with an array or nothing is the generic error. For the
// remaining statuses the server's own message is used, whether a string or the first entry of a
// string array.
AIClient::Reply AIClient::interpret(bool transportError, int status, const QByteArray& data)
{
    if (transportError)
        return Reply::failure({QString::fromUtf8(unreachableMessage), false});
    nlohmann::json object;
    if (!data.isEmpty()) {
        // Parses without exceptions: broken JSON gives a discarded value, which is no object and
        // so becomes null below.
        object = nlohmann::json::parse(data.constBegin(), data.constEnd(), nullptr, false);
        if (!object.is_object())
            object = nullptr;
    }
    if (status >= 200 && status <= 299)
        return object.is_object() ? Reply::success(std::move(object)) : Reply::failure(generic());
    if (status == 401)
        return Reply::failure({QString::fromUtf8(expiredMessage), true});
    // Leaves before the body's message is read, so the text of a server failure isn't passed on.
    if (status >= 500)
        return Reply::failure(generic());
    QString message;
    if (object.is_object() && object.contains("message")) {
        const nlohmann::json& m = object["message"];
        message = m.is_string() ? QString::fromStdString(m.get<std::string>()) : firstString(m);
    }
    if (message.isEmpty())
        message = QString::fromUtf8(genericMessage);
    return Reply::failure({message, status == 403});
}

// On failure it fills *failure, which must not be null, and leaves the cached provider as it was.
// On success the first name listed is cached with the current time.
std::optional<QString> AIClient::readProvider(const Reply& reply, AIError* failure)
{
    if (!reply.ok()) {
        *failure = reply.error;
        return std::nullopt;
    }
    const QString name = reply.object->contains("providers") ? firstString((*reply.object)["providers"]) : QString();
    if (name.isEmpty()) {
        *failure = {QString::fromUtf8(noProviderMessage), false};
        return std::nullopt;
    }
    state().provider = CachedProvider{name, platform::Clock::now()};
    return name;
}

// Fills the cache ahead of time, which spares the next complete() a round trip. Errors are
// dropped, since complete() asks again and reports its own.
void AIClient::prefetchProvider()
{
    const std::optional<QString> token = state().token ? state().token() : std::nullopt;
    if (!token || token->isEmpty() || providerFresh())
        return;
    send(QString::fromUtf8(providersPath), std::nullopt, std::chrono::seconds(75), [](Reply reply) {
        AIError ignored;
        readProvider(reply, &ignored);
    });
}

// Optional fields are left out rather than sent as false or empty, so a refused field can vanish
// from the body altogether. Each body gets a new conversationKey, also on a retry. A prompt of
// exactly segmentLength characters goes without segmentLongText; one more adds it for the listed
// types.
nlohmann::json AIClient::completionBody(const QString& provider, const QString& requestType, const QString& prompt,
                                        bool allowPersonalContext, const QList<int>& attachmentIds)
{
    nlohmann::json body = {
        {"provider", provider.toStdString()},
        {"requestType", requestType.toStdString()},
        {"prompt", prompt.toStdString()},
        {"conversationKey", (u"mac-oneshot-"_s + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper()).toStdString()},
    };
    if (!attachmentIds.isEmpty())
        body["attachmentIds"] = std::vector<int>(attachmentIds.begin(), attachmentIds.end());
    if (state().noPersonalContext && !allowPersonalContext)
        body["noPersonalContext"] = true;
    if (state().segmentLongText && segmentedRequestTypes().contains(requestType.toStdString())
        && platform::characterCount(prompt) > segmentLength)
        body["segmentLongText"] = true;
    return body;
}

// Rounds the length up to whole segments and allows 75 seconds for the first and 45 for each
// further one. Four segments give 75 + 135 = 210, the ceiling, so longer texts get no more. An
// empty text has no segments, and max() keeps it at 75.
std::chrono::seconds AIClient::completionTimeout(qsizetype length)
{
    const qsizetype n = (length + segmentLength - 1) / segmentLength;
    const qsizetype seconds = 75 + 45 * std::max<qsizetype>(0, n - 1);
    return std::chrono::seconds(std::min<qsizetype>(seconds, 210));
}

void AIClient::complete(const QString& requestType, const QString& prompt, bool allowPersonalContext,
                        QList<int> attachmentIds, TextCompletion completion)
{
    // Holds a copy of the completion, because the original is moved into the request once the
    // checks have passed.
    auto fail = [completion](AIError error) {
        deliverOnMain(Reply::failure(error), [completion](Reply reply) { completion(TextReply::failure(reply.error)); });
    };
    // A field can hold half of a surrogate pair; that text cannot go out as it is.
    if (!prompt.isValidUtf16())
        return fail(generic());
    // Once the server refused to honour "no personal context", such texts are not sent at all.
    if (!allowPersonalContext && !state().noPersonalContext)
        return fail(generic());
    CompletionRequest request{requestType, prompt, allowPersonalContext, std::move(attachmentIds), {}, {}, true, std::move(completion)};
    if (providerFresh()) {
        request.provider = state().provider->name;
        sendCompletion(std::move(request));
        return;
    }
    // A stale provider isn't used as a stopgap: when this lookup fails, its error is the caller's
    // answer.
    send(QString::fromUtf8(providersPath), std::nullopt, std::chrono::seconds(75),
         [request = std::move(request)](Reply reply) mutable {
             AIError failure;
             const std::optional<QString> name = readProvider(reply, &failure);
             if (!name) {
                 request.completion(TextReply::failure(failure));
                 return;
             }
             request.provider = *name;
             sendCompletion(std::move(request));
         });
}

// A retry comes through here again, so the body is rebuilt from the current switches and lacks the
// refused field. The request keeps the body for finishComplete() to see what was sent.
void AIClient::sendCompletion(CompletionRequest request)
{
    request.body = completionBody(request.provider, request.requestType, request.prompt, request.allowPersonalContext,
                                  request.attachmentIds);
    // Body and timeout are taken out first, because the call below moves the request into its
    // callback and the order in which arguments are evaluated isn't fixed.
    const nlohmann::json body = request.body;
    const auto timeout = completionTimeout(platform::characterCount(request.prompt));
    send(QString::fromUtf8(completePath), body, timeout,
         [request = std::move(request)](Reply reply) mutable { finishComplete(reply, std::move(request)); });
}

// A non-empty result string wins, then the first of the suggestions; a success with neither is the
// generic error. A failure is passed on unless it names a field that can be left out.
void AIClient::finishComplete(const Reply& reply, CompletionRequest request)
{
    if (reply.ok()) {
        const nlohmann::json& object = *reply.object;
        if (object.contains("result") && object["result"].is_string() && !object["result"].get<std::string>().empty()) {
            request.completion(TextReply::success(QString::fromStdString(object["result"].get<std::string>())));
            return;
        }
        if (object.contains("suggestions") && isStringArray(object["suggestions"])) {
            request.completion(TextReply::success(QString::fromStdString(object["suggestions"].front().get<std::string>())));
            return;
        }
        request.completion(TextReply::failure(generic()));
        return;
    }
    const QString& message = reply.error.message;
    if (request.retryAllowed) {
        // The body is checked as well, since only a request that carried the field can gain from
        // going out without it. Clearing retryAllowed lets a second refusal end in an error
        // instead of a loop.
        if (state().segmentLongText && request.body.contains("segmentLongText")
            && message.contains(u"segmentLongText"_s, Qt::CaseInsensitive)) {
            state().segmentLongText = false;
            request.retryAllowed = false;
            sendCompletion(std::move(request));
            return;
        }
        if (state().noPersonalContext && message.contains(u"noPersonalContext"_s, Qt::CaseInsensitive)) {
            state().noPersonalContext = false;
            // Sending it again without the field would hand the server the very context the
            // caller kept out; such requests fail instead.
            if (!request.allowPersonalContext) {
                request.completion(TextReply::failure(reply.error));
                return;
            }
            request.retryAllowed = false;
            sendCompletion(std::move(request));
            return;
        }
    }
    request.completion(TextReply::failure(reply.error));
}

// All or nothing: one item that isn't an object voids the whole list, while an empty array is
// returned as a valid, empty list.
std::optional<nlohmann::json> AIClient::valuesList(const Reply& reply)
{
    if (!reply.ok() || !reply.object->contains("values"))
        return std::nullopt;
    const nlohmann::json& values = (*reply.object)["values"];
    if (!values.is_array())
        return std::nullopt;
    for (const auto& item : values)
        if (!item.is_object())
            return std::nullopt;
    return values;
}

const std::optional<AIClient::CachedProvider>& AIClient::cachedProvider() { return state().provider; }
bool AIClient::sendsSegmentLongText() { return state().segmentLongText; }
bool AIClient::sendsNoPersonalContext() { return state().noPersonalContext; }

const std::set<std::string>& AIClient::segmentedRequestTypes()
{
    static const std::set<std::string> types{"sentenceCorrection", "rephrase"};
    return types;
}

// An empty reader is accepted; send() then behaves as if there were no token and answers with the
// sign-in message.
void AIClient::setTokenReader(TokenReader reader) { state().token = std::move(reader); }

void AIClient::resetProcessState()
{
    // The reader is carried across the reset, so one that was put in place stays while the
    // provider and the switches start afresh.
    TokenReader token = std::move(state().token);
    state() = ProcessState{};
    state().token = std::move(token);
}

} // namespace wyvra::assistant
