/*
 * Checks the profile texts, AI preferences and cached location kept in the suite. Two tables
 * describe the text and boolean settings by key, getter, setter and default, and the broad tests
 * run over them, so defaults, storage, missing suites and sign-out are tried on each setting
 * alike. Keys ending in `_u42` belong to the signed-in user; the rest are shared by all users.
 * Rules that hold for single settings, such as trimming or type conversion, have tests of their
 * own, and the location tests end the file.
 */
#include "Wyvra/appgroup/AIPreferences.h"
#include "Wyvra/appgroup/CachedLocation.h"
#include "Wyvra/appgroup/ProfileTexts.h"

#include "Wyvra/appgroup/WyvraDataService.h"
#include "platform/defaults/MemoryDefaults.h"
#include "tests/support/AppGroupFixture.h"
#include "tests/support/ManualClock.h"

#include <functional>

using namespace Qt::StringLiterals;

namespace ds = wyvra::WyvraDataService;

namespace wyvra {
namespace {

// One text key: its full name for user 42, how it reads, how it is written, and its reading when unset.
struct TextKey {
    QString key;
    std::function<std::optional<QString>()> read; // absent for a plain text means "reads its default"
    std::function<void(const QString&)> write;
    // For a plain text this is its default wrapped in an optional, such as `en`; for an optional
    // text it is `std::nullopt`.
    std::optional<QString> unset;
    bool emptyReadsAbsent = false;
};

// Wraps a getter that returns a bare text so that it fits the same table column as the optional
// ones. The result always holds a value.
std::function<std::optional<QString>()> plain(QString (*read)())
{
    return [read] { return std::optional<QString>(read()); };
}

// The settings whose setters also accept `std::nullopt` are wrapped in lambdas to fit `write`. The
// image aspect ratio is the one key here without a user suffix. A new text setting added here is
// picked up by the table-driven tests, but the sign-out test needs it in one of its own lists too.
std::vector<TextKey> textKeys()
{
    return {
        {u"wyvra_profile_name_u42"_s, ds::profileName, [](const QString& t) { ds::setProfileName(t); }, std::nullopt, true},
        {u"wyvra_profile_bio_u42"_s, plain(ds::profileBio), ds::setProfileBio, u""_s},
        {u"wyvra_profile_email_u42"_s, plain(ds::profileEmail), ds::setProfileEmail, u""_s},
        {u"wyvra_profile_phone_u42"_s, plain(ds::profilePhone), ds::setProfilePhone, u""_s},
        {u"wyvra_user_bio_u42"_s, plain(ds::userBio), ds::setUserBio, u""_s},
        {u"wyvra_ai_writing_tone_u42"_s, ds::aiWritingTone, [](const QString& t) { ds::setAIWritingTone(t); }, std::nullopt, true},
        {u"wyvra_keyboard_rag_u42"_s, ds::keyboardContext, [](const QString& t) { ds::setKeyboardContext(t); }, std::nullopt, true},
        {u"wyvra_preferred_language_u42"_s, plain(ds::preferredLanguage), ds::setPreferredLanguage, u"en"_s},
        {u"wyvra_image_aspect_ratio"_s, plain(ds::imageAspectRatio), ds::setImageAspectRatio, u"1:1"_s},
    };
}

struct BoolKey {
    QString key;
    bool (*read)();
    void (*write)(bool);
    bool unset;
    // The key holds the opposite of what the getter returns. Web reading is stored as `disabled`,
    // so a missing key, read as false, means enabled.
    bool storedInverted = false;
};

std::vector<BoolKey> boolKeys()
{
    return {
        {u"wyvra_share_information_u42"_s, ds::shareInformation, ds::setShareInformation, false},
        {u"wyvra_ai_memory_enabled_u42"_s, ds::aiMemoryEnabled, ds::setAIMemoryEnabled, false},
        {u"wyvra_web_reading_disabled_u42"_s, ds::webReadingEnabled, ds::setWebReadingEnabled, true, true},
        {u"wyvra_prefer_local_model_u42"_s, ds::preferLocalModel, ds::setPreferLocalModel, false},
        {u"wyvra_use_system_model_fastpath_u42"_s, ds::useSystemModelFastPath, ds::setUseSystemModelFastPath, false},
        {u"wyvra_refine_image_prompts"_s, ds::refineImagePrompts, ds::setRefineImagePrompts, true},
        {u"wyvra_share_ai_content"_s, ds::shareAIContent, ds::setShareAIContent, true},
    };
}

class ProfilePreferencesTest : public testing::AppGroupFixture {
protected:
    // Signing in first is what makes the per-user keys end in `_u42`, as the tables expect. It
    // also leaves `wyvra_current_user_id` in the suite.
    ProfilePreferencesTest() { ds::setCurrentUserId(u"42"_s); }
    // Listing the keys needs the in-memory store itself; the cast throws `std::bad_cast` should
    // the suite be of another type.
    QStringList suiteKeys() { return dynamic_cast<platform::MemoryDefaults&>(suite()).keys(); }
};

TEST_F(ProfilePreferencesTest, NothingStoredReadsTheDefaults)
{
    // The pass with a suite has to come first, since `withoutSuite` stays in force for the rest of
    // the test.
    for (const bool withSuite : {true, false}) {
        SCOPED_TRACE(withSuite ? "with suite" : "without suite");
        if (!withSuite)
            withoutSuite();
        for (const TextKey& k : textKeys())
            EXPECT_EQ(k.read(), k.unset) << k.key.toStdString();
        for (const BoolKey& k : boolKeys())
            EXPECT_EQ(k.read(), k.unset) << k.key.toStdString();
        EXPECT_EQ(ds::profileDisplayName(), std::nullopt);
    }
}

TEST_F(ProfilePreferencesTest, EachValueIsWrittenUnderItsOwnKeyAndReadBack)
{
    for (const TextKey& k : textKeys()) {
        SCOPED_TRACE(k.key.toStdString());
        // The leading space would be lost if the setter or getter trimmed the text.
        k.write(u" value of "_s + k.key);
        // The part before `_u42` is searched for among all the keys: `wyvra_profile_name` must
        // turn up only as `wyvra_profile_name_u42`, with no second copy under another suffix. A
        // shared key has no `_u42`, so it is searched for whole.
        EXPECT_EQ(suiteKeys().filter(k.key.section(u"_u42"_s, 0, 0)), QStringList{k.key});
        EXPECT_EQ(suite().object(k.key), QVariant(u" value of "_s + k.key)) << "stored as a text, untrimmed";
        EXPECT_EQ(k.read(), u" value of "_s + k.key);
    }
    for (const BoolKey& k : boolKeys()) {
        SCOPED_TRACE(k.key.toStdString());
        // The value that differs from the default goes first; a write that did nothing would
        // otherwise pass unnoticed.
        for (const bool value : {!k.unset, k.unset}) {
            k.write(value);
            // For web reading, writing `false` must store `true`.
            EXPECT_EQ(suite().object(k.key), QVariant(k.storedInverted ? !value : value));
            EXPECT_EQ(k.read(), value);
        }
    }
}

TEST_F(ProfilePreferencesTest, PerUserValuesFollowTheSignedInUserAndGlobalOnesDoNot)
{
    ds::setProfileName(u"Ada"_s);
    ds::setAIMemoryEnabled(true);
    ds::setWebReadingEnabled(false);
    ds::setShareAIContent(false);
    ds::setImageAspectRatio(u"16:9"_s);

    // With nobody signed in, per-user reads move to the `_anon` keys and give defaults, while the
    // two shared values stay as they were.
    ds::setCurrentUserId(std::nullopt);
    EXPECT_EQ(ds::profileName(), std::nullopt);
    EXPECT_FALSE(ds::aiMemoryEnabled());
    EXPECT_TRUE(ds::webReadingEnabled());
    EXPECT_FALSE(ds::shareAIContent());
    EXPECT_EQ(ds::imageAspectRatio(), u"16:9"_s);
    ds::setPreferredLanguage(u"hi"_s);
    EXPECT_EQ(suite().string(u"wyvra_preferred_language_anon"_s), u"hi"_s);

    ds::setCurrentUserId(u"42"_s);
    EXPECT_EQ(ds::profileName(), u"Ada"_s);
    // The `hi` written while signed out stayed under `_anon`, so user 42 still reads the default.
    EXPECT_EQ(ds::preferredLanguage(), u"en"_s);
}

TEST_F(ProfilePreferencesTest, OptionalTextsStoredEmptyReadAbsent)
{
    // Clearing an optional text stores an empty text and does not remove the key. The getters turn
    // that empty text back into an absent value.
    ds::setProfileName(std::nullopt);
    ds::setAIWritingTone(std::nullopt);
    ds::setKeyboardContext(u""_s);
    for (const QString& key : {u"wyvra_profile_name_u42"_s, u"wyvra_ai_writing_tone_u42"_s, u"wyvra_keyboard_rag_u42"_s})
        EXPECT_EQ(suite().object(key), QVariant(u""_s)) << key.toStdString();
    EXPECT_EQ(ds::profileName(), std::nullopt);
    EXPECT_EQ(ds::aiWritingTone(), std::nullopt);
    EXPECT_EQ(ds::keyboardContext(), std::nullopt);

    // Plain texts read back exactly, empty included.
    ds::setPreferredLanguage(u""_s);
    ds::setProfileBio(u""_s);
    // The default `en` stands in only for a missing value, not for an empty one.
    EXPECT_EQ(ds::preferredLanguage(), u""_s);
    EXPECT_EQ(ds::profileBio(), u""_s);
}

TEST_F(ProfilePreferencesTest, TheDisplayNameIsTheTrimmedName)
{
    // A name of nothing but white space is absent, not empty, once trimmed.
    const std::vector<std::pair<QString, std::optional<QString>>> cases = {
        {u"  Ada Lovelace \n"_s, u"Ada Lovelace"_s},
        {u" \t\n"_s, std::nullopt},
        {u"Ada"_s, u"Ada"_s},
    };
    for (const auto& [stored, display] : cases) {
        ds::setProfileName(stored);
        EXPECT_EQ(ds::profileDisplayName(), display) << stored.toStdString();
    }
}

TEST_F(ProfilePreferencesTest, AStoredValueOfAnotherType)
{
    // Texts: anything but a text reads as unset.
    for (const TextKey& k : textKeys()) {
        SCOPED_TRACE(k.key.toStdString());
        // Neither 7 nor `true` is turned into a text; a converting read would give `7` instead of
        // the default.
        suite().setInteger(k.key, 7);
        EXPECT_EQ(k.read(), k.unset);
        suite().setBool(k.key, true);
        EXPECT_EQ(k.read(), k.unset);
    }
    // Booleans defaulting to true: anything but a boolean reads true.
    for (const QString& key : {u"wyvra_refine_image_prompts"_s, u"wyvra_share_ai_content"_s}) {
        // Values that could pass for false are tried, and all of them read true: only a stored
        // boolean can switch these two settings off.
        for (const QVariant& stored : {QVariant(qint64(0)), QVariant(u"false"_s), QVariant(u"NO"_s), QVariant(0.0)}) {
            suite().set(key, stored);
            EXPECT_TRUE(key == u"wyvra_share_ai_content"_s ? ds::shareAIContent() : ds::refineImagePrompts())
                << key.toStdString() << " " << stored.toString().toStdString();
        }
    }
    // Other booleans: the suite's conversion.
    suite().setInteger(u"wyvra_ai_memory_enabled_u42"_s, 1);
    EXPECT_TRUE(ds::aiMemoryEnabled());
    suite().setString(u"wyvra_prefer_local_model_u42"_s, u"yes"_s);
    EXPECT_TRUE(ds::preferLocalModel());
    // The key is the inverted one, so a text converted to true means that web reading is off.
    suite().setString(u"wyvra_web_reading_disabled_u42"_s, u"true"_s);
    EXPECT_FALSE(ds::webReadingEnabled());
}

TEST_F(ProfilePreferencesTest, ReadsNeverUseTheFlagCache)
{
    ds::setShareInformation(true);
    // The setter leaves no entry in the flag cache, and the next read follows a change made
    // directly in the suite. A cached `true` would hide it.
    EXPECT_EQ(ds::cachedFlag(u"wyvra_share_information_u42"_s), std::nullopt);
    suite().setBool(u"wyvra_share_information_u42"_s, false); // changed by another program
    EXPECT_FALSE(ds::shareInformation());
}

TEST_F(ProfilePreferencesTest, WithoutSuiteWritesDoNothing)
{
    withoutSuite();
    for (const TextKey& k : textKeys())
        k.write(u"x"_s);
    for (const BoolKey& k : boolKeys())
        k.write(!k.unset);
    ds::setCachedLocation(ds::LocationCoordinate{1, 2});
    // The id was written by the constructor, while the suite was still there; none of the writes
    // above added a key.
    EXPECT_EQ(suiteKeys(), QStringList{u"wyvra_current_user_id"_s}) << "stored before the suite went away";
    EXPECT_TRUE(ds::webReadingEnabled());
    EXPECT_EQ(ds::cachedLocation(), std::nullopt);
}

TEST_F(ProfilePreferencesTest, SignOutRemovesListAAndOnlyAChosenOneRemovesListB)
{
    // The three lists together cover every key of both tables. List A goes at any sign-out, list B
    // only when the user chose to sign out, and `kept` survives both.
    const QStringList listA = {u"wyvra_profile_name_u42"_s, u"wyvra_profile_bio_u42"_s, u"wyvra_profile_email_u42"_s,
                               u"wyvra_profile_phone_u42"_s, u"wyvra_user_bio_u42"_s, u"wyvra_keyboard_rag_u42"_s,
                               u"wyvra_preferred_language_u42"_s, u"wyvra_share_information_u42"_s,
                               u"wyvra_ai_memory_enabled_u42"_s};
    const QStringList listB = {u"wyvra_ai_writing_tone_u42"_s, u"wyvra_web_reading_disabled_u42"_s,
                               u"wyvra_prefer_local_model_u42"_s, u"wyvra_use_system_model_fastpath_u42"_s};
    const QStringList kept = {u"wyvra_refine_image_prompts"_s, u"wyvra_image_aspect_ratio"_s, u"wyvra_share_ai_content"_s};
    for (const bool keepPreferences : {true, false}) {
        SCOPED_TRACE(keepPreferences ? "session ended" : "user signed out");
        // Written afresh on each pass, so that the second wipe has values to remove and a key
        // missing from the first pass cannot make it succeed.
        for (const TextKey& k : textKeys())
            k.write(u"x"_s);
        for (const BoolKey& k : boolKeys())
            k.write(!k.unset);
        ds::setCachedLocation(ds::LocationCoordinate{1, 2});

        ds::wipeUserData(keepPreferences);

        for (const QString& key : listA)
            EXPECT_FALSE(suite().object(key).isValid()) << key.toStdString();
        // Present exactly when preferences are kept: true on the first pass, false on the second.
        for (const QString& key : listB)
            EXPECT_EQ(suite().object(key).isValid(), keepPreferences) << key.toStdString();
        for (const QString& key : kept)
            EXPECT_TRUE(suite().object(key).isValid()) << key.toStdString();
        // The location goes in both cases, although its keys carry no user id.
        EXPECT_EQ(ds::cachedLocation(), std::nullopt);
        EXPECT_EQ(ds::cachedLocationDate(), std::nullopt);
    }
}

// --- cached location -----------------------------------------------------------------------------

TEST_F(ProfilePreferencesTest, TheLocationIsStoredWithItsTimeAndRemovedWhole)
{
    // Has to be in place before the location is stored, because the time written beside it is
    // taken from this clock. The 250 milliseconds show that fractions of a second are kept.
    testing::ScopedManualClock clock(QDateTime(QDate(2025, 3, 1), QTime(8, 30, 0, 250), Qt::UTC));
    ds::setCachedLocation(ds::LocationCoordinate{28.6139, 77.209});

    EXPECT_EQ(suite().object(u"wyvra_cached_lat"_s), QVariant(28.6139));
    EXPECT_EQ(suite().object(u"wyvra_cached_lng"_s), QVariant(77.209));
    // The time is a double in seconds since the epoch, so 250 milliseconds become .25, and the
    // date read back below equals the clock exactly.
    EXPECT_EQ(suite().object(u"wyvra_cached_loc_at"_s), QVariant(clock->currentTime().toMSecsSinceEpoch() / 1000.0));
    EXPECT_EQ(ds::cachedLocation(), (ds::LocationCoordinate{28.6139, 77.209}));
    EXPECT_EQ(ds::cachedLocationDate(), clock->currentTime());

    ds::setCurrentUserId(u"7"_s);
    EXPECT_TRUE(ds::cachedLocation().has_value()) << "the location is not per user";

    // An absent location removes all three keys, leaving no old time behind.
    ds::setCachedLocation(std::nullopt);
    for (const QString& key : {u"wyvra_cached_lat"_s, u"wyvra_cached_lng"_s, u"wyvra_cached_loc_at"_s})
        EXPECT_FALSE(suite().object(key).isValid()) << key.toStdString();
    EXPECT_EQ(ds::cachedLocationDate(), std::nullopt);
}

TEST_F(ProfilePreferencesTest, ALocationNeedsBothCoordinates)
{
    suite().setDouble(u"wyvra_cached_lat"_s, 10.0);
    // A latitude alone gives no location, rather than one with a longitude of zero.
    EXPECT_EQ(ds::cachedLocation(), std::nullopt);
    suite().setDouble(u"wyvra_cached_lng"_s, -20.5);
    EXPECT_EQ(ds::cachedLocation(), (ds::LocationCoordinate{10.0, -20.5}));
    // Coordinates without a time still count as a location; only the date is absent.
    EXPECT_EQ(ds::cachedLocationDate(), std::nullopt);
    suite().remove(u"wyvra_cached_lat"_s);
    EXPECT_EQ(ds::cachedLocation(), std::nullopt);
}

} // namespace
} // namespace wyvra
