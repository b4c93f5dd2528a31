#pragma once

#include "platform/network/UrlCancelToken.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

// The assistant's reply from the on-device model: the history, the system text and each piece
// on the main thread.
namespace wyvra::OnDeviceChat {

struct Turn {
    bool isUser = true;
    QString text;
    friend bool operator==(const Turn&, const Turn&) = default;
};
// The reply, or (failed) a sentence for the user.
struct Outcome {
    QString text;
    bool failed = false;
};

// Loads the chosen model when needed. A cancelled run ends with the text so far, not failed.
QCoro::Task<Outcome> reply(QList<Turn> history, std::optional<QString> system,
                           std::function<void(const QString&)> onToken, platform::UrlCancelToken cancel);

} // namespace wyvra::OnDeviceChat
