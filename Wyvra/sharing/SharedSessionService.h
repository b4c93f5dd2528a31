#pragma once

#include "Wyvra/core/ServiceSeam.h"
#include "Wyvra/core/UserFacingError.h"
#include "platform/json/Field.h"
#include "platform/network/UrlRequest.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <tuple>

namespace wyvra {

// The client of the backend's shared AI chats ("/ai/shared/..."): invites, messages, members,
// joining and leaving. It keeps no state; which chat is open and everything on screen belong to
// the callers. Every failure is one SessionError carrying the sentence to show.
class SharedSessionService : public ServiceSeam<SharedSessionService> {
public:
    class SessionError final : public UserFacingError {
    public:
        explicit SessionError(QString sentence) : m_sentence(std::move(sentence)) {}
        std::optional<QString> errorDescription() const override { return m_sentence; }
        const QString& text() const { return m_sentence; }
        const char* what() const noexcept override { return "SharedSessionService.SessionError"; }

    private:
        QString m_sentence;
    };

    struct Invite {
        QString inviteToken;
        QString deepLink;
        qint64 memberCount = 1;
        std::optional<QString> shareMessage;
        std::optional<QString> title;
        std::optional<QString> ownerName;
    };

    struct Message {
        qint64 id = 0;
        QString role; // "assistant", "system", or a member's
        QString content;
        QString userId;
        QString senderName;
        std::optional<QString> senderAvatarUrl;
        QStringList attachmentNames;
        friend bool operator==(const Message&, const Message&) = default;
    };

    struct MessagesPage {
        qint64 sessionId = 0;
        QString title;
        QString myRole;
        qint64 memberCount = 0;
        QList<Message> messages;
    };

    struct PostResult {
        struct AiError {
            QString code;
            QString message;
            static constexpr auto jsonFields =
                std::tuple{json::field("code", &AiError::code), json::field("message", &AiError::message)};
        };
        Message message;
        std::optional<Message> aiMessage;
        std::optional<AiError> aiError;
    };

    struct Member {
        QString userId;
        QString name;
        std::optional<QString> avatarUrl;
        QString role;
        bool isMe = false;
        friend bool operator==(const Member&, const Member&) = default;
        static constexpr auto jsonFields =
            std::tuple{json::field("userId", &Member::userId), json::field("name", &Member::name),
                       json::field("avatarUrl", &Member::avatarUrl), json::field("role", &Member::role),
                       json::field("isMe", &Member::isMe)};
    };

    struct JoinPreview {
        qint64 sessionId = 0;
        QString title;
        QString ownerName;
        qint64 memberCount = 0;
        qint64 maxMembers = 0;
        bool alreadyMember = false;
        bool full = false;
        static constexpr auto jsonFields = std::tuple{
            json::field("sessionId", &JoinPreview::sessionId),     json::field("title", &JoinPreview::title),
            json::field("ownerName", &JoinPreview::ownerName),     json::field("memberCount", &JoinPreview::memberCount),
            json::field("maxMembers", &JoinPreview::maxMembers),   json::field("alreadyMember", &JoinPreview::alreadyMember),
            json::field("full", &JoinPreview::full)};
    };

    struct JoinResult {
        qint64 sessionId = 0;
        bool joined = false;
        static constexpr auto jsonFields =
            std::tuple{json::field("sessionId", &JoinResult::sessionId), json::field("joined", &JoinResult::joined)};
    };

    // The answer of the calls whose body is not read: any JSON object.
    struct OkBody {
        std::optional<bool> ok;
        static constexpr auto jsonFields = std::tuple{json::field("ok", &OkBody::ok)};
    };

    // An answer's body as the record T (Invite, MessagesPage, PostResult, QList<Member>,
    // JoinPreview, JoinResult, OkBody): keys as listed, unknown keys ignored; nothing when a
    // required field is missing, null or of another type.
    template <typename T>
    static std::optional<T> decode(const QByteArray& body);

    // The sentences of the errors.
    static QString signInText();
    static QString unreachableText();
    static QString genericText();

    QCoro::Task<Invite> createInvite(qint64 sessionId);
    QCoro::Task<MessagesPage> fetchMessages(qint64 sessionId, std::optional<qint64> afterId = std::nullopt);
    QCoro::Task<PostResult> postMessage(qint64 sessionId, QString content, bool wantsAi,
                                        std::optional<QList<qint64>> attachmentIds = std::nullopt);
    QCoro::Task<QList<Member>> fetchMembers(qint64 sessionId);
    QCoro::Task<void> disableInvite(qint64 sessionId);
    QCoro::Task<void> removeMember(qint64 sessionId, QString userId);
    QCoro::Task<void> leave(qint64 sessionId);
    QCoro::Task<JoinPreview> joinPreview(QString token);
    // A join the backend answers with `joined` false fails: the user is not a member, so the
    // chat must not open.
    QCoro::Task<JoinResult> join(QString token);

    // One path segment: everything but ASCII letters, digits and "-._~" percent-encoded as UTF-8;
    // empty for "", "." and "..", which would otherwise walk the path.
    static QString pathSegment(const QString& value);
    static QString joinPath(const QString& token);

    // The authorised JSON request for `path` under /api/v1; throws SessionError without a session
    // token, for an invalid URL, or for a body that cannot be written as JSON (nothing is sent).
    static platform::UrlRequest makeRequest(const QString& path, const QByteArray& method,
                                            const std::optional<QByteArray>& body = std::nullopt);
};

template <>
std::optional<SharedSessionService::Invite> SharedSessionService::decode(const QByteArray& body);
template <>
std::optional<SharedSessionService::MessagesPage> SharedSessionService::decode(const QByteArray& body);
template <>
std::optional<SharedSessionService::PostResult> SharedSessionService::decode(const QByteArray& body);
template <>
std::optional<QList<SharedSessionService::Member>> SharedSessionService::decode(const QByteArray& body);
template <>
std::optional<SharedSessionService::JoinPreview> SharedSessionService::decode(const QByteArray& body);
template <>
std::optional<SharedSessionService::JoinResult> SharedSessionService::decode(const QByteArray& body);
template <>
std::optional<SharedSessionService::OkBody> SharedSessionService::decode(const QByteArray& body);

} // namespace wyvra
