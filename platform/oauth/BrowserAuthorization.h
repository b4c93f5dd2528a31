#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QUrl>
#include <QUrlQuery>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <variant>

namespace wyvra::platform::oauth {

namespace detail {
class Attempt;
}

// Opens a URL in the user's browser; false when no browser could be opened.
using BrowserOpener = std::function<bool(const QUrl&)>;

struct AuthorizationRequest {
    QUrl authorizationEndpoint;
    QUrl tokenEndpoint;
    QString clientId;
    QString clientSecret; // sent to the token endpoint only when not empty
    QString scope;
    QString nonce;        // empty: a random one
    QList<std::pair<QString, QString>> extraParameters; // added to the authorization request
    std::chrono::milliseconds waitLimit{std::chrono::seconds(600)};
};

struct Authorization {
    std::optional<QString> idToken; // its "nonce" claim is the request's
    std::optional<QString> accessToken;
    QUrlQuery redirect;             // all the redirect carried (granted scopes, ...)
};

struct AuthorizationFailure {
    enum class Kind {
        cancelled,          // consent refused (access_denied), cancel(), a newer run, or the wait limit
        stateMismatch,      // the redirect's state is not the one we sent
        nonceMismatch,      // an identity token that is unreadable or not bound to our nonce
        providerError,      // any other error from the provider or its token endpoint
        browserUnavailable, // the opener could not open the browser
        networkFailure,     // no answer from the token endpoint, or no loopback port
    };
    Kind kind = Kind::providerError;
    QString detail; // for the log; never holds a code or a token
};

using AuthorizationResult = std::variant<Authorization, AuthorizationFailure>;

// The OAuth 2.0 authorization-code flow with PKCE (S256) in the system browser, answered on a
// loopback redirect (RFC 8252), then the code exchanged at the token endpoint. One run waits at a
// time: starting another cancels the one waiting. Main thread only.
class BrowserAuthorization final {
public:
    BrowserAuthorization() = default;
    ~BrowserAuthorization(); // a waiting run completes as cancelled
    BrowserAuthorization(const BrowserAuthorization&) = delete;
    BrowserAuthorization& operator=(const BrowserAuthorization&) = delete;

    // `handedBack` runs when the browser brings the user back, before the code is exchanged.
    QCoro::Task<AuthorizationResult> run(AuthorizationRequest request, BrowserOpener openBrowser,
                                         std::function<void()> handedBack = {});
    // The waiting run, if any, completes as cancelled.
    void cancel();

private:
    std::weak_ptr<detail::Attempt> m_current;
};

} // namespace wyvra::platform::oauth
