// The local backend's share links: publishing a note or document, its preview, saving a copy into
// the caller's library, and revoking.
#include "tests/support/LocalBackendSharing.h"
#include "tests/support/LocalBackendReplies.h"

#include <QDateTime>
#include <QHash>
#include <QJsonDocument>
#include <memory>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QUrl>
#include <QUuid>

using namespace Qt::StringLiterals;

namespace wyvra::testing {

namespace {

// The token is a single path segment, so "/api/v1/share/abc/save" matches savePath but not this
// pattern.
const QRegularExpression sharePath(u"^/api/v1/share/([^/]+)$"_s);
const QRegularExpression savePath(u"^/api/v1/share/([^/]+)/save$"_s);

// Yields 32 characters: 24 bytes are eight groups of three, and each group becomes four base64
// characters with no padding. The URL alphabet has no "/", so a token fits the one segment the
// path patterns allow.
QString newShareToken()
{
    QByteArray bytes(24, Qt::Uninitialized);
    // The range is counted in 32-bit words, here 24 / 4 = 6. Keep the byte count a multiple of
    // four, or the last bytes stay uninitialised.
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(bytes.data()), bytes.size() / 4);
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// A snapshot taken when the link is published. Previews and saves read from here, not from the
// owner's library, so later edits to the source don't show through the link.
struct SharedLink {
    QString token;
    QString ownerId;
    QString ownerName;
    QString kind;
    QString title;
    QString body;
    QString format;
    QString expiresAt;
    // A revoked link keeps its entry in the table, and lookups treat it as gone.
    bool revoked = false;
    QHash<QString, QString> savedBy; // account id -> the copy's UUID text
};

// UTC text with milliseconds. The expiry check parses it with the same Qt::ISODateWithMs format,
// so the two must change together.
QString isoNow(qint64 plusSeconds = 0)
{
    return QDateTime::currentDateTimeUtc().addSecs(plusSeconds).toString(Qt::ISODateWithMs);
}

} // namespace

// Fallbacks all: a test's own scripted answers for these paths come first.
void serveShareLinks(FakeBackend& backend, std::function<std::optional<ShareCaller>(const FakeBackend::Request&)> caller,
                     std::function<QMap<QString, QJsonObject>&(const QString&)> library)
{
    // One table per call, held jointly by the handlers that capture it. Two backends served by
    // separate calls don't see each other's links.
    auto links = std::make_shared<QHash<QString, SharedLink>>();
    backend.on("POST", "/api/v1/share").handle([caller, links](const FakeBackend::Request& request) {
        const auto signedIn = caller(request);
        if (!signedIn)
            return localUnauthorised();
        const QJsonObject body = request.json().object();
        // A body that isn't a JSON object becomes an empty object and fails at the first key. The
        // title isn't required, and a missing one is stored as empty text.
        for (const auto* key : {"kind", "clientUuid", "body", "format"}) {
            if (!body.value(QLatin1StringView(key)).isString())
                return localMessage(400, u"kind, clientUuid, body and format are required"_s);
        }
        SharedLink link;
        link.token = newShareToken();
        link.ownerId = signedIn->accountId;
        link.ownerName = signedIn->name;
        link.kind = body.value(u"kind"_s).toString();
        link.title = body.value(u"title"_s).toString();
        link.body = body.value(u"body"_s).toString();
        link.format = body.value(u"format"_s).toString();
        // Thirty days, or 2,592,000 seconds, from now.
        link.expiresAt = isoNow(30 * 24 * 3600);
        links->insert(link.token, link);
        return localJson(200, QJsonObject{{u"token"_s, link.token},
                                          {u"deepLink"_s, u"wyvra://share/"_s + link.token},
                                          {u"expiresAt"_s, link.expiresAt}});
    }).fallback();

    // Unknown, revoked and expired links all come back as null, so callers can't tell them apart
    // and give one 404. The pointer goes into the hash and must not be kept past an insert, which
    // can move the entries.
    const auto found = [links](const QRegularExpression& pattern, const FakeBackend::Request& request) -> SharedLink* {
        const QString token = QUrl::fromPercentEncoding(pattern.match(request.path).captured(1).toUtf8());
        const auto it = links->find(token);
        // The end check has to come first, since the other two tests dereference the iterator. A
        // link whose expiry equals the current time already counts as expired.
        if (it == links->end() || it->revoked || QDateTime::fromString(it->expiresAt, Qt::ISODateWithMs) <= QDateTime::currentDateTimeUtc())
            return nullptr;
        return &*it;
    };

    // Any signed-in caller with the token may preview, the owner included. Nothing is changed
    // here, and "alreadySaved" is worked out for this caller alone.
    backend.on("GET", sharePath).handle([caller, found](const FakeBackend::Request& request) {
        const auto signedIn = caller(request);
        if (!signedIn)
            return localUnauthorised();
        const SharedLink* link = found(sharePath, request);
        if (!link)
            return localMessage(404, u"This link has expired or was removed."_s);
        return localJson(200, QJsonObject{{u"kind"_s, link->kind},
                                          {u"title"_s, link->title},
                                          {u"body"_s, link->body},
                                          {u"format"_s, link->format},
                                          {u"sharedBy"_s, QJsonObject{{u"name"_s, link->ownerName}, {u"avatarUrl"_s, QJsonValue()}}},
                                          {u"alreadySaved"_s, link->savedBy.contains(signedIn->accountId)}});
    }).fallback();

    backend.on("POST", savePath).handle([caller, library, found](const FakeBackend::Request& request) {
        const auto signedIn = caller(request);
        if (!signedIn)
            return localUnauthorised();
        SharedLink* link = found(savePath, request);
        if (!link)
            return localMessage(404, u"This link has expired or was removed."_s);
        const QString accountId = signedIn->accountId;
        // Read before savedBy is written below, or it would be true on a first save as well. The
        // first save by an account makes a new UUID and reports false; the second reuses that
        // UUID, overwrites the same copy and reports true.
        const bool updated = link->savedBy.contains(accountId);
        const QString id = updated ? link->savedBy.value(accountId)
                                   : QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        link->savedBy.insert(accountId, id);
        // operator[] creates an empty document when the id is missing. If the account has since
        // dropped its copy, saving again brings it back under the same id.
        QJsonObject& document = library(accountId)[id];
        const QString now = isoNow();
        // Set only on a document that lacks it, so saving again moves updatedAt but keeps the
        // first creation time. On a new copy both get the same value.
        if (!document.contains(u"createdAt"_s))
            document.insert(u"createdAt"_s, now);
        document.insert(u"clientUuid"_s, id);
        document.insert(u"title"_s, link->title);
        document.insert(u"body"_s, link->body);
        document.insert(u"format"_s, link->format);
        document.insert(u"type"_s, u"note"_s);
        document.insert(u"updatedAt"_s, now);
        return localJson(200, QJsonObject{{u"kind"_s, link->kind}, {u"clientUuid"_s, id}, {u"updated"_s, updated}});
    }).fallback();

    backend.on("DELETE", sharePath).handle([caller, links](const FakeBackend::Request& request) {
        const auto signedIn = caller(request);
        if (!signedIn)
            return localUnauthorised();
        const QString token = QUrl::fromPercentEncoding(sharePath.match(request.path).captured(1).toUtf8());
        // Looks in the table directly instead of through found(), so an owner can still revoke a
        // link that has expired. Revoking twice gives 404 the second time.
        const auto it = links->find(token);
        if (it == links->end() || it->revoked)
            return localMessage(404, u"No such link."_s);
        if (it->ownerId != signedIn->accountId)
            return localMessage(403, u"Only the person who shared this can stop sharing it."_s);
        // Stops previews and further saves. Copies already saved are separate documents in their
        // accounts' libraries and stay there.
        it->revoked = true;
        FakeBackend::Response response;
        response.status = 204;
        return response;
    }).fallback();
}

} // namespace wyvra::testing

// --- Shared AI chats

namespace wyvra::testing {

namespace {

// The name is the one the account had when it was added; the member list and the "left the chat"
// line use this stored copy.
struct ChatMember {
    QString id;
    QString name;
    QString role; // "owner" or "member"
};

// One chat shared by an owner, keyed in State::chats by the same id. Messages are kept in the
// order they were added, which is also rising id order.
struct SharedChat {
    qint64 id = 0;
    QString ownerId;
    QString ownerName;
    QString title;
    QString createdAt;
    QString updatedAt;
    QList<ChatMember> members;
    QList<QJsonObject> messages;
    // Empty while the invite is off. That blocks joining only; those already in the chat keep
    // their access.
    std::optional<QString> inviteToken;
    QList<std::shared_ptr<FakeBackend::LiveStream>> streams;

    // Null doubles as the "not a member" answer. The pointer goes into the members list, so don't
    // hold it across an append or removal.
    const ChatMember* member(const QString& accountId) const
    {
        for (const ChatMember& m : members)
            if (m.id == accountId)
                return &m;
        return nullptr;
    }
};

// The id must be digits, so "/shared/join/..." can't match here and the two routes don't overlap.
// The last segment is optional and captured as empty text when absent; it carries the account id
// when removing a member.
const QRegularExpression chatPath(u"^/api/v1/ai/shared/(\\d+)/(share|messages|members|leave|events)(?:/([^/]+))?$"_s);
const QRegularExpression joinPath(u"^/api/v1/ai/shared/join/([^/]+)$"_s);

} // namespace

struct SharedChatHost::State {
    QHash<qint64, SharedChat> chats;
    // One counter for all chats, so ids rise within a chat but may skip: chat A can hold 1000 and
    // 1002 while chat B holds 1001.
    qint64 nextMessageId = 1000;

    // The single way a message enters a chat: it assigns the id, stores the message, moves
    // updatedAt and notifies the streams. Appending to chat.messages directly would skip those
    // steps.
    QJsonObject message(SharedChat& chat, const QString& role, const QString& content, const QString& userId,
                        const QString& senderName, const QJsonArray& attachmentNames = {})
    {
        QJsonObject stored{{u"id"_s, nextMessageId++}, {u"role"_s, role}, {u"content"_s, content},
                           {u"userId"_s, userId}, {u"senderName"_s, senderName}, {u"senderAvatarUrl"_s, QJsonValue()}};
        if (!attachmentNames.isEmpty())
            stored.insert(u"attachmentNames"_s, attachmentNames);
        // Must be read before the append, as it names the last message clients already had. If
        // that was 1004 and the new one is 1005, streams hear 1004, and fetching with afterId=1004
        // returns 1005. A first message sends 0, below the starting id of 1000.
        const qint64 after = chat.messages.isEmpty() ? 0 : chat.messages.last().value(u"id"_s).toInteger();
        chat.messages.append(stored);
        chat.updatedAt = isoNow();
        ring(chat, after);
        return stored;
    }

    // Every member's open stream hears of the new message.
    static void ring(SharedChat& chat, qint64 afterId)
    {
        // Streams whose client has gone are dropped here, when the next message is sent, so until
        // then they stay in the list.
        chat.streams.removeIf([](const auto& stream) { return stream->clientClosed(); });
        for (const auto& stream : std::as_const(chat.streams))
            stream->writeEvent("event: message\ndata: {\"type\":\"message\",\"afterId\":" + QByteArray::number(afterId) + "}");
    }
};

SharedChatHost::SharedChatHost(FakeBackend& backend, Who who, OwnChat ownChat, Answer answer)
    : m_state(std::make_shared<State>())
{
    // The handlers hold the state weakly, so the backend doesn't keep the chats alive. Once the
    // host is destroyed, lock() gives null and requests get the 401 reply. During a request the
    // locked pointer keeps the state in place.
    const std::weak_ptr<State> weak = m_state;
    backend.on("*", chatPath).handle([weak, who, ownChat, answer](const FakeBackend::Request& request) {
        const std::shared_ptr<State> state = weak.lock();
        const auto signedIn = who(request);
        if (!state || !signedIn)
            return localUnauthorised();
        const auto match = chatPath.match(request.path);
        const qint64 id = match.captured(1).toLongLong();
        const QString what = match.captured(2);
        const QString extra = QUrl::fromPercentEncoding(match.captured(3).toUtf8());
        const QByteArray method = request.method;
        auto found = state->chats.find(id);

        // Handled ahead of the membership check because the chat may not exist yet; the first
        // share creates it. Sharing again while the invite is on returns the same token.
        if (what == u"share"_s && method == "POST") {
            if (found == state->chats.end()) {
                const std::optional<Seed> seed = ownChat(id, signedIn->accountId);
                if (!seed)
                    return localMessage(404, u"This chat isn't available."_s);
                SharedChat chat;
                chat.id = id;
                chat.ownerId = signedIn->accountId;
                chat.ownerName = signedIn->name;
                chat.title = seed->title.isEmpty() ? u"Shared chat"_s : seed->title;
                chat.createdAt = chat.updatedAt = isoNow();
                chat.members.append(ChatMember{signedIn->accountId, signedIn->name, u"owner"_s});
                // The hash stores its own copy, so the old messages must be added through the
                // iterator afterwards; adding them to the local chat now would lose them.
                found = state->chats.insert(id, chat);
                for (const QJsonObject& old : seed->messages) {
                    // Every role other than "assistant" is stored as the owner's own "user"
                    // message.
                    const bool reply = old.value(u"role"_s).toString() == u"assistant"_s;
                    state->message(*found, reply ? u"assistant"_s : u"user"_s, old.value(u"content"_s).toString(),
                                   reply ? QString() : signedIn->accountId, reply ? u"Wyvra AI"_s : signedIn->name);
                }
            }
            if (found->ownerId != signedIn->accountId)
                return localMessage(403, u"Only the owner can invite people to this chat."_s);
            // After the invite is turned off, the next share makes a different token, so the old
            // link stays dead.
            if (!found->inviteToken)
                found->inviteToken = newShareToken();
            const QString link = u"wyvra://session/"_s + *found->inviteToken;
            return localJson(200, QJsonObject{{u"inviteToken"_s, *found->inviteToken}, {u"deepLink"_s, link},
                                              {u"memberCount"_s, qint64(found->members.size())},
                                              {u"shareMessage"_s, signedIn->name + u" invited you to a shared Wyvra AI chat. Join here: "_s + link},
                                              {u"title"_s, found->title}, {u"ownerName"_s, found->ownerName}});
        }
        // Non-members get the same 404 as for a chat that doesn't exist. Past this point the
        // caller is known to be a member, which is why member() is dereferenced below without a
        // null check.
        if (found == state->chats.end() || !found->member(signedIn->accountId))
            return localMessage(404, u"This shared chat isn't available."_s);
        SharedChat& chat = *found;
        const bool owner = chat.ownerId == signedIn->accountId;

        if (what == u"share"_s && method == "DELETE") {
            if (!owner)
                return localMessage(403, u"Only the owner can turn off the invite link."_s);
            chat.inviteToken.reset();
            return localOk();
        }
        if (what == u"messages"_s && method == "GET") {
            const QString afterText = request.queryItem(u"afterId"_s);
            // Without afterId the bound is -1 and the whole history is returned. The comparison is
            // strict: with ids 1000, 1001 and 1002, afterId=1000 gives the last two.
            const qint64 after = afterText.isEmpty() ? -1 : afterText.toLongLong();
            QJsonArray list;
            for (const QJsonObject& stored : std::as_const(chat.messages))
                if (stored.value(u"id"_s).toInteger() > after)
                    list.append(stored);
            return localJson(200, QJsonObject{{u"sessionId"_s, chat.id}, {u"title"_s, chat.title},
                                              {u"myRole"_s, chat.member(signedIn->accountId)->role},
                                              {u"memberCount"_s, qint64(chat.members.size())}, {u"messages"_s, list}});
        }
        if (what == u"messages"_s && method == "POST") {
            const QJsonObject body = request.json().object();
            // wantsAi has to be a real JSON boolean; the text "true" is refused with 400.
            if (!body.value(u"content"_s).isString() || !body.value(u"wantsAi"_s).isBool())
                return localMessage(400, u"A message needs its content and whether the AI should answer."_s);
            QJsonArray names;
            for (const QJsonValue& attachment : body.value(u"attachmentIds"_s).toArray())
                names.append(u"attachment-"_s + QString::number(attachment.toInteger()));
            const QString content = body.value(u"content"_s).toString();
            // The user's message is stored before the answer is asked for, so it gets the lower id
            // and its event goes out first.
            QJsonObject result{{u"message"_s, state->message(chat, u"user"_s, content, signedIn->accountId, signedIn->name, names)}};
            // The answer callback sees this message's text only, not the earlier chat. "aiMessage"
            // is left out of the reply when no answer was wanted.
            if (body.value(u"wantsAi"_s).toBool())
                result.insert(u"aiMessage"_s, state->message(chat, u"assistant"_s, answer(content), QString(), u"Wyvra AI"_s));
            return localJson(200, result);
        }
        if (what == u"members"_s && method == "GET" && extra.isEmpty()) {
            QJsonArray list;
            for (const ChatMember& m : std::as_const(chat.members))
                list.append(QJsonObject{{u"userId"_s, m.id}, {u"name"_s, m.name}, {u"avatarUrl"_s, QJsonValue()},
                                        {u"role"_s, m.role}, {u"isMe"_s, m.id == signedIn->accountId}});
            return localJson(200, list);
        }
        if (what == u"members"_s && method == "DELETE" && !extra.isEmpty()) {
            if (!owner)
                return localMessage(403, u"Only the owner can remove people from this chat."_s);
            // Keeps the owner in the members list for the life of the chat; the leave route
            // refuses the owner for the same reason.
            if (extra == chat.ownerId)
                return localMessage(400, u"The owner can't be removed from the chat."_s);
            const auto gone = chat.members.removeIf([&](const ChatMember& m) { return m.id == extra; });
            if (!gone)
                return localMessage(404, u"That person isn't in this chat."_s);
            return localOk();
        }
        if (what == u"leave"_s && method == "POST") {
            if (owner)
                return localMessage(400, u"The owner can't leave this chat."_s);
            // Copied as a value before the removal, because member() points into the list that the
            // next line changes.
            const QString name = chat.member(signedIn->accountId)->name;
            chat.members.removeIf([&](const ChatMember& m) { return m.id == signedIn->accountId; });
            state->message(chat, u"system"_s, name + u" left the chat"_s, QString(), QString());
            return localOk();
        }
        if (what == u"events"_s && method == "GET") {
            FakeBackend::Response response;
            response.headers.append({QByteArray("Content-Type"), QByteArray("text/event-stream")});
            // The response and the chat share this stream, so later messages can be written to it
            // after the handler has returned. Events carry only an id; clients fetch the text
            // through the messages route.
            response.live = std::make_shared<FakeBackend::LiveStream>();
            // A line starting with a colon is a comment in the event-stream format, which clients
            // ignore.
            response.live->write(": stream of shared chat " + QByteArray::number(chat.id) + "\n\n");
            response.live->writeEvent("event: ready\ndata: {\"type\":\"connected\"}");
            chat.streams.append(response.live);
            return response;
        }
        // Reached by a known segment with a method it doesn't take, and by forms such as GET on
        // members with an account id after it.
        return localMessage(405, u"Method not allowed"_s);
    });

    const auto preview = [](const SharedChat& chat, const QString& accountId) {
        return QJsonObject{{u"sessionId"_s, chat.id}, {u"title"_s, chat.title}, {u"ownerName"_s, chat.ownerName},
                           {u"memberCount"_s, qint64(chat.members.size())}, {u"maxMembers"_s, maxMembers},
                           {u"alreadyMember"_s, chat.member(accountId) != nullptr},
                           {u"full"_s, chat.members.size() >= maxMembers}};
    };
    backend.on("*", joinPath).handle([weak, who, preview](const FakeBackend::Request& request) {
        const std::shared_ptr<State> state = weak.lock();
        const auto signedIn = who(request);
        if (!state || !signedIn)
            return localUnauthorised();
        const QString token = QUrl::fromPercentEncoding(joinPath.match(request.path).captured(1).toUtf8());
        // Tokens aren't a key of the hash, so the chats are scanned. An empty optional doesn't
        // equal any text, so a chat with its invite off can't be found.
        const auto chat = std::find_if(state->chats.begin(), state->chats.end(),
                                       [&](const SharedChat& c) { return c.inviteToken == token; });
        if (chat == state->chats.end())
            return localMessage(404, u"This invite link is no longer valid."_s);
        if (request.method == "GET")
            return localJson(200, preview(*chat, signedIn->accountId));
        if (request.method != "POST")
            return localMessage(405, u"Method not allowed"_s);
        // Joining twice is harmless: a member gets the same success reply with no second entry or
        // "joined" line, even when the chat is full. For others, the eighth member gets in and the
        // ninth gets 409.
        if (!chat->member(signedIn->accountId)) {
            if (chat->members.size() >= maxMembers)
                return localMessage(409, u"This session is full."_s);
            chat->members.append(ChatMember{signedIn->accountId, signedIn->name, u"member"_s});
            state->message(*chat, u"system"_s, signedIn->name + u" joined the chat"_s, QString(), QString());
        }
        return localJson(200, QJsonObject{{u"sessionId"_s, chat->id}, {u"joined"_s, true}});
    });
}

SharedChatHost::~SharedChatHost() = default;

// Rows come in hash order, which isn't fixed, so a caller that needs an order must sort them.
// message_count includes the system lines about joining and leaving.
QList<QJsonObject> SharedChatHost::summaries(const QString& accountId) const
{
    QList<QJsonObject> rows;
    for (const SharedChat& chat : std::as_const(m_state->chats)) {
        const ChatMember* me = chat.member(accountId);
        if (!me)
            continue;
        QJsonObject row{{u"id"_s, chat.id}, {u"title"_s, chat.title}, {u"is_shared"_s, true}, {u"my_role"_s, me->role},
                        {u"message_count"_s, qint64(chat.messages.size())}, {u"created_at"_s, chat.createdAt},
                        {u"updated_at"_s, chat.updatedAt}};
        if (!chat.messages.isEmpty())
            row.insert(u"last_message"_s, chat.messages.last().value(u"content"_s).toString());
        rows.append(row);
    }
    return rows;
}

// Stays true after the invite is turned off, since chats aren't taken out of the table.
bool SharedChatHost::isShared(qint64 sessionId) const
{
    return m_state->chats.contains(sessionId);
}

int SharedChatHost::openStreams() const
{
    int open = 0;
    // Asks each stream instead of counting the list, which can still hold closed ones until the
    // next message clears them.
    for (const SharedChat& chat : std::as_const(m_state->chats))
        for (const auto& stream : chat.streams)
            open += stream->isOpen() ? 1 : 0;
    return open;
}

} // namespace wyvra::testing
