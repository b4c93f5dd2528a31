/*
 * Tests what becomes of a stored session: the check against the backend, rejections, revocation
 * markers and sign-out. Each test starts signed in as one account, scripts the session route, runs
 * refreshSession or signOut, and then looks at the stored token, the two defaults stores, the
 * keychain, the files and the order of calls to other services. Two rules run through the tests.
 * Only a confirmed rejection ends a session, so errors and lost connections change nothing, and an
 * answer that belongs to an older token must not touch a newer session.
 */
#include "Wyvra/core/BackendClient.h"
#include "Wyvra/core/SessionRevocation.h"
#include "Wyvra/documents/DocumentDatabase.h"
#include "Wyvra/sharing/ShareInbox.h"
#include "platform/folders/Folders.h"
#include "shared/SharedKeychain.h"
#include "tests/Wyvra/auth/AuthTestFixture.h"

#include <QDir>
#include <QFile>
#include <QUrlQuery>

using namespace Qt::StringLiterals;

namespace wyvra {
namespace {

using Reason = AuthService::SignOutReason;
using testing::await;
using testing::waitUntil;

class AuthSession : public testing::AuthTestFixture {
protected:
    // The token member is already initialised when this body runs, so it can be used to sign in.
    // The logout route is there because most sign-outs send a request in the background.
    AuthSession()
    {
        backend.on("POST", "/api/v1/auth/logout").reply(200, "{}");
        signInAs(account(), token);
    }

    // A key counts as present when any valid value is stored, whatever its type, so an empty
    // string left behind would still be noticed.
    bool hasKey(platform::Defaults& store, const char* key) { return store.object(QString::fromLatin1(key)).isValid(); }
    qsizetype meRequests() const { return backend.requests("GET", QString::fromLatin1(mePath)).size(); }

    const QString token = makeToken({}, u"session-one-abcdefghijklmnopqrstuvwxyz"_s);
};

TEST_F(AuthSession, TheCheckSendsTheTokenTheDeviceAndNoCacheAndStoresTheAnswer)
{
    const QString renewed = makeToken({}, u"session-two"_s);
    AuthUser changed = account();
    changed.displayName = u"Kim L."_s;
    backend.on("GET", mePath).reply(200, sessionBody(renewed, changed));

    await(auth().refreshSession());

    ASSERT_EQ(meRequests(), 1);
    const auto request = backend.lastRequest();
    EXPECT_EQ(request.header("Authorization"), "Bearer " + token.toUtf8());
    EXPECT_EQ(request.header("Cache-Control"), "no-cache");
    QStringList names;
    for (const auto& [name, value] : request.urlQuery().queryItems())
        names << name;
    // Lists are compared in order, so this fixes the sequence of the query items as well as their
    // names.
    EXPECT_EQ(names, (QStringList{u"_t"_s, u"upgradeSession"_s, u"deviceName"_s, u"platform"_s, u"appVersion"_s}));
    EXPECT_EQ(request.queryItem(u"upgradeSession"_s), u"1"_s);
    EXPECT_EQ(request.queryItem(u"platform"_s), u"mac"_s);

    EXPECT_EQ(WyvraDataService::authToken(), renewed);
    EXPECT_EQ(auth().user(), changed);
    EXPECT_TRUE(seams.called(u"PushService.refreshToken"_s)); // bound to the new session
}

TEST_F(AuthSession, TheSameTokenBackIsStoredWithoutRefreshingThePushRegistration)
{
    // The counterpart of the test above: the push registration is tied to the token, so an
    // unchanged token gives no cause to refresh it.
    backend.on("GET", mePath).reply(200, sessionBody(token, account()));
    await(auth().refreshSession());
    EXPECT_TRUE(auth().isAuthenticated());
    EXPECT_FALSE(seams.called(u"PushService.refreshToken"_s));
}

TEST_F(AuthSession, ARejectionIsAskedOnceMoreBeforeItSignsOut)
{
    // The first route answers once and the second takes over. A single 401 is therefore not enough
    // to sign out when the repeat is accepted.
    backend.on("GET", mePath).reply(401, R"({"code":"token_expired"})").times(1);
    backend.on("GET", mePath).reply(200, sessionBody(token, account()));

    await(auth().refreshSession());

    EXPECT_EQ(meRequests(), 2);
    EXPECT_TRUE(auth().isAuthenticated());
}

TEST_F(AuthSession, ARepeatWithoutAnswerJudgesTheFirstRejection)
{
    // The repeat gets no answer, so it cannot overrule the first rejection, which then decides.
    // The code account_deactivated maps to the user reason, and that reason shows no text.
    backend.on("GET", mePath).reply(403, R"({"code":"account_deactivated"})").times(1);
    backend.on("GET", mePath).dropConnection();

    await(auth().refreshSession());

    EXPECT_FALSE(auth().isAuthenticated());
    EXPECT_FALSE(auth().errorMessage()); // reason user
    EXPECT_TRUE(seams.called(u"DocumentDatabase.clearPublishedSummaries"_s));
}

TEST_F(AuthSession, OtherFailuresChangeNothing)
{
    // The body claims a revoked session on purpose: with a status other than 401 or 403 it must be
    // ignored, and no repeat is sent.
    for (int status : {500, 429, 404}) {
        backend.clearRoutes();
        backend.clearRequests();
        backend.on("GET", mePath).reply(status, R"({"code":"session_revoked"})");
        await(auth().refreshSession());
        EXPECT_EQ(meRequests(), 1) << status; // no repeat
        EXPECT_TRUE(auth().isAuthenticated()) << status;
    }

    backend.clearRoutes();
    // A 200 that does not decode is no rejection either, so the old token stays as it was.
    backend.on("GET", mePath).reply(200, "not json");
    await(auth().refreshSession());
    EXPECT_TRUE(auth().isAuthenticated());
    EXPECT_EQ(WyvraDataService::authToken(), token);
}

TEST_F(AuthSession, NoAnswerAtAllChangesNothing)
{
    backend.on("GET", mePath).dropConnection();
    await(auth().refreshSession());
    EXPECT_TRUE(auth().isAuthenticated());
}

TEST_F(AuthSession, RejectionReasons)
{
    struct Case {
        int status;
        const char* body;
        Reason reason;
    };
    // A code that is a string decides first and the message is then ignored: token_expired stays
    // expired even beside "Account not found". session_revoked counts as revoked only with 401.
    // With no usable code, as in {} or a numeric 7, a 403 gives the user reason, while a 401 does
    // so only if its message contains "account not found" in any letter case. Whatever remains is
    // expired.
    const Case cases[] = {
        {401, R"({"code":"session_revoked"})", Reason::revoked},
        {403, R"({"code":"session_revoked"})", Reason::expired},
        {403, R"({"code":"account_deactivated"})", Reason::user},
        {401, R"({"code":"account_not_found"})", Reason::user},
        {403, R"({"code":"something_else"})", Reason::expired},
        {401, R"({"code":"token_expired","message":"Account not found"})", Reason::expired},
        {403, R"({})", Reason::user},
        {403, R"({"code":7})", Reason::user},
        {401, R"({"message":"The ACCOUNT NOT FOUND here"})", Reason::user},
        {401, R"({"message":"Token expired"})", Reason::expired},
        {401, R"({})", Reason::expired},
        {401, "<html>", Reason::expired},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AuthService::rejectionReason(c.status, c.body), c.reason) << c.status << " " << c.body;
}

TEST_F(AuthSession, ARevokedSessionKeepsTheUsersDocumentsAndSendsNoLogout)
{
    backend.on("GET", mePath).reply(401, R"({"code":"session_revoked"})");

    await(auth().refreshSession());

    EXPECT_FALSE(auth().isAuthenticated());
    EXPECT_EQ(auth().errorMessage(), u"You were signed out from another device."_s);
    // The old token is handed over explicitly, because the stored one is removed by the sign-out.
    EXPECT_TRUE(seams.called(u"PushService.unregister:"_s + token));
    EXPECT_TRUE(seams.called(u"DocumentDatabase.clearPublishedSummaries"_s));
    EXPECT_FALSE(seams.called(u"DocumentDatabase.deleteCurrentUserDatabase"_s));
    // Work that was posted for later has to run first; until then an empty list of logout requests
    // would prove nothing.
    ASSERT_TRUE(deliverPosted());
    EXPECT_TRUE(backend.requests("POST", u"/api/v1/auth/logout"_s).isEmpty());
    ASSERT_EQ(seams.events.size(), 1);
    EXPECT_EQ(seams.events[0].metadata.value(u"reason"_s), u"session_revoked"_s);
}

TEST_F(AuthSession, AStoredMarkerIsConfirmedFirst)
{
    const QString markerKey = QString::fromLatin1(SessionRevocation::recordKey);

    // The backend still takes the token: the marker was stale, and the check goes on.
    suite().setString(markerKey, token.right(24));
    backend.on("GET", mePath).reply(200, sessionBody(token, account()));
    await(auth().refreshSession());
    EXPECT_FALSE(suite().string(markerKey));
    // Two requests: one to confirm the marker, and one for the regular check that follows once the
    // marker has proved stale.
    EXPECT_EQ(meRequests(), 2);
    EXPECT_TRUE(auth().isAuthenticated());

    // Confirmed: signed out, and the check stops there.
    backend.clearRoutes();
    backend.clearRequests();
    suite().setString(markerKey, token.right(24));
    backend.on("GET", mePath).reply(401, R"({"code":"session_revoked"})");
    await(auth().refreshSession());
    EXPECT_FALSE(auth().isAuthenticated());
    EXPECT_EQ(auth().errorMessage(), u"You were signed out from another device."_s);
    EXPECT_EQ(meRequests(), 1);
}

TEST_F(AuthSession, ARevokedAnswerToAnyRequestIsConfirmedAndSignsOut)
{
    backend.on("GET", "/api/v1/notes").reply(401, R"({"code":"session_revoked"})");
    backend.on("GET", mePath).reply(401, R"({"code":"session_revoked"})");

    // The notes answer alone does not sign out. It makes the service ask the session route about
    // the same token, and that answer decides.
    platform::UrlRequest request(backend.url("/api/v1/notes"));
    request.setHeader("Authorization", "Bearer " + token.toUtf8());
    await(BackendClient::send(request));

    // The confirmation runs after send has already returned, so the test has to wait for the
    // sign-out instead of checking at once.
    ASSERT_TRUE(waitUntil([&] { return !auth().isAuthenticated(); }));
    EXPECT_EQ(auth().errorMessage(), u"You were signed out from another device."_s);
    EXPECT_EQ(meRequests(), 1);
}

TEST_F(AuthSession, AnAnswerForAnOlderSessionTouchesNothingNewer)
{
    // Success arriving after a sign-out.
    backend.on("GET", mePath).reply(200, sessionBody(token, account())).delay(300);
    auto check = auth().refreshSession();
    ASSERT_TRUE(backend.waitForRequests(1));
    auth().signOut(Reason::user);
    await(std::move(check));
    EXPECT_FALSE(auth().isAuthenticated());
    EXPECT_FALSE(WyvraDataService::authToken());

    // A rejection of the old token arriving after another account signed in.
    backend.clearRoutes();
    // The recorded requests must go as well, or the next wait for one request would be met at once
    // by an old one.
    backend.clearRequests();
    backend.on("POST", "/api/v1/auth/logout").reply(200, "{}");
    signInAs(account(), token);
    backend.on("GET", mePath).reply(401, R"({"code":"session_revoked"})").delay(300);
    auto stale = auth().refreshSession();
    ASSERT_TRUE(backend.waitForRequests(1));
    const QString newer = makeToken({}, u"newer-session"_s);
    // Replaces the session directly, without a sign-out, while the old token's rejection is still
    // under way.
    auth().storeSession(newer, account(u"77"_s));
    await(std::move(stale));
    EXPECT_TRUE(auth().isAuthenticated());
    EXPECT_EQ(WyvraDataService::authToken(), newer);
    EXPECT_EQ(auth().user()->id, u"77"_s);
}

TEST_F(AuthSession, AConfirmationForAnOlderTokenTouchesNothingNewer)
{
    const QString markerKey = QString::fromLatin1(SessionRevocation::recordKey);
    const QString newer = makeToken({}, u"newer-session-abcdefghijklmnopqrstuvwxyz"_s);
    struct Case {
        const char* name;
        int status;
        QByteArray body;
        bool markerKept; // a revoked answer records its own token, which is no newer one's concern
    };
    // Revoked: the newer session is not signed out. Still taken: the newer session's marker stays.
    const Case cases[] = {
        {"revoked", 401, R"({"code":"session_revoked"})", false},
        {"still taken", 200, sessionBody(token, account()), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        backend.clearRoutes();
        backend.clearRequests();
        backend.on("POST", "/api/v1/auth/logout").reply(200, "{}");
        signInAs(account(), token);
        // The marker for the old token makes the check begin with a confirmation, and it is this
        // confirmation that the delay holds back.
        suite().setString(markerKey, token.right(24));
        backend.on("GET", mePath).reply(c.status, c.body).delay(300);

        auto check = auth().refreshSession();
        ASSERT_TRUE(backend.waitForRequests(1));
        auth().storeSession(newer, account(u"77"_s));
        // Now the session and the marker both belong to the newer token, so the late answer meets
        // a state it knows nothing about.
        suite().setString(markerKey, newer.right(24));
        await(std::move(check));

        EXPECT_TRUE(auth().isAuthenticated());
        EXPECT_EQ(WyvraDataService::authToken(), newer);
        // A revoked answer writes the old token's marker over the newer one, so nothing is
        // recorded for the newer token. An accepted answer would normally remove the marker, but
        // must leave one that is not its own.
        EXPECT_EQ(SessionRevocation::isRecordedFor(newer), c.markerKept);
        // The check ends after the confirmation, because the session it was started for is no
        // longer the current one.
        EXPECT_EQ(meRequests(), 1);
    }
}

TEST_F(AuthSession, WithoutATokenNothingIsSent)
{
    // With the token gone the check must return before sending; a request without a token would
    // only earn a rejection.
    auth().signOut(Reason::user);
    backend.clearRequests();
    await(auth().refreshSession());
    EXPECT_EQ(meRequests(), 0);
}

TEST_F(AuthSession, SigningOutWipesTheSessionAndTheUsersData)
{
    const QString markerKey = QString::fromLatin1(SessionRevocation::recordKey);
    // Leftovers are planted in each place a sign-out has to empty: both defaults stores, the
    // dictionary files and the share inbox.
    suite().setString(markerKey, u"x"_s);
    suite().setString(u"wyvra_auth_jwt"_s, u"legacy"_s);
    standardDefaults().setString(QString::fromLatin1(AuthService::onboardingStepKey), u"done"_s);
    createFile(u"wyvra_user_dictionary_u42.json"_s);
    createFile(u"wyvra_user_dictionary_anon.json"_s);
    createFile(u"ShareInbox/item.json"_s);

    auth().signOut(Reason::user);

    EXPECT_FALSE(auth().isAuthenticated());
    EXPECT_FALSE(auth().user());
    EXPECT_FALSE(auth().errorMessage());
    for (const char* key : {AuthService::userKey, AuthService::tokenExpKey, AuthService::onboardingStepKey})
        EXPECT_FALSE(hasKey(standardDefaults(), key)) << key;
    for (const char* key : {SessionRevocation::recordKey, "wyvra_auth_jwt", "wyvra_current_user_id"})
        EXPECT_FALSE(hasKey(suite(), key)) << key;
    EXPECT_FALSE(SharedKeychain::read(u"auth_jwt"_s).isValue());
    EXPECT_FALSE(WyvraDataService::authToken());
    EXPECT_FALSE(fileExists(u"wyvra_user_dictionary_u42.json"_s));
    // Only the signed-in user's dictionary is removed. The anonymous one belongs to no account and
    // stays.
    EXPECT_TRUE(fileExists(u"wyvra_user_dictionary_anon.json"_s));
    EXPECT_FALSE(fileExists(u"ShareInbox"_s));

    // The complete sequence is compared, so a new, missing or moved step fails. The token and the
    // user id appear in the entries although the session is wiped by the end, so signOut has to
    // read both before clearing them.
    const QStringList expected{
        u"PasskeyService.reset"_s,
        u"PushService.unregister:"_s + token,
        u"ChatSessionsService.clearCache"_s,
        u"ImageStudioStore.removeLocalData"_s,
        u"ImageStudioStore.reset"_s,
        u"DocumentDatabase.clearPublishedSummaries"_s,
        u"AIMemoryStore.forgetScopes:42"_s,
        u"LocalAIUsageTracker.reset"_s,
        u"DocumentDatabase.reopenForCurrentScope"_s,
        u"ActivityTracker.track:auth_signout"_s,
        u"ActivityTracker.flush"_s,
    };
    EXPECT_EQ(seams.calls, expected);
    ASSERT_EQ(seams.events.size(), 1);
    // A sign-out by the user adds no reason to the event, unlike the revoked and expired cases,
    // which do.
    EXPECT_EQ(seams.events[0].metadata, (QVariantMap{{u"userId"_s, u"42"_s}}));
    EXPECT_FALSE(seams.events[0].subtype);

    // The logout request leaves in the background. It still carries the old token, although the
    // stored one has been cleared by now.
    ASSERT_TRUE(backend.waitForRequests(1));
    EXPECT_EQ(backend.lastRequest().path, u"/api/v1/auth/logout"_s);
    EXPECT_EQ(backend.lastRequest().header("Authorization"), "Bearer " + token.toUtf8());
}

TEST_F(AuthSession, AnExpiredSessionKeepsTheWordDictionaryAndPreferences)
{
    createFile(u"wyvra_user_dictionary_u42.json"_s);
    // Expiry keeps the learned words because the same person is expected back. Unlike a revoked
    // session, it still sends the logout.
    auth().signOut(Reason::expired);
    EXPECT_EQ(auth().errorMessage(), u"Your session expired. Please sign in again."_s);
    EXPECT_TRUE(fileExists(u"wyvra_user_dictionary_u42.json"_s));
    ASSERT_EQ(seams.events.size(), 1);
    EXPECT_EQ(seams.events[0].metadata.value(u"reason"_s), u"session_expired"_s);
    ASSERT_TRUE(backend.waitForRequests(1)); // the logout goes out
}

TEST_F(AuthSession, ResetForCurrentUserKeepsOtherAccountsLibrariesWhileTheServerHoldsNone)
{
    const QString folder = platform::Folders::applicationSupport().value() + u"/Wyvra"_s;
    ASSERT_TRUE(QDir().mkpath(folder));
    // The mix covers the current account's library, another account's library with its two SQLite
    // side files, the anonymous library, and two names that are no library at all.
    const QStringList names{u"wyvra_u42.sqlite"_s, u"wyvra_u7.sqlite"_s, u"wyvra_u7.sqlite-wal"_s, u"wyvra_u7.sqlite-shm"_s,
                            u"wyvra_anon.sqlite"_s, u"notes.txt"_s, u"wyvra_u7.txt"_s};
    for (const QString& name : names) {
        QFile file(folder + u'/' + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }

    AuthService::resetForCurrentUser(u"42"_s);

    // Both lists are sorted before comparing, since the folder listing and the list above need not
    // share an order and QStringList equality depends on it.
    QStringList left = QDir(folder).entryList(QDir::Files);
    left.sort();
    QStringList all = names;
    all.sort();
    EXPECT_EQ(left, all);
}

// The real store, in this test's folders: a sign-out must not lose the only copy of the library.
TEST_F(AuthSession, SigningOutKeepsTheLibraryForTheSameUsersNextSignInOnly)
{
    DocumentDatabase library;
    // Puts the earlier database back when the test ends, also when an ASSERT returns early. It is
    // declared after the library and so destroyed before it, which means the installed pointer
    // does not outlive the object it points to.
    struct Installed {
        DocumentDatabase* before;
        ~Installed() { DocumentDatabase::install(before); }
    } installed{DocumentDatabase::install(&library)};
    // The fixture signed in before this library was installed, so the library has to be moved to
    // the account by hand before anything is saved.
    library.switchToCurrentUser();
    DocumentEntry entry;
    entry.id = QUuid::createUuid();
    entry.title = u"Letter"_s;
    entry.content = u"Dear Sam"_s;
    entry.contentRTF = u"{\\rtf1 Dear Sam}"_s;
    entry.createdAt = entry.updatedAt = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
    ASSERT_TRUE(library.save(entry));

    // Repeats the two steps of a sign-in that matter to the library: the reset for the arriving
    // user, then the new session. The reset is where another account's files could be lost.
    const auto signInAgain = [this](const AuthUser& user, const QString& sessionToken) {
        AuthService::resetForCurrentUser(user.id);
        auth().storeSession(sessionToken, user);
    };
    auth().signOut(Reason::user);
    EXPECT_TRUE(library.allDocuments().isEmpty()); // signed out: the anonymous library

    signInAgain(account(u"7"_s), makeToken({}, u"other"_s));
    // Account 7 must not see the letter saved by 42. Its own sign-in and sign-out in between must
    // not remove it either, as the last part shows.
    EXPECT_FALSE(library.document(entry.id));
    auth().signOut(Reason::user);

    signInAgain(account(), token);
    // Back as account 42, the same entry is found by its id, and both the plain text and the RTF
    // have survived two sign-outs.
    const std::optional<DocumentEntry> back = library.document(entry.id);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->content, u"Dear Sam"_s);
    EXPECT_EQ(back->contentRTF, entry.contentRTF);
}

} // namespace
} // namespace wyvra
