// Sign-in with a passkey on the user's security key.

#include "Wyvra/auth/AuthService.h"
#include "Wyvra/auth/DeviceSessionsService.h"
#include "Wyvra/appgroup/WyvraDataService.h"
#include "Wyvra/passkeys/PasskeyService.h"
#include "platform/defaults/Defaults.h"
#include "platform/json/JsonValue.h"

#include <QPointer>
#include <QScopeGuard>

using namespace Qt::StringLiterals;

namespace wyvra {

// The closures look up shared() when they run instead of capturing this, so they reach the present
// instance even after resetSharedForTesting. They must not run before the constructor has
// returned.
void AuthService::lendPasskeyAccounts()
{
    PasskeyService::Accounts accounts;
    accounts.deviceFields = [] { return DeviceSessionsService::deviceFields(); };
    accounts.googleIdentityToken = []() -> QCoro::Task<PasskeyService::GoogleToken> {
        auto asking = AuthService::shared().googleIdentityTokenForStepUp();
        const ProviderToken token = co_await std::move(asking);
        using Kind = PasskeyService::GoogleToken::Kind;
        // The two enums are separate types, so the kinds are matched by name; whatever is neither
        // a token nor a cancellation counts as failed.
        const Kind kind = token.kind == ProviderToken::Kind::token ? Kind::token
                        : token.kind == ProviderToken::Kind::cancelled ? Kind::cancelled
                                                                         : Kind::failed;
        co_return PasskeyService::GoogleToken{kind, token.token};
    };
    accounts.signedInUserId = []() -> std::optional<QString> {
        const auto& user = AuthService::shared().user();
        return user ? std::optional(user->id) : std::nullopt;
    };
    PasskeyService::setAccounts(std::move(accounts));
}

QCoro::Task<bool> AuthService::signInWithPasskey()
{
    // This method sets isLoading only through tracked(), near its end. Until then the claim is
    // what keeps a second sign-in out while the options are fetched and the security key is asked.
    const std::optional<QUuid> claim = beginSocialSignIn();
    if (!claim)
        co_return false;
    QPointer<AuthService> self(this);
    // Given back on every way out.
    const auto giveBack = qScopeGuard([self, id = *claim] {
        if (self)
            self->endSocialSignIn(id);
    });
    setErrorMessage(std::nullopt);

    PasskeyService& passkeys = PasskeyService::shared();
    std::optional<PasskeyWire::Challenge> challenge;
    // Kept for after the try block, where self is checked before the failure touches this object.
    std::exception_ptr failure;
    QString optionsPath = u"login/options"_s;
    QByteArray post = "POST";
    std::optional<json::Value> optionsBody = DeviceSessionsService::deviceFields();
    try {
        auto request = PasskeyService::makeRequest(std::move(optionsPath), std::move(post), std::move(optionsBody), false);
        const QByteArray answer = co_await std::move(request);
        challenge = PasskeyWire::validatedAuthenticationOptions(answer);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return false;
    if (failure) {
        const PasskeyOutcome<Nothing> outcome = passkeys.failureOutcome<Nothing>(failure);
        // An outcome that is not a failure, for instance a cancellation, ends the sign-in without
        // a message.
        if (outcome.isFailed())
            setErrorMessage(outcome.sentence());
        co_return false;
    }

    // The challenge is set here: without a failure the try block ran to its end.
    auto asserting = passkeys.performAssertion(challenge->challenge, challenge->allowed);
    PasskeyOutcome<json::Value> assertion = co_await std::move(asserting);
    // The user may take long over the key, and this object can be gone by then; QPointer turns
    // null in that case.
    if (!self)
        co_return false;
    if (assertion.isFailed())
        setErrorMessage(assertion.sentence());
    // Covers the failure just reported as well as an outcome that is neither done nor failed,
    // which stays silent.
    if (!assertion.isDone())
        co_return false;

    json::Value body = {{"response", std::move(assertion.value())}, {"deviceId", WyvraDataService::deviceId()}};
    // update() overwrites members of the same name, so the device fields win over those set above.
    body.update(DeviceSessionsService::deviceFields());
    auto request = [this, body = std::move(body)] { return postAuthWithFallback<AuthResponse>(u"passkeys/login/verify"_s, body); };
    auto verifying = tracked(std::move(request)); // named: see tracked()
    const auto answer = co_await std::move(verifying);
    // An empty answer means the request failed, and tracked() has already set the message.
    if (!self || !answer)
        co_return false;
    // Noted only once the backend has accepted the assertion, so a failed attempt leaves no mark.
    platform::Defaults::standard()->setBool(QString::fromLatin1(PasskeyService::usedHereKey), true);
    // No passkey is offered afterwards, as the user has just signed in with one.
    finishSignIn(*answer, false);
    co_return true;
}

} // namespace wyvra
