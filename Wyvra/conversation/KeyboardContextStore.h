#pragma once

#include "Wyvra/core/ServiceSeam.h"
#include "platform/json/Field.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>
#include <tuple>

namespace wyvra {

// The last few exchanges of the keyboard's AI requests, per user in the app-group suite, and the
// "Recent keyboard exchanges:" block they give the next smart-assist or personal-reply prompt of
// the same conversation (ConversationSession's key). No lock: each call reads or rewrites the
// whole list on the caller's thread.
class KeyboardContextStore : public ServiceSeam<KeyboardContextStore> {
public:
    static constexpr auto turnsKey = "wyvra_keyboard_context_turns"; // per user: JSON array, oldest first
    static constexpr qsizetype maxTurns = 4;

    struct Turn {
        QString prompt;
        QString response;
        QString requestType;  // "smartAssist", ...
        QDateTime createdAt;  // seconds since 2001
        std::optional<QString> conversationKey;

        static constexpr auto jsonFields = std::tuple{
            json::field("prompt", &Turn::prompt),
            json::field("response", &Turn::response),
            json::field("requestType", &Turn::requestType),
            json::field("createdAt", &Turn::createdAt),
            json::field("conversationKey", &Turn::conversationKey)};
        friend bool operator==(const Turn&, const Turn&) = default;
    };

    // The exchanges of the current conversation for smartAssist and personalReply (by type name);
    // nothing for other types or when none is stored.
    virtual std::optional<QString> contextBlock(const QString& requestTypeName);
    // Adds one exchange (keeping the newest maxTurns) and records the time of the turn.
    virtual void append(const QString& prompt, const QString& response, const QString& requestTypeName);

    // The stored list; empty when missing or unreadable.
    QList<Turn> load() const;
    // Writes the whole list; nothing without the suite.
    void save(const QList<Turn>& turns) const;
};

} // namespace wyvra
