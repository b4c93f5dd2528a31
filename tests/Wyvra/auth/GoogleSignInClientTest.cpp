/*
 * Runs Google sign-ins from start to finish against a fake identity provider and a test browser,
 * with the log captured. A test arranges the provider, the browser or a setting, calls signIn(),
 * and reads the User or the error code from the result. Failures that differ only in their
 * arrangement share one parameterised test. Cancellation has no result type of its own but is an
 * error code, whether the user refuses, signs out, waits too long or starts again.
 */
#include "Wyvra/auth/GoogleSignInClient.h"

#include "Wyvra/auth/ProviderSettings.h"
#include "platform/log/Log.h"
#include "tests/support/Await.h"
#include "tests/support/FakeIdentityProvider.h"
#include "tests/support/TestBrowser.h"

#include <QApplication>
#include <QJsonObject>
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

class GoogleSignInClientTest : public ::testing::Test {
protected:
    GoogleSignInClientTest() { provider.serveGoogle(u"wyvra-desktop.apps.googleusercontent.com"_s); }
    // The client is shared by all tests, so its state is cleared while the provider and browser
    // members still exist.
    ~GoogleSignInClientTest() override { client().signOut(); }

    static GoogleSignInClient& client() { return GoogleSignInClient::shared(); }
    GoogleSignInClient::Result signIn() { return await(client().signIn(&window)); }

    // Gives nothing for a User, so ASSERT_FALSE on it means that the sign-in succeeded.
    static std::optional<int> errorCode(const GoogleSignInClient::Result& result)
    {
        if (const auto* error = std::get_if<GoogleSignInClient::Error>(&result))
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
    log::Capture logged;
};

TEST_F(GoogleSignInClientTest, SignInGivesTheIdentityTokenAndTheProfileName)
{
    provider.setClaims({{u"name"_s, u"Ada Lovelace"_s}, {u"email"_s, u"ada@example.com"_s}});
    const auto result = signIn();

    const auto* user = std::get_if<GoogleSignInClient::User>(&result);
    ASSERT_TRUE(user);
    ASSERT_TRUE(user->idToken);
    EXPECT_EQ(user->idToken->count(u'.'), 2);
    ASSERT_TRUE(user->profile);
    EXPECT_EQ(user->profile->name, u"Ada Lovelace"_s);

    EXPECT_EQ(sent(u"client_id"_s), u"wyvra-desktop.apps.googleusercontent.com"_s);
    EXPECT_EQ(sent(u"scope"_s), u"openid email profile"_s);
    EXPECT_EQ(sent(u"response_type"_s), u"code"_s);
    EXPECT_EQ(sent(u"code_challenge_method"_s), u"S256"_s);
    EXPECT_TRUE(provider.lastVerifierMatched());
    // The fixture serves a client without a secret, and then the form has no such field at all.
    // The next test covers a client that has one.
    EXPECT_FALSE(provider.lastTokenForm().hasQueryItem(u"client_secret"_s));
    // Neither the code nor a token ever reaches the log.
    for (const QString& line : logged.lines()) {
        EXPECT_FALSE(line.contains(*user->idToken)) << line.toStdString();
        EXPECT_FALSE(line.contains(u"code-"_s)) << line.toStdString();
    }
}

TEST_F(GoogleSignInClientTest, TheDesktopClientsSecretGoesToTheTokenEndpoint)
{
    // This second call replaces the client set by the fixture's constructor.
    provider.serveGoogle(u"wyvra-desktop"_s, u"GOCSPX-desktop"_s);
    ASSERT_FALSE(errorCode(signIn()));
    EXPECT_EQ(provider.lastTokenForm().queryItemValue(u"client_secret"_s), u"GOCSPX-desktop"_s);
}

TEST_F(GoogleSignInClientTest, AnAccountWithoutANameHasNoProfile)
{
    // A missing name removes the profile even though an email is present, and the sign-in still
    // succeeds.
    provider.setClaims({{u"email"_s, u"ada@example.com"_s}});
    const auto result = signIn();
    ASSERT_TRUE(std::holds_alternative<GoogleSignInClient::User>(result));
    EXPECT_TRUE(std::get<GoogleSignInClient::User>(result).idToken);
    EXPECT_FALSE(std::get<GoogleSignInClient::User>(result).profile);
}

// One way to make a sign-in fail. The arrange function gets the fixture's provider and browser and
// has to run before signIn().
struct FailureCase {
    const char* name;
    std::function<void(FakeIdentityProvider&, TestBrowser&)> arrange;
    int code;
};

// Shows the case by name in GoogleTest's output. It may sit in the unnamed namespace because
// FailureCase is declared there too, so argument-dependent lookup finds it.
void PrintTo(const FailureCase& failureCase, std::ostream* out)
{
    *out << failureCase.name;
}

class GoogleSignInClientFailureTest : public GoogleSignInClientTest,
                                      public ::testing::WithParamInterface<FailureCase> {};

TEST_P(GoogleSignInClientFailureTest, FailsWithItsCodeAndNoUser)
{
    GetParam().arrange(provider, browser);
    EXPECT_EQ(errorCode(signIn()), GetParam().code);
}

// The last argument turns each case name into part of the test name, so names have to be unique
// and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, GoogleSignInClientFailureTest,
    ::testing::Values(
        FailureCase{"consentRefused", [](auto& p, auto&) { p.setConsent(Consent::refuse); },
                    GoogleSignInClient::cancelledCode},
        FailureCase{"forgedState", [](auto& p, auto&) { p.setConsent(Consent::wrongState); },
                    GoogleSignInClient::badStateCode},
        FailureCase{"idTokenForAnotherSignIn", [](auto& p, auto&) { p.setIdTokenNonce(u"replayed"_s); },
                    GoogleSignInClient::invalidIdTokenCode},
        FailureCase{"tokenEndpointRefuses", [](auto& p, auto&) { p.setTokenAnswer(TokenAnswer::failure, 400); },
                    GoogleSignInClient::failedCode},
        FailureCase{"providerError", [](auto& p, auto&) { p.setConsent(Consent::providerError); },
                    GoogleSignInClient::failedCode},
        FailureCase{"noBrowser", [](auto&, auto& b) { b.setBehaviour(TestBrowser::Behaviour::cannotOpen); },
                    GoogleSignInClient::browserUnavailableCode}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(GoogleSignInClientTest, WithoutAClientIdSignInFailsAsNotConfigured)
{
    provider.setSetting(ProviderSettings::googleClientIdVariable, std::nullopt);
    const auto result = signIn();
    EXPECT_EQ(errorCode(result), GoogleSignInClient::notConfiguredCode);
    // Guards the constants themselves: if both codes had the same value, a missing setting would
    // look like a user who changed their mind.
    EXPECT_NE(errorCode(result), GoogleSignInClient::cancelledCode);
    EXPECT_TRUE(browser.openedUrls().isEmpty());
    EXPECT_EQ(logged.countContaining(u"[GoogleSignIn] not configured"_s), 1);
}

TEST_F(GoogleSignInClientTest, SignOutWhileWaitingCancels)
{
    browser.setBehaviour(TestBrowser::Behaviour::stayAway);
    auto waiting = client().signIn(&window);
    // Without this wait signOut() could run before the sign-in has reached the browser.
    ASSERT_TRUE(browser.waitForOpened(1));
    client().signOut();
    EXPECT_EQ(errorCode(await(std::move(waiting))), GoogleSignInClient::cancelledCode);
}

TEST_F(GoogleSignInClientTest, AUserWhoNeverComesBackIsCancelledAtTheWaitLimit)
{
    // The limit is shortened so that the sign-in ends by itself; nothing here calls signOut().
    provider.setSetting(ProviderSettings::waitLimitVariable, "0.05");
    browser.setBehaviour(TestBrowser::Behaviour::stayAway);
    EXPECT_EQ(errorCode(signIn()), GoogleSignInClient::cancelledCode);
}

TEST_F(GoogleSignInClientTest, ASecondSignInCancelsTheFirst)
{
    browser.setBehaviour(TestBrowser::Behaviour::stayAway);
    auto first = client().signIn(&window);
    ASSERT_TRUE(browser.waitForOpened(1));
    // The first sign-in has already opened its page, so the change affects only the second. The
    // first must then end as cancelled instead of waiting on, while the second completes.
    browser.setBehaviour(TestBrowser::Behaviour::follow);
    auto second = client().signIn(&window);

    EXPECT_EQ(errorCode(await(std::move(first))), GoogleSignInClient::cancelledCode);
    EXPECT_TRUE(std::holds_alternative<GoogleSignInClient::User>(await(std::move(second))));
}

TEST_F(GoogleSignInClientTest, TheWindowIsRaisedWhenTheBrowserHandsBack)
{
    window.show();
    QWidget other;
    other.show();
    other.activateWindow();
    // Activation arrives through the event loop, so it is waited for. The other window has to be
    // active first, or the last check would pass without anything being raised.
    ASSERT_TRUE(testing::waitUntil([&] { return QApplication::activeWindow() == &other; }));

    ASSERT_FALSE(errorCode(signIn()));
    EXPECT_TRUE(testing::waitUntil([&] { return QApplication::activeWindow() == &window; }));
}

} // namespace
} // namespace wyvra
