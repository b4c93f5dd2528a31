#pragma once

#include "platform/json/Value.h"

#include <QString>

namespace wyvra::platform {
class UrlSession;
}

// The fire-and-forget report of the feature tracker and the usage telemetry: skipped while the
// backend back-off is active, sent once on the sender's own session without waiting for the
// answer, whose status only tells the back-off gate how the backend fared.
namespace wyvra::TelemetryPost {

enum class EmptyToken { sent, omitted };

// POSTs `body` (an object; sent without a body when it cannot be written) to the backend host +
// `path`, 60 s timeout, with "Authorization" when a token is stored; an empty stored token is
// sent or left out as `emptyToken` says. Any thread; returns at once.
void post(const platform::UrlSession& session, const QString& path, const json::Value& body, EmptyToken emptyToken);

} // namespace wyvra::TelemetryPost
