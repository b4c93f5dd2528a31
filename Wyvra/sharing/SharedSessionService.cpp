/*
 * Turns each operation on a shared AI chat into one HTTP exchange and hands back a typed answer. A
 * call makes its path, lets makeRequest add the base address and the session token, and passes the
 * request to sendShared, which picks the transport, judges the status and calls decode for the
 * type asked for. Records with optional or defaulted fields are read into the Wire structs first
 * and then copied into the public types. Failures along the way are thrown as SessionError, whose
 * sentence is ready for the screen.
 */
#include "Wyvra/sharing/SharedSessionService.h"

#include "Wyvra/appgroup/BackendHeaders.h"
#include "Wyvra/appgroup/WyvraDataService.h"
#include "Wyvra/core/BackendClient.h"
#include "Wyvra/core/FriendlyError.h"
#include "Wyvra/sharing/ShareService.h"
#include "platform/json/Json.h"
#include "platform/json/JsonValue.h"
#include "platform/network/Urls.h"

#include <QCoreApplication>

#include <chrono>

using namespace Qt::StringLiterals;

namespace wyvra {

namespace {

QString sessionText(const char* text)
{
    // The context string must match the one the translations are filed under; with no translation
    // found, the English text comes back unchanged.
    return QCoreApplication::translate("SharedSessionService", text);
}

// The wire forms of the records whose optional fields have defaults: missing or null gives the
// default, another type still fails the answer.
struct MessageWire {
    qint64 id = 0;
    QString role;
    QString content;
    QString userId;
    QString senderName;
    std::optional<QString> senderAvatarUrl;
    // Optional here although Message holds a plain list, so that an answer without the key still
    // decodes; value() makes it an empty list.
    std::optional<QStringList> attachmentNames;
    static constexpr auto jsonFields = std::tuple{
        json::field("id", &MessageWire::id),
        json::field("role", &MessageWire::role),
        json::field("content", &MessageWire::content),
        json::field("userId", &MessageWire::userId),
        json::field("senderName", &MessageWire::senderName),
        json::field("senderAvatarUrl", &MessageWire::senderAvatarUrl),
        json::field("attachmentNames", &MessageWire::attachmentNames)};

    SharedSessionService::Message value() const
    {
        // Filled by position: role, content, userId and senderName are all strings, so a changed
        // order in Message would mix them up without a compile error.
        return {id, role, content, userId, senderName, senderAvatarUrl, attachmentNames.value_or(QStringList())};
    }
};

// Differs from MessagesPage just in its list, which holds MessageWire so that each message gets
// its defaults.
struct PageWire {
    qint64 sessionId = 0;
    QString title;
    QString myRole;
    qint64 memberCount = 0;
    QList<MessageWire> messages;
    static constexpr auto jsonFields =
        std::tuple{json::field("sessionId", &PageWire::sessionId), json::field("title", &PageWire::title),
                   json::field("myRole", &PageWire::myRole), json::field("memberCount", &PageWire::memberCount),
                   json::field("messages", &PageWire::messages)};
};

// The user's own message is required. The assistant's reply and its error are each optional, so a
// post can succeed with neither.
struct PostWire {
    MessageWire message;
    std::optional<MessageWire> aiMessage;
    std::optional<SharedSessionService::PostResult::AiError> aiError;
    static constexpr auto jsonFields =
        std::tuple{json::field("message", &PostWire::message), json::field("aiMessage", &PostWire::aiMessage),
                   json::field("aiError", &PostWire::aiError)};
};

// The token and the link are required; an answer with those two alone still makes an Invite.
struct InviteWire {
    QString inviteToken;
    QString deepLink;
    std::optional<qint64> memberCount;
    std::optional<QString> shareMessage;
    std::optional<QString> title;
    std::optional<QString> ownerName;
    static constexpr auto jsonFields =
        std::tuple{json::field("inviteToken", &InviteWire::inviteToken), json::field("deepLink", &InviteWire::deepLink),
                   json::field("memberCount", &InviteWire::memberCount),
                   json::field("shareMessage", &InviteWire::shareMessage), json::field("title", &InviteWire::title),
                   json::field("ownerName", &InviteWire::ownerName)};
};

// Decodes the body into Wire and drops the decoder's reason for a failure, so callers learn only
// that the body could not be read.
template <typename Wire>
std::optional<Wire> readWire(const QByteArray& body)
{
    json::DecodeResult<Wire> decoded = json::decode<Wire>(body);
    if (!decoded)
        return std::nullopt;
    return std::move(decoded).value();
}

// `rest` brings its own leading slash and is added as it stands, so user data in it must be
// encoded before: 42 and "/members" give "/ai/shared/42/members".
QString sessionPath(qint64 sessionId, const QString& rest)
{
    return u"/ai/shared/"_s + QString::number(sessionId) + rest;
}

} // namespace

// Used by makeRequest both when there is no token and when the address it builds is invalid.
QString SharedSessionService::signInText()
{
    return sessionText("Sign in to Wyvra to use shared chats.");
}

// For a transport that threw, which means there is no status or body to judge.
QString SharedSessionService::unreachableText()
{
    return sessionText("Couldn't reach Wyvra right now. Check your connection and try again.");
}

// The fallback when an answer arrived but offers no sentence to show, and when a message cannot be
// written as JSON.
QString SharedSessionService::genericText()
{
    return sessionText("Something went wrong. Please try again.");
}

template <>
std::optional<SharedSessionService::Invite> SharedSessionService::decode(const QByteArray& body)
{
    const std::optional<InviteWire> wire = readWire<InviteWire>(body);
    if (!wire)
        return std::nullopt;
    // The default of 1 is repeated here because naming every field overrides the one written in
    // Invite.
    return Invite{wire->inviteToken, wire->deepLink, wire->memberCount.value_or(1), wire->shareMessage, wire->title,
                  wire->ownerName};
}

template <>
std::optional<SharedSessionService::MessagesPage> SharedSessionService::decode(const QByteArray& body)
{
    const std::optional<PageWire> wire = readWire<PageWire>(body);
    if (!wire)
        return std::nullopt;
    // The list starts empty and is filled in the order of the answer, each entry going through
    // value().
    MessagesPage page{wire->sessionId, wire->title, wire->myRole, wire->memberCount, {}};
    page.messages.reserve(wire->messages.size());
    for (const MessageWire& message : wire->messages)
        page.messages.append(message.value());
    return page;
}

template <>
std::optional<SharedSessionService::PostResult> SharedSessionService::decode(const QByteArray& body)
{
    const std::optional<PostWire> wire = readWire<PostWire>(body);
    if (!wire)
        return std::nullopt;
    // The reply cannot be copied across like aiError, since it is still in its wire form; it stays
    // empty unless the answer had one.
    PostResult result{wire->message.value(), std::nullopt, wire->aiError};
    if (wire->aiMessage)
        result.aiMessage = wire->aiMessage->value();
    return result;
}

template <>
std::optional<QList<SharedSessionService::Member>> SharedSessionService::decode(const QByteArray& body)
{
    return readWire<QList<Member>>(body);
}

template <>
std::optional<SharedSessionService::JoinPreview> SharedSessionService::decode(const QByteArray& body)
{
    return readWire<JoinPreview>(body);
}

template <>
std::optional<SharedSessionService::JoinResult> SharedSessionService::decode(const QByteArray& body)
{
    return readWire<JoinResult>(body);
}

// Its one field is optional, so an empty JSON object is enough. A body that does not decode still
// fails the call, even after a 2xx status.
template <>
std::optional<SharedSessionService::OkBody> SharedSessionService::decode(const QByteArray& body)
{
    return readWire<OkBody>(body);
}

// Keeps a value inside one segment: "a/b" becomes "a%2Fb". A value the encoder refuses comes back
// empty, which joinPath treats as an invalid invite.
QString SharedSessionService::pathSegment(const QString& value)
{
    return platform::encodePathSegment(value).value_or(QString());
}

platform::UrlRequest SharedSessionService::makeRequest(const QString& path, const QByteArray& method,
                                                       const std::optional<QByteArray>& body)
{
    // Read anew for every request, so a sign-in or sign-out takes effect with the next call.
    const std::optional<QString> token = WyvraDataService::authToken();
    if (!token || token->isEmpty())
        throw SessionError(signInText());
    // `path` must already be encoded and may carry a query, as fetchMessages does with
    // "?afterId=".
    QUrl url = platform::appendingPath(WyvraDataService::backendBaseURL(), u"/api/v1"_s + path);
    if (!url.isValid())
        throw SessionError(signInText());
    platform::UrlRequest request(std::move(url));
    request.method = method;
    request.timeout = std::chrono::seconds(30);
    request.setHeader("Authorization", "Bearer " + token->toUtf8());
    request.setHeader("Content-Type", "application/json");
    if (body)
        request.body = *body;
    return request;
}

namespace {

// T selects the decode specialisation. `useShareSession` sends through ShareService::perform
// instead of BackendClient::send; what follows is the same for both.
template <typename T>
QCoro::Task<T> sendShared(platform::UrlRequest request, bool useShareSession)
{
    platform::UrlDataResult answer;
    try {
        if (useShareSession)
            answer = co_await ShareService::perform(std::move(request));
        else
            answer = co_await BackendClient::send(std::move(request));
    } catch (...) {
        // Whatever the transport threw is replaced by one sentence, so callers need to handle
        // SessionError alone from here.
        throw SharedSessionService::SessionError(SharedSessionService::unreachableText());
    }
    const int status = answer.response.statusCode;
    if (status >= 200 && status <= 299) {
        std::optional<T> decoded = SharedSessionService::decode<T>(answer.body);
        if (!decoded)
            throw SharedSessionService::SessionError(SharedSessionService::genericText());
        co_return std::move(*decoded);
    }
    // A 4xx answer may explain itself in words meant for the user, so its message is preferred.
    // The body of a 5xx answer is not consulted and ends in the general sentence below.
    if (status >= 400 && status <= 499) {
        if (const std::optional<QString> message = FriendlyError::serverMessage(answer.body))
            throw SharedSessionService::SessionError(*message);
    }
    throw SharedSessionService::SessionError(SharedSessionService::genericText());
}

} // namespace

QCoro::Task<SharedSessionService::Invite> SharedSessionService::createInvite(qint64 sessionId)
{
    // makeRequest runs inside the coroutine, so its SessionError reaches the caller at co_await
    // and not at the call itself. disableInvite uses the same path with DELETE.
    platform::UrlRequest request = makeRequest(sessionPath(sessionId, u"/share"_s), "POST");
    co_return co_await sendShared<Invite>(std::move(request), false);
}

QCoro::Task<SharedSessionService::MessagesPage> SharedSessionService::fetchMessages(qint64 sessionId,
                                                                                    std::optional<qint64> afterId)
{
    // Chat 7 with afterId 120 asks for "/ai/shared/7/messages?afterId=120". An afterId of 0 is
    // sent as well; only an absent one leaves the query out.
    QString path = sessionPath(sessionId, u"/messages"_s);
    if (afterId)
        path += u"?afterId="_s + QString::number(*afterId);
    platform::UrlRequest request = makeRequest(path, "GET");
    co_return co_await sendShared<MessagesPage>(std::move(request), false);
}

QCoro::Task<SharedSessionService::PostResult> SharedSessionService::postMessage(qint64 sessionId, QString content,
                                                                                bool wantsAi,
                                                                                std::optional<QList<qint64>> attachmentIds)
{
    // A text that is not valid UTF-16 (a lone surrogate) has no JSON form: nothing goes out
    // rather than an empty or altered message.
    if (!content.isValidUtf16())
        throw SessionError(genericText());
    json::Value body = json::Value::object();
    body["content"] = content;
    body["wantsAi"] = wantsAi;
    // An empty list is treated like an absent one: the key is left out.
    if (attachmentIds && !attachmentIds->isEmpty()) {
        json::Value ids = json::Value::array();
        for (const qint64 id : std::as_const(*attachmentIds))
            ids.push_back(id);
        body["attachmentIds"] = std::move(ids);
    }
    const std::optional<QByteArray> bytes = json::compactObject(body);
    if (!bytes)
        throw SessionError(genericText());
    platform::UrlRequest request = makeRequest(sessionPath(sessionId, u"/messages"_s), "POST", bytes);
    co_return co_await sendShared<PostResult>(std::move(request), false);
}

QCoro::Task<QList<SharedSessionService::Member>> SharedSessionService::fetchMembers(qint64 sessionId)
{
    platform::UrlRequest request = makeRequest(sessionPath(sessionId, u"/members"_s), "GET");
    co_return co_await sendShared<QList<Member>>(std::move(request), false);
}

QCoro::Task<void> SharedSessionService::disableInvite(qint64 sessionId)
{
    platform::UrlRequest request = makeRequest(sessionPath(sessionId, u"/share"_s), "DELETE");
    co_await sendShared<OkBody>(std::move(request), false);
}

QCoro::Task<void> SharedSessionService::removeMember(qint64 sessionId, QString userId)
{
    // The id is encoded because it becomes part of the path; a slash in it would otherwise address
    // another resource.
    platform::UrlRequest request = makeRequest(sessionPath(sessionId, u"/members/"_s + pathSegment(userId)), "DELETE");
    co_await sendShared<OkBody>(std::move(request), false);
}

QCoro::Task<void> SharedSessionService::leave(qint64 sessionId)
{
    platform::UrlRequest request = makeRequest(sessionPath(sessionId, u"/leave"_s), "POST");
    co_await sendShared<OkBody>(std::move(request), false);
}

// "/ai/shared/join/<token>"; a token that encodes to nothing ("", "." or "..") is refused before
// anything is sent, so the session never goes to the bare join path.
QString SharedSessionService::joinPath(const QString& token)
{
    const QString segment = pathSegment(token);
    if (segment.isEmpty())
        throw SessionError(sessionText("This invite link is invalid."));
    return u"/ai/shared/join/"_s + segment;
}

QCoro::Task<SharedSessionService::JoinPreview> SharedSessionService::joinPreview(QString token)
{
    // joinPath is evaluated before makeRequest starts, so an unusable token reports an invalid
    // link even when the user is signed out. The preview still needs a session token, and it is
    // the one call here that goes through ShareService.
    platform::UrlRequest request = makeRequest(joinPath(token), "GET");
    co_return co_await sendShared<JoinPreview>(std::move(request), true);
}

QCoro::Task<SharedSessionService::JoinResult> SharedSessionService::join(QString token)
{
    platform::UrlRequest request = makeRequest(joinPath(token), "POST");
    const JoinResult result = co_await sendShared<JoinResult>(std::move(request), false);
    // A 2xx status alone does not prove membership, so the flag is checked before the result is
    // handed on.
    if (!result.joined)
        throw SessionError(sessionText("Couldn't join this chat. Please try again."));
    co_return result;
}

} // namespace wyvra
