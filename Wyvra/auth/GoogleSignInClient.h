#pragma once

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
};

} // namespace wyvra
