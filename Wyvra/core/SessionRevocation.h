#pragma once

#include <QByteArray>

#include <optional>

namespace wyvra::platform {
struct UrlRequest;
struct UrlResponse;
} // namespace wyvra::platform

// Recognises the backend's answer to a revoked session (401, "code": "session_revoked") wherever it
// arrives and leaves a record for the account service: the revoked token's last 24 characters in
// the suite and an in-process notification.
namespace wyvra::SessionRevocation {

inline constexpr auto recordKey = "wyvra_session_revoked_token";
inline constexpr auto recordedNotification = "wyvraSessionRevokedRecorded";

bool isRevoked(int statusCode, const QByteArray& body);
// Whether the suite's record names `token` (its last 24 characters are what is recorded).
bool isRecordedFor(const QString& token);
// Removes the record (nothing without a suite).
void clearRecord();
// Any thread. Only answers of the backend host are considered: a provider's answer records nothing.
void recordIfRevoked(const platform::UrlResponse* response, const QByteArray& body,
                     const platform::UrlRequest* request);

} // namespace wyvra::SessionRevocation
