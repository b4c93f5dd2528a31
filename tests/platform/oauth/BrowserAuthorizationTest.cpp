#include "platform/oauth/BrowserAuthorization.h"

#include "platform/json/Jwt.h"
#include "tests/support/Await.h"
#include "tests/support/FakeIdentityProvider.h"
#include "tests/support/TestBrowser.h"

#include <QTcpServer>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace wyvra::platform::oauth {
namespace {

using testing::await;
using testing::FakeIdentityProvider;
using testing::TestBrowser;
using Kind = AuthorizationFailure::Kind;

// Full decoding turns escapes such as %26 back into "&", so values compare as they were given. A
// missing parameter yields an empty string, just like an empty one, so absence has to be tested
// with hasQueryItem().
QString item(const QUrlQuery& query, const QString& name)
{
    return query.queryItemValue(name, QUrl::FullyDecoded);
}

class BrowserAuthorizationTest : public ::testing::Test {
protected:
    AuthorizationRequest request() const
    {
        AuthorizationRequest request;
        request.authorizationEndpoint = provider.authorizationUrl();
        request.tokenEndpoint = provider.tokenUrl();
        request.clientId = u"client-1"_s;
        request.scope = u"openid email"_s;
        // An upper bound for a run that hangs. The test of the limit itself shortens it to 50 ms.
        request.waitLimit = 30s;
        return request;
    }

    // Returns the task without awaiting it, so a test can cancel or replace the run while it
    // waits. The last argument counts in `handedBack`: 1 after a completed sign-in, 0 when the
    // browser never returned.
    QCoro::Task<AuthorizationResult> start(AuthorizationRequest request)
    {
        return flow.run(std::move(request), browser.opener(), [this] { ++handedBack; });
    }
    AuthorizationResult runToEnd(AuthorizationRequest request) { return await(start(std::move(request))); }
    AuthorizationResult runToEnd() { return runToEnd(request()); }

    // Empty means success, so ASSERT_FALSE(failureOf(result)) reads as "the run succeeded", and a
    // success never equals an expected kind.
    static std::optional<Kind> failureOf(const AuthorizationResult& result)
    {
        if (const auto* failure = std::get_if<AuthorizationFailure>(&result))
            return failure->kind;
        return std::nullopt;
    }

    FakeIdentityProvider provider;
    TestBrowser browser;
    // Declared after the provider and the browser, so it is destroyed before them, and a run still
    // waiting is cancelled while both exist.
    BrowserAuthorization flow;
    int handedBack = 0;
};

TEST_F(BrowserAuthorizationTest, AuthorizationRequestCarriesPkceStateNonceAndExtras)
{
    AuthorizationRequest withExtras = request();
    withExtras.extraParameters = {{u"prompt"_s, u"select_account"_s}, {u"odd"_s, u"a+b&c=d"_s}};
    const AuthorizationResult result = runToEnd(withExtras);
    ASSERT_FALSE(failureOf(result));

    const QUrlQuery sent = provider.lastAuthorizationQuery();
    EXPECT_EQ(item(sent, u"response_type"_s), u"code"_s);
    EXPECT_EQ(item(sent, u"client_id"_s), u"client-1"_s);
    EXPECT_EQ(item(sent, u"scope"_s), u"openid email"_s);
    EXPECT_EQ(item(sent, u"code_challenge_method"_s), u"S256"_s);
    // S256 sends the SHA-256 of the verifier in base64url without padding: 32 bytes are 256 bits,
    // and at 6 bits a character that takes 43 characters.
    EXPECT_EQ(item(sent, u"code_challenge"_s).size(), 43);
    EXPECT_GE(item(sent, u"state"_s).size(), 22);
    EXPECT_GE(item(sent, u"nonce"_s).size(), 22);
    // The two values have separate jobs: the state ties the redirect to this run, the nonce ties
    // the ID token to it.
    EXPECT_NE(item(sent, u"state"_s), item(sent, u"nonce"_s));
    EXPECT_EQ(item(sent, u"prompt"_s), u"select_account"_s);
    // Added unescaped, this value would break the query apart: "odd" would end at "a+b", and a
    // parameter "c" with the value "d" would appear.
    EXPECT_EQ(item(sent, u"odd"_s), u"a+b&c=d"_s);
    const QUrl redirectUri(item(sent, u"redirect_uri"_s));
    EXPECT_EQ(redirectUri.scheme(), u"http"_s);
    EXPECT_EQ(redirectUri.host(), u"127.0.0.1"_s);
    EXPECT_EQ(redirectUri.path(), u"/callback"_s);
}

TEST_F(BrowserAuthorizationTest, CodeIsExchangedWithTheVerifierAndTheIdTokenHandedOn)
{
    const AuthorizationResult result = runToEnd();
    const auto* authorization = std::get_if<Authorization>(&result);
    ASSERT_TRUE(authorization);

    EXPECT_TRUE(provider.lastVerifierMatched());
    const QUrlQuery form = provider.lastTokenForm();
    EXPECT_EQ(item(form, u"grant_type"_s), u"authorization_code"_s);
    EXPECT_EQ(item(form, u"client_id"_s), u"client-1"_s);
    // OAuth requires the token request to repeat the redirect URI of the authorization request
    // exactly, including the port of this run's listener.
    EXPECT_EQ(item(form, u"redirect_uri"_s), item(provider.lastAuthorizationQuery(), u"redirect_uri"_s));
    // A client without a secret must leave the field out, not send it empty, which item() could
    // not tell apart.
    EXPECT_FALSE(form.hasQueryItem(u"client_secret"_s));

    ASSERT_TRUE(authorization->idToken);
    const auto claims = jwt::payload(*authorization->idToken);
    ASSERT_TRUE(claims);
    EXPECT_EQ((*claims)["nonce"], item(provider.lastAuthorizationQuery(), u"nonce"_s).toStdString());
    EXPECT_TRUE(authorization->accessToken);
    EXPECT_TRUE(authorization->redirect.hasQueryItem(u"code"_s));
    EXPECT_EQ(handedBack, 1);

    // The run can end before the browser has finished recording the page it was served, so the
    // visit is awaited before at(0) reads it.
    ASSERT_TRUE(browser.waitForVisits(1));
    EXPECT_EQ(browser.visits().at(0).status, 200);
    EXPECT_TRUE(browser.visits().at(0).body.contains("You can close this tab and return to Wyvra."));
}

TEST_F(BrowserAuthorizationTest, ClientSecretAndGivenNonceAreUsedWhenSet)
{
    AuthorizationRequest withSecret = request();
    // The "+" matters: in a form body a bare plus stands for a space, so the secret arrives intact
    // only if it is escaped.
    withSecret.clientSecret = u"GOCSPX-not+secret"_s;
    withSecret.nonce = u"6F9619FF-8B86-D011-B42D-00CF4FC964FF"_s;
    ASSERT_FALSE(failureOf(runToEnd(withSecret)));
    EXPECT_EQ(item(provider.lastTokenForm(), u"client_secret"_s), u"GOCSPX-not+secret"_s);
    EXPECT_EQ(item(provider.lastAuthorizationQuery(), u"nonce"_s), withSecret.nonce);
}

TEST_F(BrowserAuthorizationTest, ATokenAnswerWithoutIdTokenIsASuccessWithoutOne)
{
    // Without an ID token there is no nonce to compare, and the run still succeeds. A token that
    // is present but unreadable is a nonceMismatch instead, as the failure cases below show.
    provider.setTokenAnswer(FakeIdentityProvider::TokenAnswer::withoutIdToken);
    const AuthorizationResult result = runToEnd();
    ASSERT_TRUE(std::holds_alternative<Authorization>(result));
    EXPECT_FALSE(std::get<Authorization>(result).idToken);
    EXPECT_TRUE(std::get<Authorization>(result).accessToken);
}

// One way for a run to fail. `tokenRequests` shows how far it got: 0 if it must stop before the
// code is exchanged, 1 if the fault only shows in the token endpoint's answer.
struct FailureCase {
    const char* name;
    std::function<void(FakeIdentityProvider&, TestBrowser&)> arrange;
    Kind expected;
    int tokenRequests;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// FailureCase. Without it, failures would print the struct as raw bytes.
void PrintTo(const FailureCase& failureCase, std::ostream* out)
{
    *out << failureCase.name;
}

class BrowserAuthorizationFailureTest : public BrowserAuthorizationTest,
                                        public ::testing::WithParamInterface<FailureCase> {};

TEST_P(BrowserAuthorizationFailureTest, EndsWithItsKindAndHandsNoTokenOn)
{
    GetParam().arrange(provider, browser);
    const AuthorizationResult result = runToEnd();
    // The result holds either a failure or an Authorization, so a matching kind also means that no
    // tokens were returned.
    EXPECT_EQ(failureOf(result), GetParam().expected);
    EXPECT_EQ(provider.tokenRequestCount(), GetParam().tokenRequests);
}

using Consent = FakeIdentityProvider::Consent;
using TokenAnswer = FakeIdentityProvider::TokenAnswer;

// A wrong state must end the run with no token request, so the code from a foreign redirect is
// never exchanged. The nonce can be checked only after the exchange, because it comes inside the
// ID token. The names become part of the test names, where GoogleTest accepts only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, BrowserAuthorizationFailureTest,
    ::testing::Values(
        FailureCase{"consentRefused", [](auto& p, auto&) { p.setConsent(Consent::refuse); }, Kind::cancelled, 0},
        FailureCase{"providerError", [](auto& p, auto&) { p.setConsent(Consent::providerError); }, Kind::providerError, 0},
        FailureCase{"forgedState", [](auto& p, auto&) { p.setConsent(Consent::wrongState); }, Kind::stateMismatch, 0},
        FailureCase{"otherNonce", [](auto& p, auto&) { p.setIdTokenNonce(u"someone-elses"_s); }, Kind::nonceMismatch, 1},
        FailureCase{"noNonce", [](auto& p, auto&) { p.setIdTokenNonce(u""_s); }, Kind::nonceMismatch, 1},
        FailureCase{"unreadableIdToken", [](auto& p, auto&) { p.setTokenAnswer(TokenAnswer::unreadableIdToken); },
                    Kind::nonceMismatch, 1},
        FailureCase{"tokenEndpointRefuses", [](auto& p, auto&) { p.setTokenAnswer(TokenAnswer::failure, 401); },
                    Kind::providerError, 1},
        FailureCase{"tokenAnswerNotJson", [](auto& p, auto&) { p.setTokenAnswer(TokenAnswer::notJson); },
                    Kind::providerError, 1},
        FailureCase{"noBrowser", [](auto&, auto& b) { b.setBehaviour(TestBrowser::Behaviour::cannotOpen); },
                    Kind::browserUnavailable, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(BrowserAuthorizationTest, AnUnreachableTokenEndpointIsANetworkFailure)
{
    // Listening briefly obtains a free port from the system, and closing leaves nobody to answer
    // there. The port is read first because a closed server reports 0.
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const quint16 port = closed.serverPort();
    closed.close();
    AuthorizationRequest unreachable = request();
    unreachable.tokenEndpoint = QUrl(u"http://127.0.0.1:%1/token"_s.arg(port));
    EXPECT_EQ(failureOf(runToEnd(unreachable)), Kind::networkFailure);
}

TEST_F(BrowserAuthorizationTest, TheWaitLimitCancels)
{
    browser.setBehaviour(TestBrowser::Behaviour::stayAway);
    AuthorizationRequest shortWait = request();
    shortWait.waitLimit = 50ms;
    EXPECT_EQ(failureOf(runToEnd(shortWait)), Kind::cancelled);
    EXPECT_EQ(handedBack, 0);
}

TEST_F(BrowserAuthorizationTest, CancelEndsAWaitingRunAndItsListener)
{
    browser.setBehaviour(TestBrowser::Behaviour::stayAway);
    auto running = start(request());
    // Once the URL has been opened the run is waiting for the redirect, and the URL tells which
    // port its listener uses. Cancelling sooner would not test a waiting run.
    ASSERT_TRUE(browser.waitForOpened(1));
    const QUrl redirectUri(item(QUrlQuery(browser.openedUrls().at(0)), u"redirect_uri"_s));

    flow.cancel();
    EXPECT_EQ(failureOf(await(std::move(running))), Kind::cancelled);
    // The browser coming back late finds nobody listening.
    EXPECT_NE(browser.fetch(redirectUri.resolved(QUrl(u"?code=late&state=x"_s))).status, 200);
}

TEST_F(BrowserAuthorizationTest, ASecondRunCancelsTheWaitingOne)
{
    browser.setBehaviour(TestBrowser::Behaviour::stayAway);
    auto first = start(request());
    ASSERT_TRUE(browser.waitForOpened(1));
    // Switched only after the first URL was opened, or the browser would follow that one too and
    // the first run could complete instead of waiting.
    browser.setBehaviour(TestBrowser::Behaviour::follow);
    auto second = start(request());

    EXPECT_EQ(failureOf(await(std::move(first))), Kind::cancelled);
    EXPECT_TRUE(std::holds_alternative<Authorization>(await(std::move(second))));
}

TEST_F(BrowserAuthorizationTest, ARunOutlivingItsFlowEndsCancelled)
{
    browser.setBehaviour(TestBrowser::Behaviour::stayAway);
    // A flow of its own instead of the fixture's, so it can be destroyed in the middle of a run.
    // The task lives on in `running` and has to finish without the object it was started on.
    auto shortLived = std::make_unique<BrowserAuthorization>();
    auto running = shortLived->run(request(), browser.opener());
    ASSERT_TRUE(browser.waitForOpened(1));
    shortLived.reset();
    EXPECT_EQ(failureOf(await(std::move(running))), Kind::cancelled);
}

} // namespace
} // namespace wyvra::platform::oauth
