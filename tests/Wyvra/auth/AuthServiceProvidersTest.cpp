/*
 * Tests Google and Facebook sign-in from the tap to the backend's social route, with a fake
 * identity provider, a test browser and a real window standing ready. In a successful run the
 * provider's identity token travels through the login client into one POST, whose answer becomes
 * the session. Failures on the provider's side must stop before that POST, show the right text or
 * none, and give back the claim that keeps two social sign-ins from running at once. The login
 * clients are shared objects, so their tokens have to be dropped between tests.
 */
#include "Wyvra/auth/FacebookLoginClient.h"
#include "Wyvra/auth/GoogleSignInClient.h"
#include "Wyvra/auth/ProviderSettings.h"
#include "platform/json/Jwt.h"
#include "platform/log/Log.h"
#include "tests/Wyvra/auth/AuthTestFixture.h"
#include "tests/support/FakeIdentityProvider.h"
#include "tests/support/ManualClock.h"
#include "tests/support/TestBrowser.h"

#include <QJsonObject>
#include <QWidget>

#include <memory>

using namespace Qt::StringLiterals;

namespace wyvra {
namespace {

using testing::await;
using testing::FakeIdentityProvider;
using testing::TestBrowser;
using Consent = FakeIdentityProvider::Consent;
using TokenAnswer = FakeIdentityProvider::TokenAnswer;

constexpr auto socialPath = "/api/v1/auth/social";

class AuthProviders : public testing::AuthTestFixture {
protected:
    // Sets up a run that succeeds: both providers answer, the profile has a name and an email, and
    // the backend accepts the token. Each test then changes only the part it is about.
    AuthProviders()
    {
        provider.serveGoogle();
        provider.serveFacebook();
        provider.setClaims({{u"name"_s, u"Ada Lovelace"_s}, {u"email"_s, u"ada@example.com"_s}});
        backend.on("POST", socialPath).reply(200, sessionBody(u"session"_s, account()));
        window->show();
    }

    // The shared clients outlive the fixture, so a token left in them would reach the next test.
    // This body runs before the members are destroyed, while the fake provider and the browser
    // still exist.
    ~AuthProviders() override
    {
        GoogleSignInClient::shared().signOut();
        FacebookLoginClient::shared().logOut();
    }

    QList<testing::FakeBackend::Request> socialRequests() const
    {
        return backend.requests("POST", QString::fromLatin1(socialPath));
    }
    // Reads the first social request, not the latest, so a test that signs in repeatedly must
    // clear the requests in between. With nothing sent, value(0) yields a default request instead
    // of reading out of range.
    QJsonObject sentBody() const { return socialRequests().value(0).json().object(); }
    // Probes the claim by taking it and giving it straight back, so a free claim is still free
    // afterwards. It also reports false while the service is loading.
    bool claimIsFree()
    {
        const auto claim = auth().beginSocialSignIn();
        if (claim)
            auth().endSocialSignIn(*claim);
        return claim.has_value();
    }

    FakeIdentityProvider provider;
    TestBrowser browser;
    // Held by pointer so that a test can destroy the window halfway and see what sign-in does
    // without one.
    std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
};

TEST_F(AuthProviders, GoogleSignsInWithTheIdentityTokenAndTheProfileName)
{
    EXPECT_TRUE(await(auth().signInWithGoogle()));

    EXPECT_TRUE(auth().isAuthenticated());
    EXPECT_FALSE(auth().errorMessage());
    ASSERT_EQ(socialRequests().size(), 1);
    const QJsonObject body = sentBody();
    EXPECT_EQ(body.value(u"provider"_s), u"google"_s);
    EXPECT_EQ(body.value(u"displayName"_s), u"Ada Lovelace"_s);
    EXPECT_EQ(body.value(u"deviceId"_s), WyvraDataService::deviceId());
    EXPECT_EQ(body.value(u"platform"_s), u"mac"_s);
    const auto claims = platform::jwt::payload(body.value(u"identityToken"_s).toString());
    ASSERT_TRUE(claims);
    // The nonce inside the token must equal the one in the authorization request, which ties the
    // token to this very attempt.
    EXPECT_EQ(QString::fromStdString((*claims)["nonce"].get<std::string>()), provider.lastAuthorizationQuery().queryItemValue(u"nonce"_s));
    EXPECT_FALSE(socialRequests()[0].hasHeader("Authorization"));
    EXPECT_TRUE(seams.called(u"PasskeyService.prepareOfferAfterSignIn:42"_s));
    EXPECT_TRUE(claimIsFree());
}

TEST_F(AuthProviders, GoogleWithoutAProfileNameSendsNone)
{
    // A missing name and an empty name are treated alike: the displayName key is left out of the
    // body, not sent as an empty string.
    for (const QJsonObject& claims : {QJsonObject{{u"email"_s, u"a@example.com"_s}}, QJsonObject{{u"name"_s, u""_s}}}) {
        backend.clearRequests();
        provider.setClaims(claims);
        EXPECT_TRUE(await(auth().signInWithGoogle()));
        EXPECT_FALSE(sentBody().contains(u"displayName"_s));
    }
}

TEST_F(AuthProviders, GoogleFailuresShowTheirTextAndSendNothing)
{
    struct Case {
        const char* name;
        Consent consent;
        std::optional<QString> shown;
    };
    // Only a refusal by the user stays silent. A provider error and an answer with the wrong state
    // share one text, since neither was the user's choice.
    const Case cases[] = {
        {"refused", Consent::refuse, std::nullopt},
        {"provider error", Consent::providerError, u"Google Sign-In didn't complete. Please try again."_s},
        {"forged state", Consent::wrongState, u"Google Sign-In didn't complete. Please try again."_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        provider.setConsent(c.consent);
        // Clears the previous row's text, so what is read afterwards comes from this attempt.
        auth().setErrorMessage(std::nullopt);
        EXPECT_FALSE(await(auth().signInWithGoogle()));
        EXPECT_EQ(auth().errorMessage(), c.shown);
        EXPECT_TRUE(socialRequests().isEmpty());
        // A failed attempt must also give back its claim; otherwise further sign-ins would be
        // blocked until it runs out.
        EXPECT_TRUE(claimIsFree());
    }
}

TEST_F(AuthProviders, GoogleWithoutAClientSaysItIsNotSetUpHereRatherThanToTryAgain)
{
    provider.setSetting(ProviderSettings::googleClientIdVariable, std::nullopt);
    EXPECT_FALSE(await(auth().signInWithGoogle()));
    EXPECT_EQ(auth().errorMessage(),
              u"Google sign-in is not set up on this installation of Wyvra. Please use another method."_s);
    // No page was opened, so the missing client id is noticed before the browser gets involved.
    EXPECT_TRUE(browser.openedUrls().isEmpty());
    EXPECT_TRUE(socialRequests().isEmpty());
    EXPECT_TRUE(claimIsFree());
}

TEST_F(AuthProviders, AGoogleTokenNotBoundToThisAttemptIsNeverSent)
{
    // The provider issues a token carrying a foreign nonce. It has to be dropped on this side,
    // before the backend could accept it.
    provider.setIdTokenNonce(u"someone-elses-nonce"_s);
    EXPECT_FALSE(await(auth().signInWithGoogle()));
    EXPECT_TRUE(socialRequests().isEmpty());
    EXPECT_FALSE(auth().isAuthenticated());
}

TEST_F(AuthProviders, WithoutAWindowGoogleSaysSoAndFacebookSaysNothing)
{
    window.reset();
    EXPECT_FALSE(await(auth().signInWithGoogle()));
    EXPECT_EQ(auth().errorMessage(), u"Couldn't find a view controller to present Google Sign-In."_s);
    // Google's text is removed first, because Facebook is expected to fail here without setting
    // one.
    auth().setErrorMessage(std::nullopt);
    EXPECT_FALSE(await(auth().signInWithFacebook()));
    EXPECT_FALSE(auth().errorMessage());
    EXPECT_TRUE(browser.openedUrls().isEmpty());
    EXPECT_TRUE(claimIsFree());
}

TEST_F(AuthProviders, ASecondTapWhileASignInRunsDoesNothing)
{
    // The browser opens the page but does not come back, which keeps the first sign-in pending.
    // Waiting for the opened page makes sure it holds the claim before the second tap.
    browser.setBehaviour(TestBrowser::Behaviour::stayAway);
    auto first = auth().signInWithGoogle();
    ASSERT_TRUE(browser.waitForOpened(1));

    EXPECT_FALSE(await(auth().signInWithGoogle()));
    EXPECT_FALSE(await(auth().signInWithFacebook()));
    EXPECT_EQ(browser.openedUrls().size(), 1);
    EXPECT_FALSE(auth().errorMessage());

    GoogleSignInClient::shared().signOut(); // the user gives up: a cancel
    EXPECT_FALSE(await(std::move(first)));
    EXPECT_FALSE(auth().errorMessage());
    EXPECT_TRUE(claimIsFree());
}

TEST_F(AuthProviders, AClaimBlocksOtherSignInsForTwoMinutes)
{
    testing::ScopedManualClock clock;
    const auto claim = auth().beginSocialSignIn();
    ASSERT_TRUE(claim);
    EXPECT_FALSE(auth().beginSocialSignIn());
    // The manual clock moves to 119 seconds, just inside the two minutes, and then to 121, just
    // past them. Only then can a new claim replace the one that was not given back.
    clock->advance(119);
    EXPECT_FALSE(auth().beginSocialSignIn());
    clock->advance(2);
    const auto replacement = auth().beginSocialSignIn();
    ASSERT_TRUE(replacement);
    auth().endSocialSignIn(*claim); // the old owner's give-back leaves the new claim alone
    EXPECT_FALSE(auth().beginSocialSignIn());
    auth().endSocialSignIn(*replacement);

    // No claim is held any more, so this refusal comes from the loading flag alone: another
    // sign-in in progress blocks a social one too.
    auth().setIsLoading(true);
    EXPECT_FALSE(auth().beginSocialSignIn());
}

TEST_F(AuthProviders, FacebookSignsInWithTheIdentityTokenOnly)
{
    EXPECT_TRUE(await(auth().signInWithFacebook()));

    EXPECT_TRUE(auth().isAuthenticated());
    const QJsonObject body = sentBody();
    EXPECT_EQ(body.value(u"provider"_s), u"facebook"_s);
    EXPECT_FALSE(body.contains(u"displayName"_s));
    EXPECT_EQ(body.value(u"identityToken"_s), FacebookLoginClient::shared().currentAuthenticationToken()->tokenString);
    // Full decoding turns percent-encoded separators back into plain characters, so the check does
    // not depend on how the scopes were joined.
    const QString scope = provider.lastAuthorizationQuery().queryItemValue(u"scope"_s, QUrl::FullyDecoded);
    EXPECT_TRUE(scope.contains(u"public_profile"_s) && scope.contains(u"email"_s)) << scope.toStdString();

    // Signing out forgets the provider's token too.
    auth().signOut(AuthService::SignOutReason::user);
    EXPECT_FALSE(FacebookLoginClient::shared().currentAuthenticationToken());
}

TEST_F(AuthProviders, FacebookWithoutAnEmailStillSignsInAndSaysWhy)
{
    provider.setClaims({{u"name"_s, u"Ada"_s}});
    provider.setDeclinedScopes({u"email"_s});
    // The capture has to exist before the sign-in starts, or the line would be written before
    // anything listens.
    log::Capture capture;

    EXPECT_TRUE(await(auth().signInWithFacebook()));

    EXPECT_EQ(capture.countContaining(u"Facebook returned no email claim (declined_email=true, granted=[public_profile])"_s), 1)
        << capture.lines().join(u"\n"_s).toStdString();
}

TEST_F(AuthProviders, FacebookFailuresShowTheirTextAndSendNothing)
{
    struct Case {
        const char* name;
        std::function<void(FakeIdentityProvider&)> arrange;
        std::optional<QString> shown;
    };
    // The texts differ from Google's: a wrong state reads as a cancelled sign-in here, and an
    // answer without an identity token has a text of its own. A plain refusal is silent for both
    // providers.
    const Case cases[] = {
        {"refused", [](auto& p) { p.setConsent(Consent::refuse); }, std::nullopt},
        {"forged state", [](auto& p) { p.setConsent(Consent::wrongState); }, u"Facebook sign-in was cancelled."_s},
        {"provider error", [](auto& p) { p.setConsent(Consent::providerError); }, u"Facebook sign-in failed. Please try again."_s},
        {"no identity token", [](auto& p) { p.setTokenAnswer(TokenAnswer::withoutIdToken); },
         u"Facebook sign-in returned no token. Please try again."_s},
        {"another attempt's nonce", [](auto& p) { p.setIdTokenNonce(u"replayed"_s); }, u"Facebook sign-in failed. Please try again."_s},
        {"not configured", [](auto& p) { p.setSetting("WYVRA_FACEBOOK_APP_ID", std::nullopt); },
         u"Facebook sign-in is not available. Please try another method."_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row gets its own provider, so a removed app id, a foreign nonce or a changed token
        // answer cannot leak into the next row.
        FakeIdentityProvider fresh;
        fresh.serveFacebook();
        c.arrange(fresh);
        auth().setErrorMessage(std::nullopt);
        EXPECT_FALSE(await(auth().signInWithFacebook()));
        EXPECT_EQ(auth().errorMessage(), c.shown);
        EXPECT_TRUE(socialRequests().isEmpty());
        EXPECT_FALSE(auth().isAuthenticated());
        EXPECT_TRUE(claimIsFree());
    }
}

TEST_F(AuthProviders, ARefusedSocialSignInKeepsTheCurrentAccount)
{
    signInAs(account(u"7"_s), u"current"_s);
    // The constructor's accepting route has to go first, as the refusal is meant to be the only
    // answer to this path.
    backend.clearRoutes();
    backend.on("POST", socialPath).reply(403, {});

    EXPECT_FALSE(await(auth().signInWithGoogle()));

    EXPECT_EQ(auth().errorMessage(), u"Account deactivated."_s);
    EXPECT_TRUE(auth().isAuthenticated());
    ASSERT_TRUE(auth().user());
    EXPECT_EQ(auth().user()->id, u"7"_s);
    EXPECT_EQ(WyvraDataService::authToken(), u"current"_s);
    EXPECT_FALSE(auth().isLoading());
}

TEST_F(AuthProviders, AStepUpAsksGoogleForAFreshTokenWithoutTouchingTheState)
{
    // The planted text would disappear if a step-up cleared or replaced the error. Step-up reports
    // its outcome only through the returned kind, keeping a user's refusal apart from a real
    // failure.
    auth().setErrorMessage(u"Earlier."_s);
    const auto token = await(auth().googleIdentityTokenForStepUp());
    EXPECT_EQ(token.kind, AuthService::ProviderToken::Kind::token);
    EXPECT_TRUE(platform::jwt::payload(token.token));

    provider.setConsent(Consent::refuse);
    EXPECT_EQ(await(auth().googleIdentityTokenForStepUp()).kind, AuthService::ProviderToken::Kind::cancelled);
    provider.setConsent(Consent::providerError);
    EXPECT_EQ(await(auth().googleIdentityTokenForStepUp()).kind, AuthService::ProviderToken::Kind::failed);
    // The window goes last because the attempts above need it to reach the provider; without one
    // the result is a failure, not a cancel.
    window.reset();
    EXPECT_EQ(await(auth().googleIdentityTokenForStepUp()).kind, AuthService::ProviderToken::Kind::failed);

    EXPECT_EQ(auth().errorMessage(), u"Earlier."_s);
    EXPECT_FALSE(auth().isLoading());
    EXPECT_TRUE(socialRequests().isEmpty());
}

} // namespace
} // namespace wyvra
