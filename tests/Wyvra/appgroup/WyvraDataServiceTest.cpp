#include "Wyvra/appgroup/WyvraDataService.h"

#include "platform/log/Log.h"
#include "shared/SharedKeychain.h"
#include "tests/support/AppGroupFixture.h"

#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace wyvra {
using testing::FakeKeychain;
namespace Status = platform::KeychainStatus;

namespace {

const QString tokenAccount = u"auth_jwt"_s;
// Suite key an older token may still sit under. It must match the key the service looks for, or
// the checks that this key is absent would pass without proving anything.
const QString legacyTokenKey = u"wyvra_auth_jwt"_s;

// Names an item by the same service and access group that sharedSecret reads, so a planted item
// and a later check meet at one keychain entry.
platform::KeychainItemQuery sharedItem(const QString& account)
{
    return {QString::fromLatin1(SharedKeychain::service), account, QString::fromLatin1(SharedKeychain::accessGroup), true};
}

class WyvraDataServiceTest : public testing::AppGroupFixture {
protected:
    // Reads the fake keychain without going through the service, so a test can tell a stored value
    // from one that is merely cached.
    std::optional<QString> sharedSecret(const QString& account)
    {
        return keychain->text(QString::fromLatin1(SharedKeychain::service), account,
                              QString::fromLatin1(SharedKeychain::accessGroup));
    }
    log::Capture logs;
};

// --- user scope ----------------------------------------------------------------------------------

TEST_F(WyvraDataServiceTest, UserScopeFollowsTheStoredId)
{
    struct Case {
        std::optional<QString> stored;
        QString scope;
    };
    // Surrounding white space is trimmed before the id is judged, so " 42\n" becomes "42" and then
    // scope "u42". An id with a slash, dot, inner space or non-ASCII letter is refused as a whole,
    // not cleaned up: "a b" gives "anon", not "uab". The "é" row would fail if the check accepted
    // Unicode letters.
    const std::vector<Case> cases = {
        {std::nullopt, u"anon"_s},
        {u""_s, u"anon"_s},
        {u"   "_s, u"anon"_s},
        {u" 42\n"_s, u"u42"_s},
        {u"a-B_9"_s, u"ua-B_9"_s},
        {u"../etc"_s, u"anon"_s},
        {u"a/b"_s, u"anon"_s},
        {u"a b"_s, u"anon"_s},
        {u"x.y"_s, u"anon"_s},
        {u"é"_s, u"anon"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored.value_or(u"<unset>"_s).toStdString());
        // An unset id has to be removed explicitly, because the suite keeps its value from one row
        // to the next.
        if (c.stored)
            suite().setString(u"wyvra_current_user_id"_s, *c.stored);
        else
            suite().remove(u"wyvra_current_user_id"_s);
        EXPECT_EQ(WyvraDataService::userScope(), c.scope);
    }
}

TEST_F(WyvraDataServiceTest, AnUnsafeUserIdIsLoggedOnceWithoutTheIdItself)
{
    suite().setString(u"wyvra_current_user_id"_s, u"../../secret"_s);
    EXPECT_EQ(WyvraDataService::currentUserId(), std::nullopt);
    EXPECT_EQ(WyvraDataService::userScope(), u"anon"_s);
    // Both calls above met the same bad id, so a single line shows the warning is not repeated for
    // each read.
    EXPECT_EQ(logs.lines().size(), 1);
    // value(0) yields an empty string when nothing was logged, so this check means something only
    // together with the size check before it.
    EXPECT_FALSE(logs.lines().value(0).contains(u"secret"_s));
}

TEST_F(WyvraDataServiceTest, PerUserKeysFollowTheSignedInUserWithoutRestart)
{
    WyvraDataService::setCurrentUserId(u"42"_s);
    // The key is the base name, an underscore and the current scope: "wyvra_profile_name" plus "_"
    // plus "u42". The scope is worked out at the call, so callers must not hold on to a built key
    // across a change of user.
    EXPECT_EQ(WyvraDataService::perUserKey(u"wyvra_profile_name"_s), u"wyvra_profile_name_u42"_s);
    WyvraDataService::setCurrentUserId(u"7"_s);
    EXPECT_EQ(WyvraDataService::perUserKey(u"wyvra_profile_name"_s), u"wyvra_profile_name_u7"_s);
    WyvraDataService::setCurrentUserId(std::nullopt);
    // Signing out removes the id instead of storing an empty one; an invalid variant means the key
    // is absent.
    EXPECT_FALSE(suite().object(u"wyvra_current_user_id"_s).isValid());
    EXPECT_EQ(WyvraDataService::perUserKey(u"wyvra_profile_name"_s), u"wyvra_profile_name_anon"_s);
}

TEST_F(WyvraDataServiceTest, WithoutSuiteEverythingReadsUnsetAndWritesNothing)
{
    // From here on the service finds no suite, while suite() in the test still reaches the store.
    // That is how the last check can show that setBool left nothing behind.
    withoutSuite();
    WyvraDataService::setCurrentUserId(u"42"_s);
    WyvraDataService::setBool(true, u"wyvra_flag"_s);
    EXPECT_EQ(WyvraDataService::sharedDefaults(), nullptr);
    EXPECT_EQ(WyvraDataService::currentUserId(), std::nullopt);
    EXPECT_EQ(WyvraDataService::userScope(), u"anon"_s);
    EXPECT_FALSE(WyvraDataService::boolValue(u"wyvra_flag"_s));
    EXPECT_FALSE(suite().object(u"wyvra_flag"_s).isValid());
}

TEST_F(WyvraDataServiceTest, BoolsReadFalseWhenUnsetAndSetBoolRecordsTheFlag)
{
    EXPECT_FALSE(WyvraDataService::boolValue(u"wyvra_flag"_s));
    WyvraDataService::setBool(true, u"wyvra_flag"_s);
    EXPECT_TRUE(WyvraDataService::boolValue(u"wyvra_flag"_s));
    // setBool updates the remembered flag as well as the suite. cachedFlag reports the remembered
    // one, while boolValue goes back to the suite.
    EXPECT_EQ(WyvraDataService::cachedFlag(u"wyvra_flag"_s), true);
    // The application reads the suite, not the cache: another program's change is seen.
    suite().setBool(u"wyvra_flag"_s, false);
    EXPECT_FALSE(WyvraDataService::boolValue(u"wyvra_flag"_s));
}

// --- secrets -------------------------------------------------------------------------------------

TEST_F(WyvraDataServiceTest, ReadSecretPrefersTheKeychainAndDropsTheLegacyCopy)
{
    // The two copies hold different texts, so the result reveals which one was read.
    keychain->put(sharedItem(u"s"_s), "from-keychain");
    suite().setString(u"legacy"_s, u"from-suite"_s);

    EXPECT_EQ(WyvraDataService::readSecret(u"s"_s, u"legacy"_s), u"from-keychain"_s);
    EXPECT_FALSE(suite().object(u"legacy"_s).isValid());
}

TEST_F(WyvraDataServiceTest, ReadSecretMovesALegacyCopyIntoTheKeychain)
{
    suite().setString(u"legacy"_s, u"old-secret"_s);

    EXPECT_EQ(WyvraDataService::readSecret(u"s"_s, u"legacy"_s), u"old-secret"_s);
    // Checked in the keychain itself, since the returned value alone could have come straight from
    // the suite.
    EXPECT_EQ(sharedSecret(u"s"_s), u"old-secret"_s);
    EXPECT_FALSE(suite().object(u"legacy"_s).isValid());
}

TEST_F(WyvraDataServiceTest, ReadSecretKeepsTheLegacyCopyWhenTheKeychainCannotTakeIt)
{
    suite().setString(u"legacy"_s, u"old-secret"_s);
    // Makes the keychain refuse the next store. The suite then holds the last copy of the secret,
    // so deleting it as in the successful move would lose it.
    keychain->answer({FakeKeychain::Operation::store, -25299});

    EXPECT_EQ(WyvraDataService::readSecret(u"s"_s, u"legacy"_s), u"old-secret"_s);
    EXPECT_EQ(suite().string(u"legacy"_s), u"old-secret"_s);
}

TEST_F(WyvraDataServiceTest, ReadSecretWhileLockedGivesNothingAndKeepsTheLegacyCopy)
{
    suite().setString(u"legacy"_s, u"old-secret"_s);
    keychain->setLocked(true);

    // A locked keychain is treated differently from a refused store: here the caller gets nothing
    // even though the legacy copy could be read, and the move has to wait for a later read.
    EXPECT_EQ(WyvraDataService::readSecret(u"s"_s, u"legacy"_s), std::nullopt);
    EXPECT_EQ(suite().string(u"legacy"_s), u"old-secret"_s);
}

TEST_F(WyvraDataServiceTest, StoreSecretNeverWritesTheSuite)
{
    suite().setString(u"legacy"_s, u"old"_s);
    // A successful store also clears the old suite copy; otherwise a later read could find an
    // outdated secret there.
    WyvraDataService::storeSecret(u"new"_s, u"s"_s, u"legacy"_s);
    EXPECT_EQ(sharedSecret(u"s"_s), u"new"_s);
    EXPECT_FALSE(suite().object(u"legacy"_s).isValid());

    // With the second store refused, "newer" ends up in neither place. The keychain keeps "new",
    // and the suite is not used as a fallback.
    keychain->answer({FakeKeychain::Operation::store, -25299});
    WyvraDataService::storeSecret(u"newer"_s, u"s"_s, u"legacy"_s);
    EXPECT_EQ(sharedSecret(u"s"_s), u"new"_s);
    EXPECT_FALSE(suite().object(u"legacy"_s).isValid());
}

TEST_F(WyvraDataServiceTest, StoringNothingOrAnEmptySecretDeletesBothCopies)
{
    // An absent secret and an empty one must behave alike. Both copies are planted again on each
    // pass because the pass before deleted them.
    for (const std::optional<QString>& empty : {std::optional<QString>(), std::optional<QString>(u""_s)}) {
        keychain->put(sharedItem(u"s"_s), "secret");
        suite().setString(u"legacy"_s, u"old"_s);
        WyvraDataService::storeSecret(empty, u"s"_s, u"legacy"_s);
        EXPECT_EQ(sharedSecret(u"s"_s), std::nullopt);
        EXPECT_FALSE(suite().object(u"legacy"_s).isValid());
    }
}

// --- token ---------------------------------------------------------------------------------------

TEST_F(WyvraDataServiceTest, TokenIsReadOnceThenServedFromTheCache)
{
    keychain->put(sharedItem(tokenAccount), "jwt-1");
    EXPECT_EQ(WyvraDataService::authToken(), u"jwt-1"_s);
    // Forgets the calls made by the first read, so the empty list below speaks for the second read
    // alone.
    keychain->clearCalls();
    EXPECT_EQ(WyvraDataService::authToken(), u"jwt-1"_s);
    EXPECT_TRUE(keychain->calls().isEmpty());
}

TEST_F(WyvraDataServiceTest, NoTokenIsCachedUntilATokenIsWritten)
{
    EXPECT_EQ(WyvraDataService::authToken(), std::nullopt);
    keychain->put(sharedItem(tokenAccount), "written-elsewhere");
    keychain->clearCalls();
    // The absence itself is cached: an item put into the keychain behind the service's back goes
    // unseen, and the keychain is not even asked.
    EXPECT_EQ(WyvraDataService::authToken(), std::nullopt);
    EXPECT_TRUE(keychain->calls().isEmpty());

    // Writing through the service replaces the cached absence and stores the token in the keychain
    // too.
    WyvraDataService::setAuthToken(u"jwt-2"_s);
    EXPECT_EQ(WyvraDataService::authToken(), u"jwt-2"_s);
    EXPECT_EQ(sharedSecret(tokenAccount), u"jwt-2"_s);
}

TEST_F(WyvraDataServiceTest, ALockedKeyringLeavesTheTokenUnloadedUntilUnlocked)
{
    keychain->put(sharedItem(tokenAccount), "jwt-1");
    keychain->setLocked(true);
    EXPECT_TRUE(WyvraDataService::authTokenIsLocked());
    // Being locked must not be cached as "no token". If it were, the last read in this test would
    // still give nothing after the unlock.
    EXPECT_EQ(WyvraDataService::authToken(), std::nullopt);

    keychain->setLocked(false);
    EXPECT_FALSE(WyvraDataService::authTokenIsLocked());
    EXPECT_EQ(WyvraDataService::authToken(), u"jwt-1"_s);
}

TEST_F(WyvraDataServiceTest, ATokenTheKeychainRefusedStaysInTheCacheForTheProcess)
{
    keychain->answer({FakeKeychain::Operation::store, -25299});
    WyvraDataService::setAuthToken(u"jwt-3"_s);

    // The token is served from memory although the keychain refused it, so the signed-in session
    // goes on until the process ends.
    EXPECT_EQ(WyvraDataService::authToken(), u"jwt-3"_s);
    EXPECT_EQ(sharedSecret(tokenAccount), std::nullopt);
    EXPECT_FALSE(suite().object(legacyTokenKey).isValid());
    // Drops what the service remembers and leaves the stores alone. As the token reached neither
    // the keychain nor the suite, nothing can be loaded again.
    restart();
    EXPECT_EQ(WyvraDataService::authToken(), std::nullopt);
}

TEST_F(WyvraDataServiceTest, ALegacyTokenIsMovedOnFirstRead)
{
    suite().setString(legacyTokenKey, u"legacy-jwt"_s);
    // The first token read goes through the same move as readSecret: into the keychain, then out
    // of the suite.
    EXPECT_EQ(WyvraDataService::authToken(), u"legacy-jwt"_s);
    EXPECT_EQ(sharedSecret(tokenAccount), u"legacy-jwt"_s);
    EXPECT_FALSE(suite().object(legacyTokenKey).isValid());
}

// --- device id -----------------------------------------------------------------------------------

TEST_F(WyvraDataServiceTest, DeviceIdIsMadeOnceAndSurvivesRestarts)
{
    const QString id = WyvraDataService::deviceId();
    // Upper-case hex in groups of 8-4-4-4-12 without braces. QUuid's default text is lower case
    // with braces and would not match.
    EXPECT_TRUE(QRegularExpression(u"^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"_s).match(id).hasMatch()) << id.toStdString();
    EXPECT_EQ(suite().string(u"wyvra_device_id"_s), id);
    EXPECT_EQ(WyvraDataService::deviceId(), id);
    // The call before this could have been answered from memory; after a restart the id has to
    // come from storage.
    restart();
    EXPECT_EQ(WyvraDataService::deviceId(), id);
}

TEST_F(WyvraDataServiceTest, DeviceIdFoundOnlyInStandardDefaultsIsCopiedIntoTheSuite)
{
    // "OLD-ID" does not have the shape of a generated id, so this also shows that a stored id is
    // taken over as it is and not replaced.
    standardDefaults().setString(u"wyvra_device_id"_s, u"OLD-ID"_s);
    EXPECT_EQ(WyvraDataService::deviceId(), u"OLD-ID"_s);
    EXPECT_EQ(suite().string(u"wyvra_device_id"_s), u"OLD-ID"_s);
}

TEST_F(WyvraDataServiceTest, DeviceIdWithoutSuiteLivesInStandardDefaults)
{
    withoutSuite();
    // With no suite to write to, the new id goes to the standard defaults, and the call after the
    // restart finds it there again.
    const QString id = WyvraDataService::deviceId();
    EXPECT_EQ(standardDefaults().string(u"wyvra_device_id"_s), id);
    restart();
    EXPECT_EQ(WyvraDataService::deviceId(), id);
}

// --- sign-out wipe -------------------------------------------------------------------------------

class WipeTest : public WyvraDataServiceTest {
protected:
    // Plants data for the signed-in user 42, for another user 7 and under names without a scope,
    // so that a wipe reaching too far or not far enough is noticed. The file lists are member
    // initialisers and are therefore filled before this runs.
    void SetUp() override
    {
        WyvraDataService::setCurrentUserId(u"42"_s);
        // Each key gets three copies. For "wyvra_notes" the plain one and "wyvra_notes_u42" must
        // go, while "wyvra_notes_u7" must stay.
        for (const QString& key : {u"wyvra_notes"_s, u"wyvra_profile_values"_s, u"wyvra_voice_session_expiry"_s,
                                   u"wyvra_image_gen_response"_s, u"wyvra_conversation_key"_s}) {
            suite().setString(key, u"g"_s);
            suite().setString(key + u"_u42"_s, u"mine"_s);
            suite().setString(key + u"_u7"_s, u"other user"_s);
        }
        // Preferences are the part that depends on the wipe's argument: false removes them, true
        // keeps them.
        for (const QString& key : {u"wyvra_voice_history"_s, u"wyvra_touch_offset_n"_s, u"wyvra_ai_writing_tone"_s})
            suite().setString(key + u"_u42"_s, u"pref"_s);
        for (const QString& key : {u"wyvra_cloud_key_groq"_s, u"wyvra_cloud_model_xai"_s}) {
            suite().setString(key, u"g"_s);
            suite().setString(key + u"_u42"_s, u"mine"_s);
        }
        keychain->put(sharedItem(u"cloud_key_openai_u42"_s), "sk-mine");
        keychain->put(sharedItem(u"cloud_key_openai_u7"_s), "sk-other");
        keychain->put(sharedItem(u"auth_jwt"_s), "jwt");
        // These values carry no scope in their names, yet a chosen sign-out removes them as well.
        for (const QString& key : {u"wyvra_cached_lat"_s, u"wyvra_cached_lng"_s, u"wyvra_cached_loc_at"_s,
                                   u"wyvra_voice_history_cloud_sync"_s})
            suite().setDouble(key, 1.5);
        // The device id and the theme belong to the installation, not the user, and must outlive a
        // wipe.
        suite().setString(u"wyvra_device_id"_s, u"DEVICE"_s);
        suite().setString(u"wyvra_brand_theme"_s, u"ocean"_s);

        for (const QString& file : keptFiles + removedFiles)
            createFile(file);
    }

    // Covers the shapes the wipe has to recognise: plain names, names ending in the scope, a scope
    // followed by a language as in "_u42_en.json", and files inside a folder.
    const QStringList removedFiles = {
        u"wyvra_stickers.json"_s, u"wyvra_docs_sync.json"_s, u"wyvra_history.json"_s,
        u"wyvra_adaptive_suggestions.json"_s, u"wyvra_stickers_u42.json"_s, u"wyvra_docs_sync_u42.json"_s,
        u"wyvra_history_u42.json"_s, u"wyvra_adaptive_suggestions_u42.json"_s, u"wyvra_text_shortcuts_u42.json"_s,
        u"wyvra_adaptive_suggestions_u42_en.json"_s, u"wyvra_sticker_images_u42/a.png"_s,
        u"wyvra_sticker_images/b.png"_s, u"profile-avatar-u42.png"_s, u"glide-corpus.jsonl"_s,
    };
    // Near misses. "_u42_en.txt" has the right beginning but the wrong extension, the "_u7" names
    // belong to another user, and the user dictionary of u42 is left for removeUserDictionary.
    const QStringList keptFiles = {
        u"wyvra_stickers_u7.json"_s, u"wyvra_adaptive_suggestions_u7_en.json"_s,
        u"wyvra_adaptive_suggestions_u42_en.txt"_s, u"wyvra_user_dictionary_u42.json"_s,
        u"wyvra_sticker_images_u7/c.png"_s, u"wyvra_theme.txt"_s,
    };
};

TEST_F(WipeTest, ASignOutTheUserChoseRemovesTheirKeysSecretsAndFiles)
{
    // The user id must still be set at this point, as it decides which scope is wiped.
    WyvraDataService::wipeUserData(false);

    for (const QString& key : {u"wyvra_notes"_s, u"wyvra_profile_values"_s, u"wyvra_voice_session_expiry"_s,
                               u"wyvra_image_gen_response"_s, u"wyvra_conversation_key"_s}) {
        EXPECT_FALSE(suite().object(key).isValid()) << key.toStdString();
        EXPECT_FALSE(suite().object(key + u"_u42"_s).isValid()) << key.toStdString();
        EXPECT_EQ(suite().string(key + u"_u7"_s), u"other user"_s) << key.toStdString();
    }
    for (const QString& key : {u"wyvra_voice_history_u42"_s, u"wyvra_touch_offset_n_u42"_s, u"wyvra_ai_writing_tone_u42"_s,
                               u"wyvra_cloud_key_groq"_s, u"wyvra_cloud_key_groq_u42"_s, u"wyvra_cloud_model_xai"_s,
                               u"wyvra_cloud_model_xai_u42"_s, u"wyvra_cached_lat"_s, u"wyvra_cached_lng"_s,
                               u"wyvra_cached_loc_at"_s, u"wyvra_voice_history_cloud_sync"_s})
        EXPECT_FALSE(suite().object(key).isValid()) << key.toStdString();
    EXPECT_EQ(sharedSecret(u"cloud_key_openai_u42"_s), std::nullopt);
    EXPECT_EQ(sharedSecret(u"cloud_key_openai_u7"_s), u"sk-other"_s);
    EXPECT_EQ(sharedSecret(u"auth_jwt"_s), u"jwt"_s) << "the token is cleared by the sign-out itself";
    EXPECT_EQ(suite().string(u"wyvra_device_id"_s), u"DEVICE"_s);
    EXPECT_EQ(suite().string(u"wyvra_brand_theme"_s), u"ocean"_s);
    EXPECT_EQ(WyvraDataService::currentUserId(), u"42"_s) << "the caller clears the user id afterwards";

    for (const QString& file : removedFiles)
        EXPECT_FALSE(fileExists(file)) << file.toStdString();
    for (const QString& file : keptFiles)
        EXPECT_TRUE(fileExists(file)) << file.toStdString();
    // The user's picture folder itself has to go, not just the file in it.
    EXPECT_FALSE(fileExists(u"wyvra_sticker_images_u42"_s));
}

TEST_F(WipeTest, AnEndedSessionKeepsThePreferences)
{
    WyvraDataService::wipeUserData(true);

    for (const QString& key : {u"wyvra_voice_history_u42"_s, u"wyvra_touch_offset_n_u42"_s, u"wyvra_ai_writing_tone_u42"_s})
        EXPECT_EQ(suite().string(key), u"pref"_s) << key.toStdString();
    EXPECT_FALSE(suite().object(u"wyvra_notes_u42"_s).isValid());
    EXPECT_EQ(sharedSecret(u"cloud_key_openai_u42"_s), std::nullopt);
    for (const QString& file : removedFiles)
        EXPECT_FALSE(fileExists(file)) << file.toStdString();
}

TEST_F(WipeTest, WithoutSuiteNothingIsRemoved)
{
    // Called after SetUp, so the data is already in place. Secrets and files live outside the
    // suite, yet without it the wipe leaves them alone too.
    withoutSuite();
    WyvraDataService::wipeUserData(false);
    EXPECT_EQ(sharedSecret(u"cloud_key_openai_u42"_s), u"sk-mine"_s);
    for (const QString& file : removedFiles)
        EXPECT_TRUE(fileExists(file)) << file.toStdString();
}

TEST_F(WipeTest, AnonymousDataGoesOnlyWhenTheWipedScopeIsAnon)
{
    // While user 42 is signed in the scope is "u42" and this key is not touched. Once the id is
    // cleared the scope becomes "anon", and the same call removes it.
    suite().setString(u"wyvra_notes_anon"_s, u"signed-out notes"_s);
    WyvraDataService::wipeUserData(false);
    EXPECT_EQ(suite().string(u"wyvra_notes_anon"_s), u"signed-out notes"_s);

    WyvraDataService::setCurrentUserId(std::nullopt);
    WyvraDataService::wipeUserData(false);
    EXPECT_FALSE(suite().object(u"wyvra_notes_anon"_s).isValid());
}

TEST_F(WipeTest, AnUnsafeUserIdCannotReachOutsideTheContainer)
{
    // As a scope, "/../../victim" would name the folder wyvra_sticker_images_u/../../victim.
    createFile(u"wyvra_sticker_images_u/x.png"_s);
    // This is where the path from the comment above would lead: out of the picture folder, out of
    // the container and into a folder beside it. The folder "wyvra_sticker_images_u" has to exist
    // for such a path to resolve.
    createFile(u"../victim/keep.png"_s);
    // Put straight into the suite. The id contains slashes, so the scope falls back to "anon" and
    // the wipe works on names ending in that.
    suite().setString(u"wyvra_current_user_id"_s, u"/../../victim"_s);
    WyvraDataService::wipeUserData(false);
    EXPECT_TRUE(fileExists(u"../victim/keep.png"_s));
}

TEST_F(WipeTest, RemoveUserDictionaryDeletesOnlyThatScopesFile)
{
    createFile(u"wyvra_user_dictionary_u7.json"_s);
    WyvraDataService::removeUserDictionary(u"u42"_s);
    EXPECT_FALSE(fileExists(u"wyvra_user_dictionary_u42.json"_s));
    EXPECT_TRUE(fileExists(u"wyvra_user_dictionary_u7.json"_s));

    // A folder named like a scope's file makes each of these paths resolve to the file named.
    createFile(u"wyvra_user_dictionary_u/keep"_s);
    // "reached" is the file that pasting the scope into the name would hit.
    // "wyvra_user_dictionary_" plus "u/../../x" plus ".json" climbs out of the folder and then out
    // of the container, ending at "../x.json". The second row stays inside the container and must
    // be refused all the same.
    const struct {
        QString scope;
        QString reached;
    } unsafe[] = {
        {u"u/../../x"_s, u"../x.json"_s},
        {u"u/../x"_s, u"x.json"_s},
        {u"u/../../wyvra_user_dictionary_u7"_s, u"../wyvra_user_dictionary_u7.json"_s},
    };
    for (const auto& c : unsafe) {
        SCOPED_TRACE(c.scope.toStdString());
        // The target has to exist before the call, or finding it afterwards would prove nothing.
        createFile(c.reached);
        WyvraDataService::removeUserDictionary(c.scope);
        EXPECT_TRUE(fileExists(c.reached));
    }
    EXPECT_TRUE(fileExists(u"wyvra_user_dictionary_u/keep"_s));
}

} // namespace
} // namespace wyvra
