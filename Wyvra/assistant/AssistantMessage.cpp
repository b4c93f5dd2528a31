/*
 * Turns messages of a shared chat into transcript entries, deriving each entry's id from the
 * backend id so that converting the same message twice gives the same id.
 */
#include "Wyvra/assistant/AssistantMessage.h"

#include "platform/time/Clock.h"

using namespace Qt::StringLiterals;

namespace wyvra {

QUuid AssistantMessages::messageUUID(qint64 id)
{
    // Keeping 48 bits makes the number fit the last group's twelve digits: id 255 ends in
    // 0000000000ff.
    const quint64 low = quint64(id) & 0xFFFFFFFFFFFFull;
    const QUuid uuid(u"57595652-0000-0000-0000-%1"_s.arg(low, 12, 16, QChar(u'0')));
    return uuid.isNull() ? QUuid::createUuid() : uuid;
}

AssistantMessage AssistantMessage::fromSharedMessage(const SharedSessionService::Message& message,
                                                     const QString& currentUserId)
{
    const bool notice = message.role == u"system"_s;
    const bool reply = message.role == u"assistant"_s;
    AssistantMessage entry;
    entry.id = AssistantMessages::messageUUID(message.id);
    entry.role = reply ? Role::assistant : Role::user;
    entry.content = message.content;
    entry.timestamp = platform::Clock::now();
    entry.attachmentLabels = message.attachmentNames;
    entry.remoteId = message.id;
    entry.isSystemNotice = notice;
    entry.senderUserId = message.userId;
    // Notices and replies never count as own, so they keep their sender even when the user id
    // matches.
    const bool own = !notice && !reply && message.userId == currentUserId;
    if (!own) {
        entry.senderName = message.senderName;
        entry.senderAvatarUrl = message.senderAvatarUrl;
    }
    return entry;
}

} // namespace wyvra
