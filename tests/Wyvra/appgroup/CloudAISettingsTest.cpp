/*
 * Pins where the cloud AI settings live and whose they are. The provider and model choices stand
 * in the suite under keys that end in the user's scope, the on/off switch under one key for
 * everyone, and the API keys in the shared keychain under accounts made from provider and scope.
 * The scope is u plus the user's id, or anon when nobody is signed in, so the same getter gives
 * other answers after signIn() or signOut(). API keys found in the suite are legacy copies, which
 * a read moves to the keychain.
 */
#include "Wyvra/appgroup/CloudAISettings.h"

#include "Wyvra/appgroup/BackendModels.h"
#include "Wyvra/appgroup/WyvraDataService.h"
#include "platform/defaults/MemoryDefaults.h"
#include "platform/log/Log.h"
#include "shared/SharedKeychain.h"
#include "tests/support/AppGroupFixture.h"

using namespace Qt::StringLiterals;

namespace wyvra {
namespace {

using testing::FakeKeychain;
using WyvraDataService::CloudAIProvider;

// Builds the query with the service and access group of SharedKeychain, so that an item put with
// it is the one the settings code looks up. With another service, account or group it would be a
// different item.
platform::KeychainItemQuery sharedItem(const QString& account)
{
    return {QString::fromLatin1(SharedKeychain::service), account, QString::fromLatin1(SharedKeychain::accessGroup), true};
}

class CloudAISettingsTest : public testing::AppGroupFixture {
protected:
    // Looks into the keychain directly. apiKey() would not do for that, as it also moves legacy
    // copies and reads an empty key as none.
    std::optional<QString> sharedSecret(const QString& account) const
    {
        return keychain->text(QString::fromLatin1(SharedKeychain::service), account,
                              QString::fromLatin1(SharedKeychain::accessGroup));
    }

    // No value of the suite holds the text, under any key.
    ::testing::AssertionResult suiteNeverHolds(const QString& text)
    {
        // Listing every key is what MemoryDefaults is needed for; the cast throws if the suite is
        // of another type.
        auto& memory = dynamic_cast<platform::MemoryDefaults&>(suite());
        for (const QString& key : memory.keys()) {
            const QVariant value = memory.object(key);
            // Compared as text and as bytes, so a secret stored as raw data is found too.
            if (value.toString().contains(text) || value.toByteArray().contains(text.toUtf8()))
                return ::testing::AssertionFailure() << "found under " << key.toStdString();
        }
        return ::testing::AssertionSuccess();
    }

    void signIn(const QString& id) { WyvraDataService::setCurrentUserId(id); }
    // Only changes the current user. It removes none of the user's values, unlike wipeUserData().
    void signOut() { WyvraDataService::setCurrentUserId(std::nullopt); }
};

// --- keys and accounts ---------------------------------------------------------------------------

TEST_F(CloudAISettingsTest, KeyNamesFollowTheProviderAndScope)
{
    // apiKeyAccount() takes the scope and ends in it. The other two give only the front part of a
    // suite key, to which the scope is still added: wyvra_cloud_model_claude is stored as
    // wyvra_cloud_model_claude_u42.
    EXPECT_EQ(WyvraDataService::apiKeyAccount(CloudAIProvider::openai, u"u42"_s), u"cloud_key_openai_u42"_s);
    EXPECT_EQ(WyvraDataService::apiKeyAccount(CloudAIProvider::xai, u"anon"_s), u"cloud_key_xai_anon"_s);
    EXPECT_EQ(WyvraDataService::legacyAPIKeyKey(CloudAIProvider::openai), u"wyvra_cloud_key_openai"_s);
    EXPECT_EQ(WyvraDataService::cloudModelKey(CloudAIProvider::gemini), u"wyvra_cloud_model_gemini"_s);
}

// --- provider choice -----------------------------------------------------------------------------

TEST_F(CloudAISettingsTest, TheStoredProviderReadsOnlyWhenItNamesOne)
{
    struct Case {
        const char* name;
        QVariant stored;
        std::optional<CloudAIProvider> expected;
    };
    // The text has to be an exact raw value, and the stored 2 is not taken as a position in the
    // list of providers.
    const std::vector<Case> cases = {
        {"unset", QVariant(), std::nullopt},
        {"raw value", u"claude"_s, CloudAIProvider::claude},
        {"wrong case", u"OpenAI"_s, std::nullopt},
        {"unknown", u"mistral"_s, std::nullopt},
        {"empty", u""_s, std::nullopt},
        {"a number", qint64(2), std::nullopt},
    };
    signIn(u"42"_s);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        suite().set(u"wyvra_cloud_ai_provider_u42"_s, c.stored);
        EXPECT_EQ(WyvraDataService::cloudAIProvider(), c.expected);
    }
    // A text that names no provider stays stored until the next write.
    suite().setString(u"wyvra_cloud_ai_provider_u42"_s, u"OpenAI"_s);
    EXPECT_EQ(WyvraDataService::cloudAIProvider(), std::nullopt);
    EXPECT_EQ(suite().string(u"wyvra_cloud_ai_provider_u42"_s), u"OpenAI"_s);
}

TEST_F(CloudAISettingsTest, TheProviderChoiceIsPerUserAndNoneRemovesIt)
{
    suite().setString(u"wyvra_cloud_ai_provider"_s, u"groq"_s); // a global form is not read
    signIn(u"42"_s);
    EXPECT_EQ(WyvraDataService::cloudAIProvider(), std::nullopt);

    WyvraDataService::setCloudAIProvider(CloudAIProvider::gemini);
    EXPECT_EQ(suite().string(u"wyvra_cloud_ai_provider_u42"_s), u"gemini"_s);
    EXPECT_EQ(WyvraDataService::cloudAIProvider(), CloudAIProvider::gemini);

    // The choice of user 42 is not visible to user 7. Back at user 42, setting nothing removes the
    // key instead of storing an empty text.
    signIn(u"7"_s);
    EXPECT_EQ(WyvraDataService::cloudAIProvider(), std::nullopt);
    signIn(u"42"_s);
    WyvraDataService::setCloudAIProvider(std::nullopt);
    EXPECT_FALSE(suite().object(u"wyvra_cloud_ai_provider_u42"_s).isValid());
    EXPECT_EQ(WyvraDataService::cloudAIProvider(), std::nullopt);
}

TEST_F(CloudAISettingsTest, TheSwitchIsGlobalAndBypassesTheFlagCache)
{
    EXPECT_FALSE(WyvraDataService::cloudAIEnabled());
    signIn(u"42"_s);
    WyvraDataService::setCloudAIEnabled(true);
    EXPECT_EQ(suite().object(u"wyvra_cloud_ai_enabled"_s), QVariant(true));
    // The setter leaves the flag cache empty, unlike that of clipboardAutoCapture. A cached true
    // would hide the change made by another program further down.
    EXPECT_EQ(WyvraDataService::cachedFlag(u"wyvra_cloud_ai_enabled"_s), std::nullopt);
    signOut();
    EXPECT_TRUE(WyvraDataService::cloudAIEnabled());

    suite().setBool(u"wyvra_cloud_ai_enabled"_s, false); // another program turned it off
    EXPECT_FALSE(WyvraDataService::cloudAIEnabled());
}

// --- model choice --------------------------------------------------------------------------------

TEST_F(CloudAISettingsTest, TheModelChoiceIsPerUserPerProviderAndNotChecked)
{
    signIn(u"42"_s);
    // Without a choice the getter gives nothing, not the default model. The fallback to
    // defaultModel() is left to the caller, who can thus tell a choice from a default.
    EXPECT_EQ(WyvraDataService::cloudModel(CloudAIProvider::claude), std::nullopt);
    EXPECT_EQ(WyvraDataService::defaultModel(CloudAIProvider::claude), u"claude-opus-4-7"_s);

    // Stored just as given, without a look at models(), so a choice stays even if no list contains
    // it.
    WyvraDataService::setCloudModel(u"not-in-any-list"_s, CloudAIProvider::claude);
    EXPECT_EQ(suite().string(u"wyvra_cloud_model_claude_u42"_s), u"not-in-any-list"_s);
    EXPECT_EQ(WyvraDataService::cloudModel(CloudAIProvider::claude), u"not-in-any-list"_s);
    EXPECT_EQ(WyvraDataService::cloudModel(CloudAIProvider::openai), std::nullopt);

    signIn(u"7"_s);
    EXPECT_EQ(WyvraDataService::cloudModel(CloudAIProvider::claude), std::nullopt);
}

// --- API keys ------------------------------------------------------------------------------------

TEST_F(CloudAISettingsTest, AKeyLivesInTheKeychainUnderTheUsersAccountOnly)
{
    // Created before the key is set, so that whatever is logged while storing it is caught.
    log::Capture logs;
    signIn(u"42"_s);
    // A legacy copy left in the suite would be found by apiKey() once the keychain item is
    // deleted, and the old key would come back. Storing a new key therefore has to remove it.
    suite().setString(u"wyvra_cloud_key_openai_u42"_s, u"sk-older"_s);

    WyvraDataService::setAPIKey(u"sk-secret-1"_s, CloudAIProvider::openai);

    EXPECT_EQ(sharedSecret(u"cloud_key_openai_u42"_s), u"sk-secret-1"_s);
    EXPECT_FALSE(suite().object(u"wyvra_cloud_key_openai_u42"_s).isValid()) << "the legacy copy goes";
    EXPECT_TRUE(suiteNeverHolds(u"sk-secret-1"_s));
    EXPECT_EQ(WyvraDataService::apiKey(CloudAIProvider::openai), u"sk-secret-1"_s);
    EXPECT_EQ(WyvraDataService::apiKey(CloudAIProvider::claude), std::nullopt);
    EXPECT_EQ(logs.countContaining(u"sk-secret-1"_s), 0);
}

TEST_F(CloudAISettingsTest, AKeyTheKeychainRefusesIsNotKeptAnywhere)
{
    log::Capture logs;
    signIn(u"42"_s);
    // Makes the fake keychain refuse the store with an error status.
    keychain->answer({FakeKeychain::Operation::store, -25299});

    WyvraDataService::setAPIKey(u"sk-secret-2"_s, CloudAIProvider::groq);

    // There is no fallback to the suite: a key the keychain does not take is lost, and the user
    // has none.
    EXPECT_EQ(WyvraDataService::apiKey(CloudAIProvider::groq), std::nullopt);
    EXPECT_TRUE(suiteNeverHolds(u"sk-secret-2"_s));
    // The failure may be logged, but not with the key in the message.
    EXPECT_EQ(logs.countContaining(u"sk-secret-2"_s), 0);
}

TEST_F(CloudAISettingsTest, AKeyFoundOnlyAsALegacyCopyIsGivenAndMoved)
{
    signIn(u"42"_s);
    suite().setString(u"wyvra_cloud_key_xai_u42"_s, u"xai-legacy"_s);

    // The read does the move itself: it returns the legacy text, stores it in the keychain and
    // then no longer leaves it in the suite. A getter thus writes, which matters to anyone calling
    // it just to look.
    EXPECT_EQ(WyvraDataService::apiKey(CloudAIProvider::xai), u"xai-legacy"_s);
    EXPECT_EQ(sharedSecret(u"cloud_key_xai_u42"_s), u"xai-legacy"_s);
    EXPECT_FALSE(suite().object(u"wyvra_cloud_key_xai_u42"_s).isValid());
}

TEST_F(CloudAISettingsTest, KeysFollowTheSignedInUser)
{
    signIn(u"42"_s);
    WyvraDataService::setAPIKey(u"sk-42"_s, CloudAIProvider::openai);
    // The key of user 42 stays in the keychain. It is not found for now because the account looked
    // up ends in anon instead of u42.
    signOut();
    EXPECT_EQ(WyvraDataService::apiKey(CloudAIProvider::openai), std::nullopt);
    EXPECT_FALSE(WyvraDataService::hasAnyAPIKey());
    signIn(u"42"_s);
    EXPECT_EQ(WyvraDataService::apiKey(CloudAIProvider::openai), u"sk-42"_s);
}

TEST_F(CloudAISettingsTest, AnEmptyOrMissingKeyDeletesIt)
{
    // An empty text and no text at all mean the same. The key is set anew in each round, so there
    // is something to delete both times.
    for (const std::optional<QString>& empty : {std::optional<QString>(u""_s), std::optional<QString>()}) {
        signIn(u"42"_s);
        WyvraDataService::setAPIKey(u"sk-42"_s, CloudAIProvider::gemini);
        EXPECT_TRUE(WyvraDataService::hasAnyAPIKey());

        WyvraDataService::setAPIKey(empty, CloudAIProvider::gemini);

        // Asked of the keychain directly: an item holding an empty text would also read as none
        // through apiKey(), but would not be deleted.
        EXPECT_EQ(sharedSecret(u"cloud_key_gemini_u42"_s), std::nullopt);
        EXPECT_EQ(WyvraDataService::apiKey(CloudAIProvider::gemini), std::nullopt);
        EXPECT_FALSE(WyvraDataService::hasAnyAPIKey());
    }
}

TEST_F(CloudAISettingsTest, AnEmptyStoredKeyReadsAsNone)
{
    signIn(u"42"_s);
    // One empty key in the keychain and one as a legacy copy, so both ways of finding a key are
    // covered.
    keychain->put(sharedItem(u"cloud_key_claude_u42"_s), "");
    suite().setString(u"wyvra_cloud_key_groq_u42"_s, u""_s);
    EXPECT_EQ(WyvraDataService::apiKey(CloudAIProvider::claude), std::nullopt);
    EXPECT_EQ(WyvraDataService::apiKey(CloudAIProvider::groq), std::nullopt);
    EXPECT_FALSE(WyvraDataService::hasAnyAPIKey());
}

TEST_F(CloudAISettingsTest, HasAnyAPIKeyStopsAtTheFirstProviderWithAKey)
{
    signIn(u"42"_s);
    // Keys for the second and the fifth provider. The search follows allCloudAIProviders, misses
    // at groq and ends at gemini, so the account of xai must not be read.
    keychain->put(sharedItem(u"cloud_key_gemini_u42"_s), "g-key");
    keychain->put(sharedItem(u"cloud_key_xai_u42"_s), "x-key");
    // Drops the calls recorded so far, leaving only those made by hasAnyAPIKey().
    keychain->clearCalls();

    EXPECT_TRUE(WyvraDataService::hasAnyAPIKey());

    QStringList read;
    for (const FakeKeychain::Call& call : keychain->calls()) {
        // Lookups only; other operations would not tell how far the search went.
        if (call.operation == FakeKeychain::Operation::copyMatching)
            read.append(call.query.account);
    }
    EXPECT_EQ(read, (QStringList{u"cloud_key_groq_u42"_s, u"cloud_key_gemini_u42"_s}));
}

TEST_F(CloudAISettingsTest, ALockedKeychainGivesNoKeyAndIsAskedAgainNextTime)
{
    signIn(u"42"_s);
    keychain->put(sharedItem(u"cloud_key_claude_u42"_s), "c-key");
    keychain->setLocked(true);
    // A locked keychain looks to the caller just like a missing key. The failure must not be
    // remembered, or the key would stay hidden after unlocking.
    EXPECT_EQ(WyvraDataService::apiKey(CloudAIProvider::claude), std::nullopt);
    EXPECT_FALSE(WyvraDataService::hasAnyAPIKey());

    keychain->setLocked(false);
    EXPECT_EQ(WyvraDataService::apiKey(CloudAIProvider::claude), u"c-key"_s);
    EXPECT_TRUE(WyvraDataService::hasAnyAPIKey());
}

// --- without a suite, and the sign-out wipe -------------------------------------------------------

TEST_F(CloudAISettingsTest, WithoutSuiteOnlyTheKeychainAnswers)
{
    // Nobody is signed in, so the key is looked up under the scope anon.
    keychain->put(sharedItem(u"cloud_key_openai_anon"_s), "sk-anon");
    withoutSuite();

    WyvraDataService::setCloudAIProvider(CloudAIProvider::groq);
    WyvraDataService::setCloudAIEnabled(true);
    WyvraDataService::setCloudModel(u"m"_s, CloudAIProvider::groq);

    EXPECT_EQ(WyvraDataService::cloudAIProvider(), std::nullopt);
    EXPECT_FALSE(WyvraDataService::cloudAIEnabled());
    EXPECT_EQ(WyvraDataService::cloudModel(CloudAIProvider::groq), std::nullopt);
    EXPECT_EQ(WyvraDataService::apiKey(CloudAIProvider::openai), u"sk-anon"_s);
    EXPECT_TRUE(WyvraDataService::hasAnyAPIKey());
    // The fixture's store can still be inspected, and the three setters above left no key in it at
    // all.
    EXPECT_TRUE(dynamic_cast<platform::MemoryDefaults&>(suite()).keys().isEmpty());
}

TEST_F(CloudAISettingsTest, SignOutRemovesEveryProvidersSettingsAndKeys)
{
    signIn(u"42"_s);
    WyvraDataService::setCloudAIProvider(CloudAIProvider::xai);
    WyvraDataService::setCloudAIEnabled(true);
    for (const CloudAIProvider provider : WyvraDataService::allCloudAIProviders) {
        WyvraDataService::setCloudModel(u"m"_s, provider);
        // Each provider gets a key of its own, so that one left over can be traced to its
        // provider.
        WyvraDataService::setAPIKey(u"key-"_s + WyvraDataService::rawValue(provider), provider);
    }
    WyvraDataService::setBackendModels({{u"xai"_s, {u"grok-5"_s}}});
    // User 7 gets a key as well, and user 42 has to be signed in again before the wipe, which
    // works on the current user.
    signIn(u"7"_s);
    WyvraDataService::setAPIKey(u"other-user"_s, CloudAIProvider::xai);
    signIn(u"42"_s);

    WyvraDataService::wipeUserData(true);

    EXPECT_EQ(WyvraDataService::cloudAIProvider(), std::nullopt);
    // The switch goes too, although it is global and not kept per user.
    EXPECT_FALSE(WyvraDataService::cloudAIEnabled());
    for (const CloudAIProvider provider : WyvraDataService::allCloudAIProviders) {
        SCOPED_TRACE(WyvraDataService::rawValue(provider).toStdString());
        EXPECT_EQ(WyvraDataService::cloudModel(provider), std::nullopt);
        // The scope is written out, so the check does not depend on who counts as signed in after
        // the wipe.
        EXPECT_EQ(sharedSecret(WyvraDataService::apiKeyAccount(provider, u"u42"_s)), std::nullopt);
    }
    EXPECT_FALSE(WyvraDataService::hasAnyAPIKey());
    // Same provider, other user: only the scope in the account keeps this key out of the wipe.
    EXPECT_EQ(sharedSecret(u"cloud_key_xai_u7"_s), u"other-user"_s);
    EXPECT_EQ(WyvraDataService::defaultModel(CloudAIProvider::xai), u"grok-5"_s) << "the backend's list is kept";
}

} // namespace
} // namespace wyvra
