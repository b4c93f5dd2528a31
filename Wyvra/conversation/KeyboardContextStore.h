#pragma once

#include "Wyvra/core/ServiceSeam.h"

#include <QString>

#include <optional>

namespace wyvra {

// The recent exchanges of the keyboard conversation. Until the conversation engine lands, no
// exchange is kept.
class KeyboardContextStore : public ServiceSeam<KeyboardContextStore> {
public:
    // The recent exchanges as "User: " and "Assistant: " lines (smartAssist and personalReply
    // only); nothing when none is stored.
    virtual std::optional<QString> contextBlock(const QString& requestTypeName)
    {
        Q_UNUSED(requestTypeName);
        return std::nullopt;
    }
    // Adds one exchange and records the time of the turn.
    virtual void append(const QString& prompt, const QString& response, const QString& requestTypeName)
    {
        Q_UNUSED(prompt);
        Q_UNUSED(response);
        Q_UNUSED(requestTypeName);
    }
};

} // namespace wyvra
