#pragma once

#include "platform/json/Json.h"
#include "platform/json/Value.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>

#include <optional>
#include <tuple>
#include <utility>

// What travels between the application and the backend's passkey endpoints, and the few pure
// operations that turn it into what a ceremony needs and back. Nothing here keeps state or talks
// to anything; the one setting read is the relying-party domain.
namespace wyvra::PasskeyWire {

inline constexpr auto relyingPartyVariable = "WYVRA_PASSKEY_RP_ID";
// The one domain that options must name and that the authenticator signs for (setting above,
// default "wyvra.app"). Compared character for character.
QString relyingPartyDomain();

// Base64url (RFC 4648, section 5): "=" accepted anywhere when reading, never written.
std::optional<QByteArray> base64URLDecode(const QString& text);
QString base64URLEncode(const QByteArray& bytes);

struct Capabilities {
    bool enabled = false;
    QMap<QString, bool> platforms;
    std::optional<QString> rpId;
    std::optional<qint64> maxPerUser;
    static constexpr auto jsonFields = std::tuple{
        json::field("enabled", &Capabilities::enabled), json::field("platforms", &Capabilities::platforms),
        json::field("rpId", &Capabilities::rpId), json::field("maxPerUser", &Capabilities::maxPerUser)};
    friend bool operator==(const Capabilities&, const Capabilities&) = default;
};

struct Credential {
    QString id;
    std::optional<QString> type;
    std::optional<QList<QString>> transports;
    static constexpr auto jsonFields = std::tuple{json::field("id", &Credential::id), json::field("type", &Credential::type),
                                                  json::field("transports", &Credential::transports)};
    friend bool operator==(const Credential&, const Credential&) = default;
};

struct RegistrationOptions {
    struct RP {
        std::optional<QString> id;
        std::optional<QString> name;
        static constexpr auto jsonFields = std::tuple{json::field("id", &RP::id), json::field("name", &RP::name)};
    };
    struct User {
        QString id;
        QString name;
        std::optional<QString> displayName;
        static constexpr auto jsonFields = std::tuple{json::field("id", &User::id), json::field("name", &User::name),
                                                      json::field("displayName", &User::displayName)};
    };
    QString challenge;
    RP rp;
    User user;
    std::optional<QList<Credential>> excludeCredentials;
    std::optional<qint64> timeout;
    static constexpr auto jsonFields = std::tuple{
        json::field("challenge", &RegistrationOptions::challenge), json::field("rp", &RegistrationOptions::rp),
        json::field("user", &RegistrationOptions::user),
        json::field("excludeCredentials", &RegistrationOptions::excludeCredentials),
        json::field("timeout", &RegistrationOptions::timeout)};
};

struct AuthenticationOptions {
    QString challenge;
    std::optional<QString> rpId;
    std::optional<QList<Credential>> allowCredentials;
    std::optional<qint64> timeout;
    static constexpr auto jsonFields = std::tuple{
        json::field("challenge", &AuthenticationOptions::challenge), json::field("rpId", &AuthenticationOptions::rpId),
        json::field("allowCredentials", &AuthenticationOptions::allowCredentials),
        json::field("timeout", &AuthenticationOptions::timeout)};
};

// Options that cannot start a ceremony.
enum class OptionsError { malformed, wrongRelyingParty };

struct OptionsFailure final : std::exception {
    explicit OptionsFailure(OptionsError kind) : error(kind) {}
    const char* what() const noexcept override;
    OptionsError error;
};

// Validated assertion options: the challenge and the allowed credential ids in their order.
struct Challenge {
    QByteArray challenge;
    QList<QByteArray> allowed;
};
// Throws OptionsFailure.
Challenge validatedAuthenticationOptions(const QByteArray& body);

// Validated registration options.
struct Registration {
    QByteArray challenge;
    QByteArray userID;
    QString userName;
    QList<QByteArray> excluded;
    friend bool operator==(const Registration&, const Registration&) = default;
};
// Throws OptionsFailure.
Registration validatedRegistrationOptions(const QByteArray& body);

// One row of the account's passkeys. Only "id" must be a text; every other member that is
// missing, null or of another type takes the default noted here.
struct Passkey {
    QString id;
    QString name = QStringLiteral("Passkey"); // also for an empty text
    QString platform = QStringLiteral("unknown"); // lower case
    bool backedUp = false;
    std::optional<QString> createdAt;
    std::optional<QString> lastUsedAt;
    bool addedHere = false;
    bool flagged = false;
    friend bool operator==(const Passkey&, const Passkey&) = default;
};

// What a failed passkey request answered.
struct ServerError {
    int status = 0; // 0: not an HTTP answer
    std::optional<QString> code;
    std::optional<QString> message;
    QList<QString> methods;
    friend bool operator==(const ServerError&, const ServerError&) = default;

    // Never fails: an unreadable body gives only the status.
    static ServerError fromResponse(int status, const QByteArray& body);
};

// The JSON objects sent back after a ceremony. `transport` is the one the key was reached over
// ("usb" or "nfc"): a security key is a roaming authenticator.
json::Value registrationJSON(const QByteArray& credentialID, const QByteArray& clientDataJSON,
                             const QByteArray& attestationObject, const QString& transport);
json::Value assertionJSON(const QByteArray& credentialID, const QByteArray& clientDataJSON,
                          const QByteArray& authenticatorData, const QByteArray& signature,
                          const std::optional<QByteArray>& userHandle);

} // namespace wyvra::PasskeyWire

namespace wyvra::json::detail {
template <>
struct Coder<PasskeyWire::Passkey> {
    static bool encode(const PasskeyWire::Passkey& passkey, Value& out, Problem& problem);
    static bool decode(const Value& in, PasskeyWire::Passkey& out, Problem& problem);
};
} // namespace wyvra::json::detail
