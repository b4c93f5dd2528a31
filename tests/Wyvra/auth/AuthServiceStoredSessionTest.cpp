/*
 * Checks how AuthService brings back, refuses and stores a session between runs. A test first
 * plants what an earlier run would have left: a token in the keychain, an encoded user record and
 * perhaps an expiry in the defaults. The first auth() then builds the service, which judges that
 * state, so anything planted later comes too late for the restore. Results are read from the
 * service, from the keychain entries, from the shared data behind WyvraDataService and from the
 * calls that the recording seams noted. The last tests cover the token's expiry, the shown name
 * with its initials, and the JSON form of an account.
 */
#include "Wyvra/appgroup/ProfileTexts.h"
#include "Wyvra/auth/StoredUser.h"
#include "Wyvra/core/KeychainService.h"
#include "Wyvra/core/SessionRevocation.h"
#include "shared/SharedKeychain.h"
#include "tests/Wyvra/auth/AuthTestFixture.h"
#include "tests/support/ManualClock.h"

#include <QJsonObject>

using namespace Qt::StringLiterals;

namespace wyvra {
namespace {

using testing::AuthTestFixture;

// Reads both keychain entries that can hold the token directly, so a check doesn't depend on a
// token cached by the code under test.
class AuthStoredSession : public AuthTestFixture {
protected:
    std::optional<QString> sharedToken() { return keychain->text(u"com.orvane.wyvra.shared"_s, u"auth_jwt"_s, u"Q4TLX7MZ2R.com.orvane.wyvra.shared"_s); }
    std::optional<QString> ownToken() { return keychain->text(u"com.orvane.wyvra"_s, u"auth_jwt"_s); }
    // Seconds with a millisecond fraction, from the platform clock, so the value follows a
    // ScopedManualClock.
    double now() const { return platform::Clock::now().toMSecsSinceEpoch() / 1000.0; }
};

TEST_F(AuthStoredSession, RestoresAStoredSessionUnlessItsTokenIsAboutToExpire)
{
    struct Case {
        const char* name;
        std::optional<double> expiresIn; // seconds from now; nothing: no expiry stored
        bool signedIn;
    };
    // 61 and 59 lie on either side of the margin: a token with 59 s left is refused although it
    // hasn't expired yet. A missing expiry and a stored 0 both count as unknown, and the session
    // is restored.
    const Case cases[] = {
        {"61 s ahead", 61, true},
        {"59 s ahead", 59, false},
        {"already past", -10, false},
        {"no expiry stored", std::nullopt, true},
        {"expiry 0", 0, true},
    };
    // With the clock under the test's control, the time the loop takes can't eat into the one
    // second that separates the 61 s case from the margin.
    testing::ScopedManualClock clock;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one fixture, so the service and the recorded calls of the case before
        // have to go. Otherwise the refreshToken call of the first case would still satisfy the
        // check in the later ones.
        AuthService::resetSharedForTesting();
        seams.calls.clear();
        std::optional<double> expiry;
        // With now() at 1000, 61 is stored as 1061 and -10 as 990. Zero is stored as it stands,
        // because now() + 0 would be a real expiry at this very moment.
        if (c.expiresIn)
            expiry = *c.expiresIn == 0 ? 0 : now() + *c.expiresIn;
        // Without an expiry this writes none and removes none, so the "no expiry stored" case
        // passes only if the past expiry of the case before it is gone by now.
        storeEarlierSession(u"token-a"_s, account(), expiry);

        EXPECT_EQ(auth().isAuthenticated(), c.signedIn);
        if (c.signedIn) {
            EXPECT_EQ(auth().user(), account());
            EXPECT_EQ(WyvraDataService::currentUserId(), u"42"_s);
            EXPECT_EQ(sharedToken(), u"token-a"_s);
            EXPECT_TRUE(seams.called(u"PushService.refreshToken"_s));
            EXPECT_FALSE(auth().errorMessage());
        } else {
            EXPECT_EQ(auth().errorMessage(), u"Your session expired. Please sign in again."_s);
            // Record and token go together, so the next start has nothing left to judge.
            EXPECT_FALSE(standardDefaults().data(QString::fromLatin1(AuthService::userKey)));
            EXPECT_FALSE(sharedToken());
            // An expired session keeps the user's documents for the next sign-in.
            EXPECT_FALSE(seams.called(u"DocumentDatabase.deleteCurrentUserDatabase"_s));
        }
    }
}

// No expiry is stored here, so the inactive flag alone ends the session. Unlike an expired token,
// it leaves no message.
TEST_F(AuthStoredSession, AnInactiveAccountIsSignedOutWithoutAMessageAndKeepsItsDocuments)
{
    AuthUser user = account();
    user.active = false;
    storeEarlierSession(u"token-a"_s, user);

    EXPECT_FALSE(auth().isAuthenticated());
    EXPECT_FALSE(auth().errorMessage());
    EXPECT_FALSE(seams.called(u"DocumentDatabase.deleteCurrentUserDatabase"_s)); // this device holds the only copy
    EXPECT_TRUE(seams.called(u"DocumentDatabase.clearPublishedSummaries"_s));
    // Asserted, because the next line reads the first element and would run past the end of an
    // empty list.
    ASSERT_EQ(seams.events.size(), 1);
    // The event names the user from the refused record, though nobody was signed in during this
    // run.
    EXPECT_EQ(seams.events[0].metadata.value(u"userId"_s), u"42"_s);
}

TEST_F(AuthStoredSession, AMissingOrUnreadableRecordLeavesEverythingInPlace)
{
    // The first pass stores no record. The record of the second can't be decoded, since its id is
    // a number and it lacks the active flag. Neither counts as a refused session, so nothing is
    // cleaned up.
    for (const std::optional<QByteArray>& record : {std::optional<QByteArray>(), std::optional<QByteArray>("{\"id\":42}")}) {
        AuthService::resetSharedForTesting();
        WyvraDataService::setAuthToken(u"token-a"_s);
        if (record)
            standardDefaults().setData(QString::fromLatin1(AuthService::userKey), *record);
        restart();

        EXPECT_FALSE(auth().isAuthenticated());
        EXPECT_EQ(sharedToken(), u"token-a"_s);
        // Compares optionals: the first pass expects that there is still no record, the second
        // that the unreadable bytes are unchanged.
        EXPECT_EQ(standardDefaults().data(QString::fromLatin1(AuthService::userKey)), record);
        EXPECT_TRUE(seams.calls.isEmpty()) << seams.calls.join(u", "_s).toStdString();
    }
}

TEST_F(AuthStoredSession, ATokenLeftInTheOwnKeyringByAnOlderVersionIsMovedAndRestored)
{
    KeychainService::write(u"old-token"_s, u"auth_jwt"_s);
    // The record is needed as well as the token: a start without one doesn't look into the keyring
    // at all, as a later test shows.
    standardDefaults().setData(QString::fromLatin1(AuthService::userKey), json::encode(account()));
    restart();

    EXPECT_TRUE(auth().isAuthenticated());
    EXPECT_EQ(sharedToken(), u"old-token"_s);
    EXPECT_FALSE(ownToken());
}

// A locked keyring must not be taken for an empty one. The service notes the lock, keeps the
// stored session and leaves it to retryLockedSessionRestore(), which succeeds once the keyring is
// open and no sign-in is running.
TEST_F(AuthStoredSession, ALockedKeyringAtStartIsRetriedUntilItOpens)
{
    storeEarlierSession(u"token-a"_s, account());
    // Has to come before the first auth(), because the restore runs when the service is built.
    keychain->setLocked(true);
    int restored = 0;
    QObject observer;
    platform::NotificationCenter::shared().observe(QString::fromLatin1(AuthService::storedSessionRestoredNotification), &observer,
                                                   [&](const auto&) { ++restored; });

    EXPECT_FALSE(auth().isAuthenticated());
    EXPECT_TRUE(auth().storedSessionWasLocked());

    auth().retryLockedSessionRestore(); // still locked
    EXPECT_FALSE(auth().isAuthenticated());
    EXPECT_TRUE(auth().storedSessionWasLocked());

    keychain->setLocked(false);
    auth().setIsLoading(true); // a sign-in runs: it decides
    // The keyring is open by now, so only the loading flag holds this retry back.
    auth().retryLockedSessionRestore();
    EXPECT_FALSE(auth().isAuthenticated());
    auth().setIsLoading(false);

    auth().retryLockedSessionRestore();
    EXPECT_TRUE(auth().isAuthenticated());
    EXPECT_FALSE(auth().storedSessionWasLocked());
    // After a successful restore another retry does nothing, so the notification is still counted
    // once.
    auth().retryLockedSessionRestore();
    EXPECT_EQ(restored, 1);
}

// Counterpart of the locked case: an absent session must not set the locked flag.
TEST_F(AuthStoredSession, NothingStoredMeansSignedOutAndNotLocked)
{
    EXPECT_FALSE(auth().isAuthenticated());
    EXPECT_FALSE(auth().storedSessionWasLocked());
    EXPECT_FALSE(auth().user());
}

TEST_F(AuthStoredSession, AStartWithoutAStoredUserLeavesTheKeyringAloneUntilATokenIsStored)
{
    // A token without its user's record (an interrupted sign-in) and an older version's copy.
    keychain->put({u"com.orvane.wyvra.shared"_s, u"auth_jwt"_s, u"Q4TLX7MZ2R.com.orvane.wyvra.shared"_s}, "stray");
    keychain->put({u"com.orvane.wyvra"_s, u"auth_jwt"_s}, "older");
    // Recording starts afresh here, so the check for an empty list covers just the lookups below.
    keychain->clearCalls();
    EXPECT_FALSE(StoredUser::exists());
    EXPECT_FALSE(auth().isAuthenticated());
    EXPECT_FALSE(auth().storedSessionWasLocked());
    EXPECT_EQ(WyvraDataService::authToken(), std::nullopt);
    EXPECT_EQ(KeychainService::authToken(), std::nullopt);
    // A lookup that found nothing would also have given nullopt; the empty list shows that the
    // keyring wasn't asked.
    EXPECT_TRUE(keychain->calls().isEmpty());

    // An own copy written by this process is found again.
    KeychainService::write(u"own"_s, QString::fromLatin1(KeychainService::authTokenKey));
    // No user record has been stored yet, so the write alone lets this lookup through.
    EXPECT_EQ(KeychainService::authToken(), u"own"_s);

    auth().storeSession(u"token-b"_s, account());
    EXPECT_TRUE(StoredUser::exists());
    // The new token has replaced "stray" in the shared entry.
    EXPECT_EQ(WyvraDataService::authToken(), u"token-b"_s);
}

TEST_F(AuthStoredSession, StoringASessionWritesEveryPlaceAndSwitchesTheDocuments)
{
    // The token needs an exp claim, because the stored expiry is taken from the token itself.
    const QString token = tokenExpiringIn(3600);
    auth().storeSession(token, account());

    EXPECT_TRUE(auth().isAuthenticated());
    EXPECT_EQ(sharedToken(), token);
    EXPECT_EQ(WyvraDataService::authToken(), token);
    EXPECT_EQ(json::decode<AuthUser>(*standardDefaults().data(QString::fromLatin1(AuthService::userKey))).value(), account());
    EXPECT_NEAR(standardDefaults().doubleValue(QString::fromLatin1(AuthService::tokenExpKey)), *AuthService::tokenExpiry(token), 0.001);
    EXPECT_EQ(WyvraDataService::currentUserId(), u"42"_s);
    EXPECT_EQ(WyvraDataService::profileEmail(), u"kim@example.com"_s);
    EXPECT_EQ(WyvraDataService::profileName(), u"Kim Lee"_s);
    // The whole list is compared: unlike a restore, storing a session doesn't call
    // PushService.refreshToken.
    EXPECT_EQ(seams.calls, QStringList{u"DocumentDatabase.switchToCurrentUser"_s});

    // A token without an expiry removes the stored one.
    auth().storeSession(makeToken(), account());
    // If the old expiry stayed, the next start would judge the new token by it.
    EXPECT_FALSE(standardDefaults().object(QString::fromLatin1(AuthService::tokenExpKey)).isValid());
}

TEST_F(AuthStoredSession, StoringASessionKeepsWhatTheUserSetAndTheMarkerOfTheSameToken)
{
    // The id of account(), so the name and phone below belong to the user whose session is stored.
    WyvraDataService::setCurrentUserId(u"42"_s);
    WyvraDataService::setProfileName(u"Kimmy"_s);
    WyvraDataService::setProfilePhone(u"+4912345"_s);
    // The 36 bytes of the tag become 48 base64url characters, so the 24 taken as the marker lie
    // wholly in the token's third piece.
    const QString token = makeToken({}, u"abcdefghijklmnopqrstuvwxyz0123456789"_s);
    const QString markerKey = QString::fromLatin1(SessionRevocation::recordKey);

    suite().setString(markerKey, token.right(24));
    auth().storeSession(token, account());
    EXPECT_EQ(suite().string(markerKey), token.right(24)); // verification confirms it
    EXPECT_EQ(WyvraDataService::profileName(), u"Kimmy"_s);
    EXPECT_EQ(WyvraDataService::profilePhone(), u"+4912345"_s); // the account has no phone

    // The last 24 characters of this token differ from the marker, which is therefore removed.
    auth().storeSession(makeToken({}, u"another"_s), account());
    EXPECT_FALSE(suite().string(markerKey));
}

TEST_F(AuthStoredSession, TokenExpiryReadsOnlyANumericExpClaimOfAThreePieceToken)
{
    EXPECT_EQ(AuthService::tokenExpiry(makeToken(QJsonObject{{u"exp"_s, 1700000000}})), 1700000000.0);
    // A fraction is kept, not rounded to whole seconds.
    EXPECT_EQ(AuthService::tokenExpiry(makeToken(QJsonObject{{u"exp"_s, 1.5}})), 1.5);
    const QString valid = makeToken(QJsonObject{{u"exp"_s, 1700000000}});
    const QStringList pieces = valid.split(u'.');
    // In the second entry the two dots leave an empty middle piece, so the payload isn't where it
    // is looked for. The third has the right digits, but as a string.
    const QString noExpiry[] = {
        pieces[0] + u'.' + pieces[1],                 // two pieces
        pieces[0] + u".."_s + pieces[1],                // two pieces and an empty one
        makeToken(QJsonObject{{u"exp"_s, u"1700000000"_s}}),
        makeToken(QJsonObject{{u"sub"_s, u"42"_s}}),
        pieces[0] + u".!!!."_s + pieces[2],             // not base64url
        u"a.b.c.d"_s,
        QString(),
    };
    for (const QString& token : noExpiry)
        EXPECT_FALSE(AuthService::tokenExpiry(token)) << token.toStdString();
}

// The profile name wins over the account's own details, and "Signed in" is what remains when there
// are none. firstName() returns initials, not a name.
TEST_F(AuthStoredSession, DisplayNameAndInitials)
{
    struct Case {
        const char* name;
        std::optional<QString> profileName;
        AuthUser user;
        bool signedIn;
        QString displayName;
        QString initials;
    };
    // The second field is the phone, the third the email and the fourth the display name. Each
    // account fills at most one of them, so a case shows which source was used.
    AuthUser phoneOnly{u"1"_s, u"+4915"_s, std::nullopt, std::nullopt, std::nullopt, true};
    AuthUser spaced{u"1"_s, std::nullopt, std::nullopt, u"  blue   river stone "_s, std::nullopt, true};
    AuthUser single{u"1"_s, std::nullopt, std::nullopt, u"kiwi"_s, std::nullopt, true};
    AuthUser emailOnly{u"1"_s, std::nullopt, u"xena@example.com"_s, std::nullopt, std::nullopt, true};
    AuthUser nothing{u"1"_s, std::nullopt, std::nullopt, std::nullopt, std::nullopt, true};
    // "  blue   river stone " is shown with its spaces but gives "BR": repeated spaces make no
    // empty words, and the third word is left out. An email gives one letter, and the placeholder
    // gives "?" instead of "SI".
    const Case cases[] = {
        {"phone only", std::nullopt, phoneOnly, true, u"+4915"_s, u"+"_s},
        {"extra spaces", std::nullopt, spaced, true, u"  blue   river stone "_s, u"BR"_s},
        {"single word", std::nullopt, single, true, u"kiwi"_s, u"K"_s},
        {"profile name first", u"Ana Maria"_s, single, true, u"Ana Maria"_s, u"AM"_s},
        {"email", std::nullopt, emailOnly, true, u"xena@example.com"_s, u"X"_s},
        {"nothing at all", std::nullopt, nothing, true, u"Signed in"_s, u"?"_s},
        {"signed out", std::nullopt, nothing, false, u"Signed in"_s, u"?"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AuthService::resetSharedForTesting();
        // The id that the accounts above have, so signing in below isn't a change of user.
        WyvraDataService::setCurrentUserId(u"1"_s);
        WyvraDataService::setProfileName(c.profileName);
        if (c.signedIn) {
            signInAs(c.user, u"t"_s);
            WyvraDataService::setProfileName(c.profileName); // storing the session filled it in
        }
        EXPECT_EQ(auth().displayName(), c.displayName);
        EXPECT_EQ(auth().firstName(), c.initials);
    }
}

// A profile name equal to the placeholder text counts as no name. The initial therefore comes from
// the email, where the words "Signed in" would have given "SI".
TEST_F(AuthStoredSession, ThePlaceholderWithAnEmailGivesItsInitial)
{
    AuthUser user{u"1"_s, std::nullopt, u"xavier@example.com"_s, std::nullopt, std::nullopt, true};
    signInAs(user, u"t"_s);
    WyvraDataService::setProfileName(u"Signed in"_s); // reads as the placeholder
    WyvraDataService::setProfileEmail(u""_s);
    EXPECT_EQ(auth().firstName(), u"X"_s);
}

// The id must be a string and active a boolean, and neither may be missing. Unknown members are
// ignored.
TEST_F(AuthStoredSession, AccountRecordsDecodeStrictlyAndEncodeWithoutAbsentFields)
{
    EXPECT_FALSE(json::decode<AuthUser>(R"({"id":"1"})"));
    EXPECT_FALSE(json::decode<AuthUser>(R"({"id":1,"active":true})"));
    EXPECT_FALSE(json::decode<AuthUser>(R"({"id":"1","active":"yes"})"));
    const auto minimal = json::decode<AuthUser>(R"({"id":"1","active":false,"extra":3})");
    ASSERT_TRUE(minimal);
    EXPECT_FALSE(minimal->email);
    // Comparing the bytes also fixes the order of the members, and shows that absent fields are
    // left out instead of written as null.
    EXPECT_EQ(json::encode(*minimal), QByteArray(R"({"id":"1","active":false})"));
}

} // namespace
} // namespace wyvra
