/*
 * Runs the share client against a local backend, covering links from creation through preview and
 * save by another user to revocation, and then the dialogs around stopping. The fixture starts
 * with Alice signed in. Tests switch user by changing the current id and token in the app-group
 * settings, so one service object acts for whoever is current. Sent links are kept in the standard
 * defaults as a JSON record per owner, which some tests write directly to set up a starting state.
 * Scripted replies produce failures, and the backend's request log shows what was sent.
 */
#include "Wyvra/sharing/ShareService.h"

#include "Wyvra/appgroup/WyvraDataService.h"
#include "platform/json/Json.h"
#include "platform/network/Hosts.h"
#include "platform/network/UrlError.h"
#include "tests/support/AppGroupFixture.h"
#include "tests/support/Await.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/LocalBackend.h"
#include "tests/support/ScopedSetting.h"

#include <QAbstractButton>
#include <QJsonDocument>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QJsonObject>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace wyvra {
namespace {

class ShareServiceTest : public testing::AppGroupFixture {
protected:
    // Both accounts exist before a test body runs, and Alice is left as the current user.
    ShareServiceTest()
    {
        aliceToken = local.signInForTesting(u"+15550101"_s, &alice);
        bobToken = local.signInForTesting(u"+15550102"_s, &bob);
        signIn(alice, aliceToken);
    }

    // The id and the token must change together: the id selects whose link record is read, while
    // the token goes into the Authorization header.
    void signIn(const QString& account, const QString& token)
    {
        WyvraDataService::setCurrentUserId(account);
        WyvraDataService::setAuthToken(token);
    }

    std::optional<QString> create(const QString& uuid, const QString& title = u"Title"_s)
    {
        return testing::await(service.createLink({u"doc"_s, uuid, title, u"Body text"_s, u"plain"_s}));
    }

    // Turns the outcome of a call into text for comparison. An unexpected success yields "(no
    // error)", which matches no expected sentence, and an exception of another type is not caught,
    // so it fails the test.
    QString shareError(QCoro::Task<ShareService::Preview>&& task)
    {
        try {
            testing::await(std::move(task));
        } catch (const ShareService::ShareError& error) {
            return error.errorDescription().value_or(QString());
        }
        return u"(no error)"_s;
    }

    // Writes raw bytes under the key the service reads, so a test can plant expired links or text
    // that is not JSON.
    void storeRecord(const QByteArray& json) { standardDefaults().setData(QString::fromLatin1(ShareService::sentLinksKey), json); }

    testing::LocalBackend local;
    // Must stay below `local`, because its initializer reads the server's address. Members are
    // destroyed in reverse order, so the setting also goes before the server does.
    testing::ScopedSetting backendUrl{platform::Hosts::backendVariable, local.backend().baseUrl().toEncoded()};
    testing::FakeBackend& backend() { return local.backend(); }
    ShareService service;
    QString alice, aliceToken, bob, bobToken;
    const QString uuid = u"6F9619FF-8B86-D011-B42D-00C04FC964FF"_s;
};

TEST_F(ShareServiceTest, AnotherUserPreviewsAndSavesUntilTheOwnerStopsSharing)
{
    const std::optional<QString> link = create(uuid);
    ASSERT_TRUE(link);
    ASSERT_TRUE(link->startsWith(u"wyvra://share/"_s));
    // The token is what follows the 14-character prefix; the preview and save calls take it
    // without the prefix.
    const QString token = link->mid(QStringLiteral("wyvra://share/").size());
    EXPECT_TRUE(service.hasActiveLink(uuid));
    EXPECT_FALSE(service.hasActiveLink(u"00000000-0000-0000-0000-000000000000"_s));
    // value(0) gives an empty request if none was logged, so the header checks fail instead of
    // reading past the end.
    const auto sent = backend().requests("POST", u"/api/v1/share"_s).value(0);
    EXPECT_EQ(sent.header("Authorization"), "Bearer " + aliceToken.toUtf8());
    EXPECT_EQ(sent.header("Content-Type"), "application/json");

    signIn(bob, bobToken);
    // Same service object and same uuid as above; the changed current user alone makes the answer
    // false.
    EXPECT_FALSE(service.hasActiveLink(uuid)) << "the link is Alice's";
    const ShareService::Preview preview = testing::await(service.fetchPreview(token));
    EXPECT_EQ(preview.title, u"Title"_s);
    EXPECT_EQ(preview.body, u"Body text"_s);
    EXPECT_FALSE(preview.alreadySaved);
    const ShareService::SaveResponse saved = testing::await(service.saveShared(token));
    EXPECT_FALSE(saved.updated);
    // The copy is looked up under the id returned by the save, in Bob's library.
    EXPECT_TRUE(local.libraryDocuments(bob).contains(saved.clientUuid));
    EXPECT_TRUE(testing::await(service.fetchPreview(token)).alreadySaved);
    // Saving a second time is accepted and reported as an update, where the first save gave
    // updated == false.
    EXPECT_TRUE(testing::await(service.saveShared(token)).updated);

    signIn(alice, aliceToken);
    // stopSharing returns true when something could not be stopped, so false is the success case
    // here.
    EXPECT_FALSE(testing::await(service.stopSharing(uuid)));
    EXPECT_FALSE(service.hasActiveLink(uuid));
    signIn(bob, bobToken);
    // Bob's earlier save does not keep the link alive for him: once Alice revokes it, his preview
    // is refused too.
    EXPECT_EQ(shareError(service.fetchPreview(token)), u"This link has expired or was removed."_s);
}

TEST_F(ShareServiceTest, TitleKeyOnlyWhenNotEmpty)
{
    // An empty title leaves the key out of the body, while a single space counts as a title and is
    // sent untrimmed.
    ASSERT_TRUE(create(uuid, QString()));
    ASSERT_TRUE(create(uuid, u" "_s));
    const auto posts = backend().requests("POST", u"/api/v1/share"_s);
    ASSERT_EQ(posts.size(), 2);
    EXPECT_FALSE(posts[0].json().object().contains(u"title"_s));
    EXPECT_EQ(posts[1].json().object().value(u"title"_s).toString(), u" "_s);
    // The uuid goes out with its upper-case letters unchanged.
    EXPECT_EQ(posts[0].json().object().value(u"clientUuid"_s).toString(), uuid);
}

TEST_F(ShareServiceTest, ExpiryIsOptionalInTheCreateAnswer)
{
    // `linked` is whether createLink returns a link, `active` whether the service then counts it
    // as live. They differ for the 2001 expiry: the link is returned but has already run out. A
    // missing deepLink or a numeric token gives no link at all.
    struct Case {
        const char* body;
        bool linked;
        bool active;
    } cases[] = {
        {R"({"token":"t1","deepLink":"wyvra://share/t1"})", true, true},
        {R"({"token":"t1","deepLink":"wyvra://share/t1","expiresAt":null})", true, true},
        {R"({"token":"t1","deepLink":"wyvra://share/t1","expiresAt":"2999-01-01T00:00:00"})", true, true},
        {R"({"token":"t1","deepLink":"wyvra://share/t1","expiresAt":"2999-01-01T00:00:00.5+02:00"})", true, true},
        {R"({"token":"t1","deepLink":"wyvra://share/t1","expiresAt":"2001-01-01T00:00:00Z"})", true, false},
        {R"({"token":"t1"})", false, false},
        {R"({"token":1,"deepLink":"x"})", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        // Without this, the link stored by an earlier row would still be on record and could make
        // hasActiveLink true for a row that expects false. The record is cleared before the new
        // service is made.
        standardDefaults().remove(QString::fromLatin1(ShareService::sentLinksKey));
        ShareService fresh;
        backend().on("POST", "/api/v1/share").reply(200, c.body).times(1);
        const auto link = testing::await(fresh.createLink({u"doc"_s, uuid, u"T"_s, u"B"_s, u"plain"_s}));
        EXPECT_EQ(link.has_value(), c.linked);
        EXPECT_EQ(fresh.hasActiveLink(uuid), c.active);
    }
}

TEST_F(ShareServiceTest, TokensInThePath)
{
    // A token must fit in one path segment. A slash or plus is escaped, so "a/b+c" becomes
    // "a%2Fb%2Bc", while empty tokens, tokens made of dots, and those with a space, a question
    // mark, a percent sign or a non-ASCII letter have no path.
    struct Case {
        QString token;
        std::optional<QString> path;
    } cases[] = {
        {u"abcXYZ019-._~"_s, u"/share/abcXYZ019-._~"_s},
        {u"a/b+c"_s, u"/share/a%2Fb%2Bc"_s},
        {u"."_s, std::nullopt},
        {u".."_s, std::nullopt},
        {u"..."_s, std::nullopt},
        {QString(), std::nullopt},
        {u"a b"_s, std::nullopt},
        {u"caf\u00e9"_s, std::nullopt},
        {u"a?b"_s, std::nullopt},
        {u"a%2F"_s, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.token.toStdString());
        EXPECT_TRUE(ShareService::tokenPath(c.token) == c.path) << ShareService::tokenPath(c.token).value_or(u"(none)"_s).toStdString();
    }
    EXPECT_EQ(shareError(service.fetchPreview(u".."_s)), u"This share link isn't valid."_s);
    // The bad token is refused before anything is sent, so the backend has seen no request.
    EXPECT_EQ(backend().requestCount(), 0);
}

TEST_F(ShareServiceTest, PreviewStatusesBecomeSentences)
{
    const QString again = u"Couldn't load this share right now. Please try again."_s;
    // The server's own message is shown for 404 and 410. A 503 gives the general sentence even
    // though it carries a message, and so does a 200 whose body cannot be decoded.
    struct Case {
        int status;
        QByteArray body;
        QString sentence;
    } cases[] = {
        {200, "{}", again},
        {200, "not json", again},
        {404, R"({"message":"This link has expired."})", u"This link has expired."_s},
        {403, "{}", again},
        {410, R"({"message":"Gone for good."})", u"Gone for good."_s},
        {503, R"({"message":"Down for maintenance."})", again},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        backend().on("GET", "/api/v1/share/tok").reply(c.status, c.body).times(1);
        EXPECT_EQ(shareError(service.fetchPreview(u"tok"_s)), c.sentence);
    }
    // Has no times(1), so a repeat of this GET is dropped as well and the failure reaches the
    // caller.
    backend().on("GET", "/api/v1/share/tok").dropConnection();
    EXPECT_EQ(shareError(service.fetchPreview(u"tok"_s)),
              u"Couldn't load this share right now. Check your connection and try again."_s);

    // The dropped connection is still scripted, so getting the sign-in sentence shows that the
    // missing token is noticed before the network is tried.
    WyvraDataService::setAuthToken(QString());
    EXPECT_EQ(shareError(service.fetchPreview(u"tok"_s)), u"Sign in to Wyvra to view shared content."_s);
}

TEST_F(ShareServiceTest, StopSharingKeepsOnlyTheLinksThatFailed)
{
    // The record is a list of owners, each with a map from uuid to that item's links. Here one
    // uuid has three links, to be revoked one by one.
    storeRecord(QByteArray(R"([{"ownerUserID":")") + alice.toUtf8()
                + R"(","links":{")" + uuid.toUtf8() + R"(":[{"token":"first"},{"token":"second"},{"token":"third"}]}}])");
    // The failing link comes first, so the test also shows that a failure does not stop the
    // remaining deletes. The 404 for the third counts as revoked, since that link is already gone.
    backend().on("DELETE", "/api/v1/share/first").reply(500, "{}");
    backend().on("DELETE", "/api/v1/share/second").reply(204);
    backend().on("DELETE", "/api/v1/share/third").reply(404, "{}");
    EXPECT_TRUE(testing::await(service.stopSharing(uuid)));
    const auto deletes = backend().requests();
    // Guards the index below, which looks at the last three requests in the log.
    ASSERT_GE(deletes.size(), 3);
    EXPECT_EQ(deletes[deletes.size() - 3].path, u"/api/v1/share/first"_s);
    EXPECT_EQ(deletes.last().path, u"/api/v1/share/third"_s);
    const auto left = service.loadSentLinks(alice).value(uuid);
    ASSERT_EQ(left.size(), 1);
    EXPECT_EQ(left[0].token, u"first"_s);

    // With no current user there is no owner whose links could be revoked, so the call reports
    // true, as it does for a failed delete.
    WyvraDataService::setCurrentUserId(QString());
    EXPECT_TRUE(testing::await(service.stopSharing(uuid))) << "nobody signed in";
}

TEST_F(ShareServiceTest, EachOwnerKeepsTheirOwnRecord)
{
    ASSERT_TRUE(create(uuid));
    signIn(bob, bobToken);
    ASSERT_TRUE(create(u"11111111-2222-3333-4444-555555555555"_s));
    signIn(alice, aliceToken);
    EXPECT_TRUE(service.hasActiveLink(uuid)) << "Bob's first link must not erase Alice's";

    // Expired links do not count and leave the record at the next save.
    storeRecord(QByteArray(R"([{"ownerUserID":")") + alice.toUtf8() + R"(","links":{")" + uuid.toUtf8()
                + R"(":[{"token":"old","expiresAt":10}]}}])");
    ShareService fresh;
    EXPECT_FALSE(fresh.hasActiveLink(uuid));
    // No link exists for "other", yet the call saves the record. That drops the expired link, and
    // since nothing remains, the key itself is removed.
    EXPECT_FALSE(testing::await(fresh.stopSharing(u"other"_s)));
    EXPECT_FALSE(standardDefaults().data(QString::fromLatin1(ShareService::sentLinksKey)));

    storeRecord("not json");
    // An unreadable record counts as having no links instead of raising an error.
    EXPECT_FALSE(ShareService().hasActiveLink(uuid));
}

TEST_F(ShareServiceTest, OnlyIdempotentRequestsAreRepeatedAfterALostConnection)
{
    // The two rules are used in order: the first drops one connection, then the second answers the
    // repeat, which makes two logged requests.
    backend().on("DELETE", "/api/v1/share/x").dropConnection().times(1);
    backend().on("DELETE", "/api/v1/share/x").reply(204);
    auto del = ShareService::makeRequest(u"/share/x"_s, "DELETE");
    ASSERT_TRUE(del);
    EXPECT_EQ(testing::await(ShareService::perform(*del)).response.statusCode, 204);
    EXPECT_EQ(backend().requests("DELETE", u"/api/v1/share/x"_s).size(), 2);

    // Every attempt would be dropped here, so a single logged request proves that the POST was not
    // repeated. A repeated save could act twice.
    backend().on("POST", "/api/v1/share/x/save").dropConnection();
    auto post = ShareService::makeRequest(u"/share/x/save"_s, "POST");
    ASSERT_TRUE(post);
    EXPECT_THROW(testing::await(ShareService::perform(*post)), platform::UrlError);
    EXPECT_EQ(backend().requests("POST", u"/api/v1/share/x/save"_s).size(), 1);
}

TEST_F(ShareServiceTest, StopSharingAsksShowsProgressOverTheRowAndSaysHowItWent)
{
    const std::optional<QString> link = create(uuid);
    ASSERT_TRUE(link);
    // The flow works on the shared service, which reads the record afresh.
    ShareService::shared().saveSentLinks(service.loadSentLinks(alice), alice);
    // The 200 ms delay keeps the delete running long enough to check the progress display and try
    // a second present(). The 50 ms wait further down must stay shorter than this.
    backend().on("DELETE", QRegularExpression(u"^/api/v1/share/"_s)).reply(204).delay(200);
    QWidget row;
    row.resize(300, 60);
    row.show();
    // Gives null when no such dialog exists under the row, so it also serves as the test for
    // whether one is open. It looks the dialog up afresh each time because closed dialogs
    // disappear.
    const auto dialog = [&](const char* name) { return row.findChild<QMessageBox*>(QString::fromLatin1(name)); };
    // Counts share deletes alone, leaving out the POST that created the link.
    const auto deletes = [&] {
        qsizetype count = 0;
        for (const auto& request : backend().requests())
            count += request.method == "DELETE" && request.path.startsWith(u"/api/v1/share/"_s) ? 1 : 0;
        return count;
    };

    // "Cancel" makes no call and shows no outcome; it is the default, so Return is no "Stop Sharing".
    StopSharingFlow::shared().present(&row, uuid);
    ASSERT_TRUE(dialog("stopSharingConfirm"));
    ASSERT_TRUE(dialog("stopSharingConfirm")->defaultButton());
    EXPECT_EQ(dialog("stopSharingConfirm")->defaultButton()->text(), u"Cancel"_s);
    EXPECT_EQ(dialog("stopSharingConfirm")->escapeButton(), static_cast<QAbstractButton*>(dialog("stopSharingConfirm")->defaultButton()));
    EXPECT_EQ(dialog("stopSharingConfirm")->informativeText(),
              u"Links you sent from this device will stop working. Anyone who already saved a copy keeps it."_s);
    dialog("stopSharingConfirm")->reject();
    // The dialog goes away some time after reject(), so the event loop has to run before its
    // absence can be checked.
    ASSERT_TRUE(testing::waitUntil([&] { return !dialog("stopSharingConfirm"); }));
    EXPECT_EQ(deletes(), 0);
    EXPECT_FALSE(dialog("stopSharingOutcome"));

    StopSharingFlow::shared().present(&row, uuid);
    dialog("stopSharingConfirm")->findChild<QAbstractButton*>(u"stopSharingButton"_s)->click();
    EXPECT_TRUE(row.findChild<QWidget*>(u"stopSharingProgress"_s)) << "progress over the row while it runs";
    StopSharingFlow::shared().present(&row, uuid);
    // This wait is expected to time out. Visibility is checked as well, because the answered
    // confirmation may still exist, hidden, under the row.
    EXPECT_FALSE(testing::waitUntil([&] { return dialog("stopSharingConfirm") && dialog("stopSharingConfirm")->isVisible(); },
                                    std::chrono::milliseconds(50)))
        << "no second confirmation while it runs";
    ASSERT_TRUE(testing::waitUntil([&] { return dialog("stopSharingOutcome"); }));
    EXPECT_FALSE(row.findChild<QWidget*>(u"stopSharingProgress"_s));
    EXPECT_EQ(dialog("stopSharingOutcome")->text(), StopSharingFlow::stoppedText());
    // One delete for one link: the second present() did not start another run.
    EXPECT_EQ(deletes(), 1);
    dialog("stopSharingOutcome")->reject();
    ASSERT_TRUE(testing::waitUntil([&] { return !dialog("stopSharingOutcome"); }));

    // No link left on this device: nothing to revoke, and it says sharing stopped.
    StopSharingFlow::shared().present(&row, uuid);
    dialog("stopSharingConfirm")->findChild<QAbstractButton*>(u"stopSharingButton"_s)->click();
    ASSERT_TRUE(testing::waitUntil([&] { return dialog("stopSharingOutcome"); }));
    EXPECT_EQ(dialog("stopSharingOutcome")->text(), StopSharingFlow::stoppedText());
}

} // namespace
} // namespace wyvra
