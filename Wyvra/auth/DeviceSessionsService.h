#pragma once

#include "platform/json/Json.h"
#include "platform/json/JsonValue.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <exception>
#include <optional>
#include <tuple>
#include <utility>

// Two jobs, no state. It describes this device to the backend: the sign-in, passkey and session
// verification requests carry the three device fields so that the backend can label the session
// it opens or renews. And it lists the account's signed-in sessions and signs one of them, or all
// others, out (for the signed-in devices page). The requests may run on any thread and overlap.
namespace wyvra::DeviceSessionsService {

// One signed-in session as the backend reports it, decoded leniently: only "id" must be a text;
// any other member that is missing or of another type takes the fallback noted here.
struct Session {
    QString id;
    QString deviceName;                // "Unknown device" also for an empty text
    QString platform;                  // lower case; "unknown"
    std::optional<QString> appVersion;
    std::optional<QString> createdAt;  // time stamps kept as the backend wrote them
    std::optional<QString> lastSeenAt;
    bool current = false;              // the session of the device that asked

    // lastSeenAt as an internet date-time, with or without fractional seconds; nothing for a date
    // alone or anything else. createdAt never stands in for it.
    std::optional<QDateTime> lastActiveDate() const;

    friend bool operator==(const Session&, const Session&) = default;
};

} // namespace wyvra::DeviceSessionsService

// Session's own coding: the fallbacks above are applied while decoding, so every decoded session
// (alone, or inside a list) already reads as the page shows it.
namespace wyvra::json::detail {
template <>
struct Coder<DeviceSessionsService::Session> {
    static bool encode(const DeviceSessionsService::Session& session, Value& out, Problem& problem);
    static bool decode(const Value& in, DeviceSessionsService::Session& out, Problem& problem);
};
} // namespace wyvra::json::detail

namespace wyvra::DeviceSessionsService {

// The list answer; one session that does not decode fails the whole page.
struct Page {
    QList<Session> sessions;
    static constexpr auto jsonFields = std::tuple{json::field("sessions", &Page::sessions)};
};

// The answer to signing out all other devices.
struct Result {
    std::optional<int> revoked; // how many sessions ended
    static constexpr auto jsonFields = std::tuple{json::field("revoked", &Result::revoked)};
};

// What a session request can end in; the page picks its own words for each.
enum class Failure {
    unavailable,    // the backend answered 404
    updateRequired, // 400 with the code "update_required"
    offline,        // no answer came
    failed,         // everything else: no token, no URL, another status, an answer that does not decode
};

// The one error the session requests throw.
struct FailureError final : std::exception {
    explicit FailureError(Failure kind) : failure(kind) {}
    const char* what() const noexcept override;

    Failure failure;
};

inline constexpr auto platformValue = "mac"; // the backend relies on this value

// GET sessions: the sessions in the order of the answer.
QCoro::Task<QList<Session>> list();
// DELETE sessions/<id>. An id that is not exactly one path segment ("", ".", "..") is refused
// without a request. A session the backend no longer knows (404) counts as signed out.
QCoro::Task<void> revoke(QString id);
// POST sessions/revoke-others: how many sessions ended; nothing when the answer does not say.
QCoro::Task<std::optional<int>> revokeOthers();
// An authorised request with no body for `path` below "/api/v1/auth/" (already percent-encoded);
// the body of a 2xx answer. GET and DELETE are repeated once after a lost connection, POST is not.
QCoro::Task<QByteArray> send(QString path, QByteArray method);
// The "code" text of a JSON object body; nothing for any other body.
std::optional<QString> errorCode(const QByteArray& body);

// The device fields, computed afresh on each call: "deviceName", "platform", "appVersion", as a
// JSON object to merge into a request body or as query items in that order.
json::Value deviceFields();
QList<std::pair<QString, QString>> deviceQueryItems();
const QSet<QString>& deviceFieldKeys();

inline constexpr auto productNamePath = "/sys/class/dmi/id/product_name";

// This machine's product name from the firmware tables, else its host name, else "Mac".
QString hardwareModel();
// The same from a given product-name file and host name.
QString hardwareModel(const QString& productNameFile, const QString& hostName);

// The readable name of a hardware identifier: its table entry, else its family by prefix, else
// the identifier itself (a PC's product name reads well as it is), else "Mac".
QString deviceModelName(const QString& identifier);
const QHash<QString, QString>& modelNames();
const QList<std::pair<QString, QString>>& modelFamilies(); // (prefix, name), tried in order

// The application's version (and build, when known), at most 32 characters.
QString appVersionText();
// "?" without a version; " (build)" appended when there is a build.
QString appVersionText(const std::optional<QString>& version, const std::optional<QString>& build);

} // namespace wyvra::DeviceSessionsService
