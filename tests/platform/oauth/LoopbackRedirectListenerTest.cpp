/*
 * Drives a live listener on the loopback address with HTTP fetches, and checks both the answer the
 * browser gets and the query that the redirected signal carries. Requests to another path, or to
 * the callback without a code or an error, get 404 and leave the listener waiting. The first
 * request that has one gets 200, is signalled once and ends the listening. The fixture has the
 * listener bound before a test body runs.
 */
#include "platform/oauth/LoopbackRedirectListener.h"

#include "tests/support/TestBrowser.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace wyvra::platform::oauth {
namespace {

using testing::TestBrowser;

class LoopbackRedirectListenerTest : public ::testing::Test {
protected:
    LoopbackRedirectListenerTest() { EXPECT_TRUE(listener.listen()); }

    // Resolving against the redirect URI brings in the port that listen() bound. A path such as
    // "/favicon.ico" replaces "/callback" and keeps scheme, host and port.
    QUrl at(const QString& pathAndQuery) const
    {
        return listener.redirectUri().resolved(QUrl(pathAndQuery));
    }

    LoopbackRedirectListener listener;
    // Connected while the members are initialized, so it is in place before the constructor body
    // calls listen().
    QSignalSpy redirects{&listener, &LoopbackRedirectListener::redirected};
    TestBrowser browser;
};

TEST_F(LoopbackRedirectListenerTest, RedirectUriIsTheCallbackOnLoopbackWithTheBoundPort)
{
    const QUrl uri = listener.redirectUri();
    EXPECT_EQ(uri.scheme(), u"http"_s);
    EXPECT_EQ(uri.host(), u"127.0.0.1"_s);
    EXPECT_GT(uri.port(), 0);
    EXPECT_EQ(uri.path(), u"/callback"_s);
}

TEST_F(LoopbackRedirectListenerTest, StrayRequestsGetNotFoundAndTheWaitGoesOn)
{
    for (const QString& stray : {u"/favicon.ico"_s, u"/other?code=abc&state=s"_s, u"/callback"_s, u"/callback?foo=1"_s}) {
        const TestBrowser::Visit visit = browser.fetch(at(stray));
        EXPECT_EQ(visit.status, 404) << stray.toStdString();
    }
    EXPECT_EQ(redirects.count(), 0);

    // Percent escapes and the plus of form encoding must both be undone: 4%2F0Ab becomes 4/0Ab,
    // and the plus becomes a space. QUrlQuery leaves a plus as it is, so that step has to happen
    // before the signal.
    const TestBrowser::Visit visit = browser.fetch(at(u"/callback?code=4%2F0Ab&state=xyz&error_description=Permissions+error."_s));
    EXPECT_EQ(visit.status, 200);
    EXPECT_TRUE(visit.body.contains("You can close this tab and return to Wyvra."));
    ASSERT_EQ(redirects.count(), 1);
    const auto query = redirects.at(0).at(0).value<QUrlQuery>();
    EXPECT_EQ(query.queryItemValue(u"code"_s, QUrl::FullyDecoded), u"4/0Ab"_s);
    EXPECT_EQ(query.queryItemValue(u"state"_s, QUrl::FullyDecoded), u"xyz"_s);
    EXPECT_EQ(query.queryItemValue(u"error_description"_s, QUrl::FullyDecoded), u"Permissions error."_s);
}

TEST_F(LoopbackRedirectListenerTest, AnErrorRedirectEndsTheWaitToo)
{
    EXPECT_EQ(browser.fetch(at(u"/callback?error=access_denied"_s)).status, 200);
    EXPECT_EQ(redirects.count(), 1);
}

TEST_F(LoopbackRedirectListenerTest, OnlyTheFirstRedirectCountsAndTheListenerThenCloses)
{
    EXPECT_EQ(browser.fetch(at(u"/callback?code=one&state=s"_s)).status, 200);
    // Either a refused connection or an error status will do here; what matters is that the second
    // code is not accepted.
    EXPECT_NE(browser.fetch(at(u"/callback?code=two&state=s"_s)).status, 200);
    ASSERT_EQ(redirects.count(), 1);
    EXPECT_EQ(redirects.at(0).at(0).value<QUrlQuery>().queryItemValue(u"code"_s), u"one"_s);
}

TEST_F(LoopbackRedirectListenerTest, AClosedListenerReportsNothing)
{
    listener.close();
    EXPECT_NE(browser.fetch(at(u"/callback?code=one&state=s"_s)).status, 200);
    EXPECT_EQ(redirects.count(), 0);
}

} // namespace
} // namespace wyvra::platform::oauth
