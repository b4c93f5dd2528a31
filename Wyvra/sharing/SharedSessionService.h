#pragma once

#include "Wyvra/core/ServiceSeam.h"

#include <QString>
#include <QStringList>

namespace wyvra {

// Shared AI chats on the backend. Until shared chats land, there is no shared chat to read or post
// to; the record of one of their messages is what the assistant turns into a transcript entry.
class SharedSessionService : public ServiceSeam<SharedSessionService> {
public:
    struct Message {
        qint64 id = 0;
        QString role; // "user", "assistant" or "system"
        QString content;
        QString userId;
        QString senderName;
        QString senderAvatarUrl;
        QStringList attachmentNames;
    };
};

} // namespace wyvra
