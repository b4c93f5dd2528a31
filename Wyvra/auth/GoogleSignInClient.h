#pragma once

#include "platform/oauth/BrowserAuthorization.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>
#include <variant>

class QWidget;

namespace wyvra {

// Google sign-in on the desktop: the OAuth 2.0 authorization-code flow with PKCE in the system
// browser, answered on a loopback redirect (RFC 8252), asking for "openid email profile". The
// client id, its (public) secret and the two endpoints are settings (ProviderSettings).
class GoogleSignInClient final {
public:
    // The user closed the flow without signing in (refused consent, or the flow was cancelled).
    static constexpr int cancelledCode = -5;
    // Our codes for the other failures.
    static constexpr int failedCode = -1;             // the provider refused or answered something unusable
    static constexpr int notConfiguredCode = -2;      // no client id
    static constexpr int browserUnavailableCode = -3; // the browser could not be opened
    static constexpr int invalidIdTokenCode = -4;     // identity token unreadable, or its nonce is not ours
    static constexpr int badStateCode = -6;           // the redirect's state is not the one we sent
    static constexpr int networkCode = -7;            // no answer from the token endpoint

    struct Profile {
        QString name;
    };
    struct User {
        std::optional<QString> idToken;
        std::optional<Profile> profile; // from the identity token's "name" claim
    };
    struct Error {
        int code = 0;    // cancelledCode, or a negative code of ours for every other failure
        QString message; // for the log, never for users
    };
    using Result = std::variant<User, Error>;

    static GoogleSignInClient& shared();

    // Opens the browser at Google's consent page and completes when the redirect arrives. The
    // window is raised again when the browser hands back. A second call cancels a waiting one.
    QCoro::Task<Result> signIn(QWidget* presenting);
    // Forgets the account signed in through this client and cancels a waiting flow.
    void signOut();

private:
    GoogleSignInClient() = default;

    platform::oauth::BrowserAuthorization m_flow;
    std::optional<User> m_user; // the last signed-in user, until signOut()
};

} // namespace wyvra
