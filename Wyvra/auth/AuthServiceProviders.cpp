// Sign-in with a Google or Facebook account.

#include "Wyvra/auth/AuthService.h"
#include "Wyvra/auth/DeviceSessionsService.h"
#include "Wyvra/auth/FacebookLoginClient.h"
#include "Wyvra/auth/GoogleSignInClient.h"
#include "Wyvra/appgroup/WyvraDataService.h"
#include "platform/log/Log.h"
#include "platform/time/Clock.h"

#include <QApplication>
#include <QPointer>
#include <QScopeGuard>
#include <QWidget>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace wyvra {

namespace {

// How long a claim blocks other sign-ins. Without a limit, a provider window that never reports
// back would block them until restart.
constexpr qint64 claimLifetimeSeconds = 120;

void logMissingEmail(const FacebookLoginClient::Granted& granted)
{
    // Copied because sorting changes the list; the fixed order makes log lines comparable.
    QStringList names = granted.grantedPermissions;
    names.sort();
    const bool declinedEmail = granted.declinedPermissions.contains(u"email"_s);
    log::error(log::auth(), u"Facebook returned no email claim (declined_email=%1, granted=[%2]). If email WAS granted, "
                            "check advanced access to the 'email' permission on the Meta app, then whether the account "
                            "has a confirmed address."_s.arg(declinedEmail ? u"true"_s : u"false"_s, names.join(u',')));
}

} // namespace

// Refuses while an account request runs or a recent claim stands. The caller must keep the id,
// since endSocialSignIn gives back a claim only for the same id.
std::optional<QUuid> AuthService::beginSocialSignIn()
{
    if (m_isLoading)
        return std::nullopt;
    const QDateTime now = platform::Clock::now();
    // A claim taken at 10:00:00 still refuses at 10:01:59 (119 s) and is replaced at 10:02:00 (120
    // s). If the clock is set back the difference is negative, and the claim keeps refusing.
    if (m_socialSignInClaim && m_socialSignInClaim->second.secsTo(now) < claimLifetimeSeconds)
        return std::nullopt;
    const QUuid id = QUuid::createUuid();
    m_socialSignInClaim = std::pair{id, now};
    return id;
}

void AuthService::endSocialSignIn(const QUuid& id)
{
    // A sign-in that outlived its claim may end after another has taken over. Comparing ids stops
    // it from releasing the newer claim.
    if (m_socialSignInClaim && m_socialSignInClaim->first == id)
        m_socialSignInClaim.reset();
}

QCoro::Task<bool> AuthService::signInWithGoogle()
{
    const std::optional<QUuid> claim = beginSocialSignIn();
    if (!claim)
        co_return false;
    // The provider's window can stay open for long, and this object may be destroyed meanwhile.
    // The pointer then turns null, and both the guard and the code after the wait check it.
    QPointer<AuthService> self(this);
    // Given back on every way out.
    const auto giveBack = qScopeGuard([self, id = *claim] {
        if (self)
            self->endSocialSignIn(id);
    });

    std::optional<GoogleSignInClient::User> signedIn;
    if (QWidget* presenting = topViewController(); !presenting) {
        setErrorMessage(tr("Couldn't find a view controller to present Google Sign-In."));
    } else {
        // The result holds either a user or an error, so once it is not a user, std::get for the
        // error cannot throw.
        const GoogleSignInClient::Result result = co_await GoogleSignInClient::shared().signIn(presenting);
        if (!self)
            co_return false;
        if (const auto* user = std::get_if<GoogleSignInClient::User>(&result)) {
            signedIn = *user;
        } else if (const int code = std::get<GoogleSignInClient::Error>(result).code; code == GoogleSignInClient::notConfiguredCode) {
            // Trying again cannot help: this installation has no Google client to sign in with.
            setErrorMessage(tr("Google sign-in is not set up on this installation of Wyvra. Please use another method."));
        } else if (code != GoogleSignInClient::cancelledCode) {
            // A cancellation is left out: the user closed the window and needs no message about
            // it.
            setErrorMessage(tr("Google Sign-In didn't complete. Please try again."));
        }
    }

    // The backend is sent the identity token, so an account that came without one cannot go
    // further.
    if (!signedIn || !signedIn->idToken)
        co_return false;
    std::optional<QString> name;
    if (signedIn->profile)
        name = signedIn->profile->name;
    // Awaited here rather than handed on, so the guard in this coroutine holds the claim until the
    // backend has answered.
    co_return co_await signInWithSocial(u"google"_s, *signedIn->idToken, name);
}

QCoro::Task<bool> AuthService::signInWithFacebook()
{
    const std::optional<QUuid> claim = beginSocialSignIn();
    if (!claim)
        co_return false;
    QPointer<AuthService> self(this);
    // Given back on every way out.
    const auto giveBack = qScopeGuard([self, id = *claim] {
        if (self)
            self->endSocialSignIn(id);
    });

    // Made anew for each attempt, which ties the returned token to this login. QUuid writes
    // lower-case digits, hence toUpper.
    const QString nonce = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    const auto configuration = FacebookLoginClient::makeConfiguration({u"public_profile"_s, u"email"_s}, nonce);
    if (!configuration) {
        setErrorMessage(tr("Facebook sign-in is not available. Please try another method."));
        co_return false;
    }

    std::optional<QString> token;
    if (QWidget* presenting = topViewController()) {
        const FacebookLoginClient::LoginResult result = co_await FacebookLoginClient::shared().logIn(presenting, *configuration);
        if (!self)
            co_return false;
        // A result that is neither an error nor a grant sets no message and leaves the token
        // empty, which ends the sign-in below.
        if (const auto* error = std::get_if<FacebookLoginClient::Error>(&result)) {
            setErrorMessage(facebookErrorText(*error));
        } else if (const auto* granted = std::get_if<FacebookLoginClient::Granted>(&result)) {
            const auto current = FacebookLoginClient::shared().currentAuthenticationToken();
            // The client keeps an identity token only when it carries this attempt's nonce.
            if (!current) {
                setErrorMessage(tr("Facebook sign-in returned no token. Please try again."));
            } else {
                // A missing email is only logged; the sign-in goes on with the token.
                if (!current->email || current->email->isEmpty())
                    logMissingEmail(*granted);
                token = current->tokenString;
            }
        }
    }

    if (!token)
        co_return false;
    co_return co_await signInWithSocial(u"facebook"_s, *token, std::nullopt);
}

// The common end of the Google and Facebook sign-ins: trades the provider's identity token for a
// session. It takes no claim of its own, so the caller has to hold one until it returns.
QCoro::Task<bool> AuthService::signInWithSocial(QString provider, QString identityToken, std::optional<QString> displayName)
{
    json::Value body = {{"provider", provider}, {"identityToken", identityToken}, {"deviceId", WyvraDataService::deviceId()}};
    // Left out rather than sent empty; the Facebook sign-in passes no name at all.
    if (displayName && !displayName->isEmpty())
        body["displayName"] = *displayName;
    body.update(DeviceSessionsService::deviceFields());

    QPointer<AuthService> self(this);
    auto request = [this, body = std::move(body)] { return postAuthWithFallback<AuthResponse>(u"social"_s, body); };
    auto signingIn = tracked(std::move(request));
    const auto answer = co_await std::move(signingIn);
    // tracked() has already put the failure's sentence in errorMessage when the answer is empty.
    if (!self || !answer)
        co_return false;
    finishSignIn(*answer, true);
    co_return true;
}

QString AuthService::facebookErrorText(const FacebookLoginClient::Error& error)
{
    if (error.code == FacebookLoginClient::badChallengeCode)
        return tr("Facebook sign-in was cancelled.");
    return tr("Facebook sign-in failed. Please try again.");
}

// Unlike signInWithGoogle, it takes no claim and sets no message: the outcome goes to the caller
// alone. It touches no member after the wait, so it needs no check that this object still exists.
QCoro::Task<AuthService::ProviderToken> AuthService::googleIdentityTokenForStepUp()
{
    QWidget* presenting = topViewController();
    if (!presenting)
        co_return ProviderToken{ProviderToken::Kind::failed, {}};
    const GoogleSignInClient::Result result = co_await GoogleSignInClient::shared().signIn(presenting);
    if (const auto* user = std::get_if<GoogleSignInClient::User>(&result); user && user->idToken)
        co_return ProviderToken{ProviderToken::Kind::token, *user->idToken};
    if (const auto* error = std::get_if<GoogleSignInClient::Error>(&result); error && error->code == GoogleSignInClient::cancelledCode)
        co_return ProviderToken{ProviderToken::Kind::cancelled, {}};
    // Also reached when Google is not configured and when the user came without an identity token.
    co_return ProviderToken{ProviderToken::Kind::failed, {}};
}

// Gives null when no suitable window is open, so callers have to check before presenting anything.
QWidget* AuthService::topViewController()
{
    // Asked first because a modal dialog blocks input to the windows behind it.
    if (QWidget* modal = QApplication::activeModalWidget())
        return modal;
    if (QWidget* active = QApplication::activeWindow())
        return active;
    const QWidgetList windows = QApplication::topLevelWidgets();
    const auto visible = std::find_if(windows.cbegin(), windows.cend(), [](QWidget* widget) {
        // The list of top-level widgets also holds hidden windows, tooltips and popups; the last
        // two close by themselves and would make poor parents for a login window.
        return widget->isWindow() && widget->isVisible() && widget->windowType() != Qt::ToolTip && widget->windowType() != Qt::Popup;
    });
    return visible != windows.cend() ? *visible : nullptr;
}

} // namespace wyvra
