#pragma once

#include "tests/support/FakeBackend.h"

#include <QJsonObject>
#include <QMap>
#include <QString>

#include <QList>

#include <functional>
#include <memory>
#include <optional>

namespace wyvra::testing {

// Who sent a request, as the share routes need to know.
struct ShareCaller {
    QString accountId;
    QString name;
};

// Adds the share-link routes (as fallbacks) to `backend`; their links live as long as the routes.
// `who` names the signed-in caller of a request, `library` gives an account's documents by UUID text.
void serveShareLinks(FakeBackend& backend, std::function<std::optional<ShareCaller>(const FakeBackend::Request&)> who,
                     std::function<QMap<QString, QJsonObject>&(const QString&)> library);

// Shared AI chats: an owner opens one of their chats with an invite; others preview the invite,
// join, read and post (asking the AI when they want), list members, and follow the chat's event
// stream, which says "connected" and then gives an "afterId" for every new message. The owner can
// turn the invite off and remove members; members can leave. Kept in memory only.
class SharedChatHost final {
public:
    // An owner's own chat as it stands when it is first shared.
    struct Seed {
        QString title;
        QList<QJsonObject> messages; // {"role","content"}
    };
    using Who = std::function<std::optional<ShareCaller>(const FakeBackend::Request&)>;
    using OwnChat = std::function<std::optional<Seed>(qint64 sessionId, const QString& accountId)>;
    using Answer = std::function<QString(const QString& prompt)>;

    static constexpr qint64 maxMembers = 8;

    SharedChatHost(FakeBackend& backend, Who who, OwnChat ownChat, Answer answer);
    ~SharedChatHost();

    // Rows for the chat list of `accountId` ({"id","title","is_shared","my_role","message_count",
    // "created_at","updated_at","last_message"?}) of the shared chats it belongs to.
    QList<QJsonObject> summaries(const QString& accountId) const;
    bool isShared(qint64 sessionId) const;
    // The event streams open now, over all chats.
    int openStreams() const;

private:
    struct State;
    std::shared_ptr<State> m_state;
};

} // namespace wyvra::testing
