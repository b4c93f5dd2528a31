#include "Wyvra/auth/FacebookLoginClient.h"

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

// The OpenID Connect scope itself is not a permission the caller asked for.
const QString openIdScope = u"openid"_s;

// Facebook answers granted_scopes and denied_scopes as comma-separated lists.
QStringList scopeList(const QString& scopes)
{
    QStringList list;
    for (const QString& scope : scopes.split(u',', Qt::SkipEmptyParts)) {
        const QString name = scope.trimmed();
        if (!name.isEmpty() && name != openIdScope && !list.contains(name))
            list.append(name);
    }
    return list;
}

FacebookLoginClient::LoginResult failureResult(const AuthorizationFailure& failure)
{
    switch (failure.kind) {
    case AuthorizationFailure::Kind::cancelled:
        log::info(log::auth(), u"[FacebookLogin] login cancelled: %1"_s.arg(failure.detail));
        return FacebookLoginClient::Cancelled{};
    case AuthorizationFailure::Kind::stateMismatch:
        log::error(log::auth(), u"[FacebookLogin] login refused: %1"_s.arg(failure.detail));
        return FacebookLoginClient::Error{FacebookLoginClient::badChallengeCode, failure.detail};
    case AuthorizationFailure::Kind::nonceMismatch:
        log::error(log::auth(), u"[FacebookLogin] login refused: %1"_s.arg(failure.detail));
        return FacebookLoginClient::Error{FacebookLoginClient::invalidIdTokenCode, failure.detail};
    case AuthorizationFailure::Kind::providerError:
    case AuthorizationFailure::Kind::browserUnavailable:
    case AuthorizationFailure::Kind::networkFailure:
        break;
    }
    log::error(log::auth(), u"[FacebookLogin] login failed: %1"_s.arg(failure.detail));
    return FacebookLoginClient::Error{FacebookLoginClient::failedCode, failure.detail};
}

FacebookLoginClient::AuthenticationToken tokenOf(const QString& idToken)
{
    FacebookLoginClient::AuthenticationToken token{idToken, std::nullopt};
    // The flow handed the token on only once its claims were readable and bound to our nonce.
    token.email = platform::jwt::stringClaim(idToken, "email");
    return token;
}

} // namespace

FacebookLoginClient& FacebookLoginClient::shared()
{
    static FacebookLoginClient client;
    return client;
}

std::optional<FacebookLoginClient::Configuration> FacebookLoginClient::makeConfiguration(const QStringList& permissions,
                                                                                         const QString& nonce)
{
    if (ProviderSettings::facebook().appId.isEmpty()) {
        log::error(log::auth(), u"[FacebookLogin] not configured: %1 is not set"_s
                                    .arg(QLatin1StringView(ProviderSettings::facebookAppIdVariable)));
        return std::nullopt;
    }
    // The identity token is bound to the nonce: without one nothing could be checked.
    if (nonce.trimmed().isEmpty())
        return std::nullopt;
    return Configuration{permissions, true, nonce};
}

// Always the OpenID Connect flow: the caller needs the identity token, whatever the tracking
// choice, and this flow never hands out a token for the Graph API to the backend.
QCoro::Task<FacebookLoginClient::LoginResult> FacebookLoginClient::logIn(QWidget* presenting, Configuration configuration)
{
    // The current token is always the last login's: a login that yields none leaves none.
    m_token.reset();
    const ProviderSettings::Facebook settings = ProviderSettings::facebook();
    const QString problem = settings.appId.isEmpty()                   ? u"Facebook login is not configured"_s
                            : configuration.nonce.trimmed().isEmpty() ? u"the configuration has no nonce"_s
                                                                      : QString();
    if (!problem.isEmpty()) {
        m_flow.cancel(); // a newer login replaces a waiting one, even one that cannot start
        log::error(log::auth(), u"[FacebookLogin] login failed: %1"_s.arg(problem));
        co_return Error{failedCode, problem};
    }

    QStringList scopes{openIdScope};
    for (const QString& permission : std::as_const(configuration.permissions)) {
        if (!permission.trimmed().isEmpty() && !scopes.contains(permission.trimmed()))
            scopes.append(permission.trimmed());
    }

    platform::oauth::AuthorizationRequest request;
    request.authorizationEndpoint = settings.authorizationUrl;
    request.tokenEndpoint = settings.tokenUrl;
    request.clientId = settings.appId;
    // Comma-separated, the form Facebook's dialog documents and answers in granted_scopes.
    request.scope = scopes.join(u',');
    request.nonce = configuration.nonce;
    // The redirect then says which permissions the user granted and which they declined.
    request.extraParameters = {{u"return_scopes"_s, u"true"_s}};
    request.waitLimit = ProviderSettings::waitLimit();

    const QPointer<QWidget> window(presenting);
    // Named, not temporaries of the co_await expression: GCC 12 destroys such temporaries twice.
    std::function<void()> raise = [window] { ProviderBrowser::raiseWindow(window); };
    auto flow = m_flow.run(std::move(request), &ProviderBrowser::open, std::move(raise));
    const auto result = co_await std::move(flow);
    if (const auto* failure = std::get_if<AuthorizationFailure>(&result))
        co_return failureResult(*failure);

    const auto& authorization = std::get<platform::oauth::Authorization>(result);
    Granted granted{
        scopeList(authorization.redirect.queryItemValue(u"granted_scopes"_s, QUrl::FullyDecoded)),
        scopeList(authorization.redirect.queryItemValue(u"denied_scopes"_s, QUrl::FullyDecoded)),
    };
    if (authorization.idToken)
        m_token = tokenOf(*authorization.idToken);
    else
        log::error(log::auth(), u"[FacebookLogin] logged in without an identity token"_s);
    co_return granted;
}

std::optional<FacebookLoginClient::AuthenticationToken> FacebookLoginClient::currentAuthenticationToken() const
{
    return m_token;
}

void FacebookLoginClient::logOut()
{
    m_token.reset();
    m_flow.cancel();
}

} // namespace wyvra
