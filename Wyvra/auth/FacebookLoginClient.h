#pragma once

#include "platform/oauth/BrowserAuthorization.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <optional>
#include <variant>

class QWidget;

namespace wyvra {

// Facebook login on the desktop: the provider's OpenID Connect code flow with PKCE in the system
// browser and a loopback redirect, asking for an identity token bound to the caller's nonce. The
// app id and the two endpoints are settings (ProviderSettings); without an app id no
// configuration can be made and the login is unavailable.
class FacebookLoginClient final {
public:
    // Error codes of this client's login errors.
    static constexpr int badChallengeCode = 308;  // the redirect's state is not the one we sent
    static constexpr int invalidIdTokenCode = 309; // identity token unreadable, or its nonce is not ours
    static constexpr int failedCode = 301;         // anything else (browser, network, provider error)

    struct Configuration {
        QStringList permissions;
        bool limitedTracking = true;
        QString nonce;
    };

    struct Granted {
        QStringList grantedPermissions;
        QStringList declinedPermissions;
    };
    struct Cancelled {};
    struct Error {
        int code = failedCode;
        QString message; // for the log, never for users
    };
    using LoginResult = std::variant<Granted, Cancelled, Error>;

    // The OpenID Connect identity token of the last successful login.
    struct AuthenticationToken {
        QString tokenString;
        std::optional<QString> email; // its "email" claim
    };

    static FacebookLoginClient& shared();

    // Nothing when Facebook login is not configured for this installation.
    static std::optional<Configuration> makeConfiguration(const QStringList& permissions, const QString& nonce);

    // Opens the browser and completes when the redirect arrives. On success the identity token
    // (when the provider issued one whose nonce is the configuration's) becomes
    // currentAuthenticationToken(); a login without one leaves it empty.
    QCoro::Task<LoginResult> logIn(QWidget* presenting, Configuration configuration);
    std::optional<AuthenticationToken> currentAuthenticationToken() const;
    // Forgets the current token and cancels a waiting login.
    void logOut();

private:
    FacebookLoginClient() = default;

    platform::oauth::BrowserAuthorization m_flow;
    std::optional<AuthenticationToken> m_token;
};

} // namespace wyvra
