/*
 * Runs Facebook logins from start to finish against a fake identity provider and a test browser. A
 * test sets what the provider or browser will do, calls logIn(), and then looks at the result
 * variant, the token the client holds and the query the provider received. The client is one
 * shared object, so its token outlives a login and has to be cleared between tests. A result is
 * Granted, Cancelled or an Error with a code, and a grant does not imply a token.
 */
#include "Wyvra/auth/FacebookLoginClient.h"

#include "Wyvra/auth/ProviderSettings.h"
#include "tests/support/Await.h"
#include "tests/support/FakeIdentityProvider.h"
#include "tests/support/TestBrowser.h"

#include <QJsonObject>
#include <QUuid>
#include <QWidget>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace wyvra {
namespace {

using testing::await;
using testing::FakeIdentityProvider;
using testing::TestBrowser;
using Consent = FakeIdentityProvider::Consent;
using TokenAnswer = FakeIdentityProvider::TokenAnswer;

class FacebookLoginClientTest : public ::testing::Test {
protected:
    FacebookLoginClientTest()
    {
        provider.serveFacebook(u"1234567890"_s);
        provider.setClaims({{u"name"_s, u"Ada Lovelace"_s}, {u"email"_s, u"ada@example.com"_s}});
    }
    // The shared client outlives the fixture, so a token left here would be seen by the next test.
    // The body runs before the members are destroyed, while provider and browser still exist.
    ~FacebookLoginClientTest() override { client().logOut(); }

    static FacebookLoginClient& client() { return FacebookLoginClient::shared(); }

    static FacebookLoginClient::Configuration configuration()
    {
        // A fresh nonce for each configuration keeps one login's identity token from fitting
        // another.
        const auto made = FacebookLoginClient::makeConfiguration({u"public_profile"_s, u"email"_s},
                                                                 QUuid::createUuid().toString(QUuid::WithoutBraces));
        EXPECT_TRUE(made);
        return made.value_or(FacebookLoginClient::Configuration{});
    }

    // The default argument is evaluated on each call, so two plain logIn() calls use different
    // nonces. A test that needs the nonce later passes its own configuration.
    FacebookLoginClient::LoginResult logIn(FacebookLoginClient::Configuration with = configuration())
    {
        return await(client().logIn(&window, std::move(with)));
    }

    // Granted and Cancelled both give nothing, so comparing with a code also proves that the
    // result is an Error.
    static std::optional<int> errorCode(const FacebookLoginClient::LoginResult& result)
    {
        if (const auto* error = std::get_if<FacebookLoginClient::Error>(&result))
            return error->code;
        return std::nullopt;
    }

    QString sent(const QString& name) const
    {
        return provider.lastAuthorizationQuery().queryItemValue(name, QUrl::FullyDecoded);
    }

    FakeIdentityProvider provider;
    TestBrowser browser;
    QWidget window;
};

TEST_F(FacebookLoginClientTest, WithoutAnAppIdNoConfigurationCanBeMade)
{
    provider.setSetting(ProviderSettings::facebookAppIdVariable, std::nullopt);
    EXPECT_FALSE(FacebookLoginClient::makeConfiguration({u"email"_s}, u"nonce"_s));
}

TEST_F(FacebookLoginClientTest, AConfigurationKeepsPermissionsAndNonceAndNeedsANonce)
{
    const auto made = FacebookLoginClient::makeConfiguration({u"public_profile"_s, u"email"_s}, u"n-1"_s);
    ASSERT_TRUE(made);
    EXPECT_EQ(made->permissions, (QStringList{u"public_profile"_s, u"email"_s}));
    EXPECT_EQ(made->nonce, u"n-1"_s);
    EXPECT_TRUE(made->limitedTracking);
    // A nonce of blanks counts as missing.
    EXPECT_FALSE(FacebookLoginClient::makeConfiguration({u"email"_s}, u" "_s));
}

TEST_F(FacebookLoginClientTest, LoginGrantsThePermissionsAndHoldsTheIdentityTokenWithItsEmail)
{
    const auto with = configuration();
    const auto result = logIn(with);

    const auto* granted = std::get_if<FacebookLoginClient::Granted>(&result);
    ASSERT_TRUE(granted);
    EXPECT_EQ(granted->grantedPermissions, (QStringList{u"public_profile"_s, u"email"_s}));
    EXPECT_TRUE(granted->declinedPermissions.isEmpty());
    const auto token = client().currentAuthenticationToken();
    ASSERT_TRUE(token);
    // Two dots separate the three parts of a signed JSON Web Token.
    EXPECT_EQ(token->tokenString.count(u'.'), 2);
    EXPECT_EQ(token->email, u"ada@example.com"_s);

    EXPECT_EQ(sent(u"client_id"_s), u"1234567890"_s);
    // The client puts openid in front of the requested permissions and joins them with commas. It
    // is not listed among the granted permissions above.
    EXPECT_EQ(sent(u"scope"_s), u"openid,public_profile,email"_s);
    EXPECT_EQ(sent(u"return_scopes"_s), u"true"_s);
    EXPECT_EQ(sent(u"nonce"_s), with.nonce);
    EXPECT_EQ(sent(u"code_challenge_method"_s), u"S256"_s);
    EXPECT_TRUE(provider.lastVerifierMatched());
}

TEST_F(FacebookLoginClientTest, ADeclinedEmailIsReportedAndTheTokenHasNoEmail)
{
    provider.setDeclinedScopes({u"email"_s});
    // The claims are replaced as well, because the fixture's default set includes an email.
    provider.setClaims({{u"name"_s, u"Ada Lovelace"_s}});
    const auto result = logIn();

    const auto* granted = std::get_if<FacebookLoginClient::Granted>(&result);
    ASSERT_TRUE(granted);
    EXPECT_EQ(granted->grantedPermissions, QStringList{u"public_profile"_s});
    EXPECT_EQ(granted->declinedPermissions, QStringList{u"email"_s});
    ASSERT_TRUE(client().currentAuthenticationToken());
    EXPECT_FALSE(client().currentAuthenticationToken()->email);
}

TEST_F(FacebookLoginClientTest, ALoginWithoutIdTokenIsGrantedButLeavesNoToken)
{
    // The first login leaves a token behind, so the second one has to remove it and not merely
    // fail to set one.
    ASSERT_TRUE(std::holds_alternative<FacebookLoginClient::Granted>(logIn()));
    ASSERT_TRUE(client().currentAuthenticationToken());

    provider.setTokenAnswer(TokenAnswer::withoutIdToken);
    EXPECT_TRUE(std::holds_alternative<FacebookLoginClient::Granted>(logIn()));
    EXPECT_FALSE(client().currentAuthenticationToken());
}

TEST_F(FacebookLoginClientTest, AnIdTokenForAnotherNonceIsRefusedAndNotKept)
{
    // The token carries a nonce other than the one in the configuration, as a token issued for a
    // different login would.
    provider.setIdTokenNonce(u"someone-elses-nonce"_s);
    EXPECT_EQ(errorCode(logIn()), FacebookLoginClient::invalidIdTokenCode);
    EXPECT_FALSE(client().currentAuthenticationToken());
}

TEST_F(FacebookLoginClientTest, AForgedStateIsABadChallenge)
{
    provider.setConsent(Consent::wrongState);
    EXPECT_EQ(errorCode(logIn()), FacebookLoginClient::badChallengeCode);
    // The state is checked before the code is exchanged, so the token endpoint is not contacted.
    EXPECT_EQ(provider.tokenRequestCount(), 0);
    EXPECT_FALSE(client().currentAuthenticationToken());
}

TEST_F(FacebookLoginClientTest, RefusedConsentIsACancellation)
{
    provider.setConsent(Consent::refuse);
    EXPECT_TRUE(std::holds_alternative<FacebookLoginClient::Cancelled>(logIn()));
}

TEST_F(FacebookLoginClientTest, OtherFailuresAreLoginErrors)
{
    provider.setTokenAnswer(TokenAnswer::failure, 500);
    EXPECT_EQ(errorCode(logIn()), FacebookLoginClient::failedCode);
    browser.setBehaviour(TestBrowser::Behaviour::cannotOpen);
    EXPECT_EQ(errorCode(logIn()), FacebookLoginClient::failedCode);
}

TEST_F(FacebookLoginClientTest, LogOutClearsTheTokenAndCancelsAWaitingLogin)
{
    ASSERT_TRUE(std::holds_alternative<FacebookLoginClient::Granted>(logIn()));
    client().logOut();
    EXPECT_FALSE(client().currentAuthenticationToken());

    browser.setBehaviour(TestBrowser::Behaviour::stayAway);
    auto waiting = client().logIn(&window, configuration());
    // The count includes the page of the first login, hence 2. Waiting for it makes sure that
    // logOut() meets a login already at the browser, which is the case under test.
    ASSERT_TRUE(browser.waitForOpened(2));
    client().logOut();
    EXPECT_TRUE(std::holds_alternative<FacebookLoginClient::Cancelled>(await(std::move(waiting))));
}

} // namespace
} // namespace wyvra
