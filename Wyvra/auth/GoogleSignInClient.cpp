/*
 * Runs Google's sign-in in the browser and turns its outcome into a User or an Error. signIn()
 * fills an authorization request from the settings, awaits m_flow, and then either maps the
 * failure through codeFor() or builds the user from the identity token. The flow and the last user
 * live in the one shared client, so a newer signIn() or a signOut() acts on the same flow that an
 * earlier call is still waiting on.
 */
#include "Wyvra/auth/GoogleSignInClient.h"

#include "Wyvra/auth/ProviderBrowser.h"
#include "Wyvra/auth/ProviderSettings.h"
#include "platform/json/Jwt.h"
#include "platform/log/Log.h"

#include <QPointer>
#include <QWidget>

using namespace Qt::StringLiterals;

namespace wyvra {

namespace {

using platform::oauth::AuthorizationFailure;

// There is no default label, so a compiler that checks enum switches can point here when a kind is
// added. providerError leaves the switch and ends as failedCode.
int codeFor(AuthorizationFailure::Kind kind)
{
    switch (kind) {
    case AuthorizationFailure::Kind::cancelled: return GoogleSignInClient::cancelledCode;
    case AuthorizationFailure::Kind::stateMismatch: return GoogleSignInClient::badStateCode;
    case AuthorizationFailure::Kind::nonceMismatch: return GoogleSignInClient::invalidIdTokenCode;
    case AuthorizationFailure::Kind::browserUnavailable: return GoogleSignInClient::browserUnavailableCode;
    case AuthorizationFailure::Kind::networkFailure: return GoogleSignInClient::networkCode;
    case AuthorizationFailure::Kind::providerError: break;
    }
    return GoogleSignInClient::failedCode;
}

// The profile comes from the identity token's own "name" claim.
std::optional<GoogleSignInClient::Profile> profileOf(const QString& idToken)
{
    if (auto name = platform::jwt::stringClaim(idToken, "name"))
        return GoogleSignInClient::Profile{std::move(*name)};
    return std::nullopt;
}

} // namespace

GoogleSignInClient& GoogleSignInClient::shared()
{
    static GoogleSignInClient client;
    return client;
}

QCoro::Task<GoogleSignInClient::Result> GoogleSignInClient::signIn(QWidget* presenting)
{
    const ProviderSettings::Google settings = ProviderSettings::google();
    if (settings.clientId.isEmpty()) {
        m_flow.cancel(); // a newer sign-in replaces a waiting one, even one that cannot start
        log::error(log::auth(), u"[GoogleSignIn] not configured: %1 is not set"_s
                                    .arg(QLatin1StringView(ProviderSettings::googleClientIdVariable)));
        co_return Error{notConfiguredCode, u"Google sign-in is not configured"_s};
    }

    platform::oauth::AuthorizationRequest request;
    request.authorizationEndpoint = settings.authorizationUrl;
    request.tokenEndpoint = settings.tokenUrl;
    request.clientId = settings.clientId;
    request.clientSecret = settings.clientSecret;
    request.scope = u"openid email profile"_s;
    // Lets the user pick the account each time, as the sign-in sheet on other platforms does.
    request.extraParameters = {{u"prompt"_s, u"select_account"_s}};
    request.waitLimit = ProviderSettings::waitLimit();

    // The window may be closed while the user is in the browser; the QPointer then reads as null
    // when raise runs, where a plain pointer would dangle.
    const QPointer<QWidget> window(presenting);
    // Named, not temporaries of the co_await expression: GCC 12 destroys such temporaries twice.
    std::function<void()> raise = [window] { ProviderBrowser::raiseWindow(window); };
    // request and raise are moved from here and must not be read below.
    auto flow = m_flow.run(std::move(request), &ProviderBrowser::open, std::move(raise));
    const auto result = co_await std::move(flow);

    if (const auto* failure = std::get_if<AuthorizationFailure>(&result)) {
        const int code = codeFor(failure->kind);
        // Cancelling is the user's choice, so it is logged as information only. The caller gets an
        // Error either way and tells the two apart by the code.
        if (code == cancelledCode)
            log::info(log::auth(), u"[GoogleSignIn] sign-in cancelled: %1"_s.arg(failure->detail));
        else
            log::error(log::auth(), u"[GoogleSignIn] sign-in failed (%1): %2"_s.arg(code).arg(failure->detail));
        co_return Error{code, failure->detail};
    }

    const auto& authorization = std::get<platform::oauth::Authorization>(result);
    User user;
    user.idToken = authorization.idToken;
    // A missing identity token does not fail the sign-in: the result is still a User, with idToken
    // and profile empty, so callers have to check idToken.
    if (user.idToken)
        user.profile = profileOf(*user.idToken);
    else
        log::error(log::auth(), u"[GoogleSignIn] signed in without an identity token"_s);
    // Reached on success only, so a failed or cancelled attempt leaves the former user in place.
    m_user = user;
    co_return user;
}

void GoogleSignInClient::signOut()
{
    m_user.reset();
    m_flow.cancel();
}

} // namespace wyvra
