/*
 * Checks the on/off switches and the heartbeat date that the app and its writing helper share
 * through the suite. A table ties each switch's key to its reader, writer and default, and several
 * tests loop over it, so a new switch is covered by adding a row. The other tests deal with stored
 * values of the wrong type, changes made by another process, a missing suite and the posted
 * notification.
 */
#include "Wyvra/appgroup/WritingHelperBridge.h"

#include "Wyvra/appgroup/WyvraDataService.h"
#include "tests/support/AppGroupFixture.h"
#include "tests/Wyvra/appgroup/HeardNotifications.h"

#include <functional>

using namespace Qt::StringLiterals;

namespace wyvra {
namespace {

namespace Data = WyvraDataService;

// whenUnset serves twice: as the expected default, and negated as a value that can only have come
// from the store.
struct Switch {
    const char* key;
    bool (*read)();
    void (*write)(bool);
    bool whenUnset;
};

const Switch switches[] = {
    {Data::systemWideWritingCheckKey, &Data::systemWideWritingCheck, &Data::setSystemWideWritingCheck, false},
    {Data::liveWritingCheckKey, &Data::liveWritingCheck, &Data::setLiveWritingCheck, true},
    {Data::directSuggestsKey, &Data::directSuggests, &Data::setDirectSuggests, false},
    {Data::macProfileFillKey, &Data::macProfileFill, &Data::setMacProfileFill, true},
    {Data::macImageAskKey, &Data::macImageAsk, &Data::setMacImageAsk, true},
    {Data::systemWideWritingAXTrustedKey, &Data::systemWideWritingAXTrusted, &Data::setSystemWideWritingAXTrusted, false},
    {Data::helperSawEnabledKey, &Data::helperSawEnabled, &Data::setHelperSawEnabled, false},
};

class WritingHelperBridgeTest : public testing::AppGroupFixture {};

TEST_F(WritingHelperBridgeTest, NothingStoredReadsEachSwitchsDefault)
{
    for (const Switch& s : switches) {
        SCOPED_TRACE(s.key);
        EXPECT_EQ(s.read(), s.whenUnset);
    }
    EXPECT_EQ(Data::systemWideWritingHeartbeat(), std::nullopt);
}

TEST_F(WritingHelperBridgeTest, EachSwitchWritesItsOwnGlobalKey)
{
    // With a user signed in, a writer that added the user to its key would be noticed by the last
    // check in the loop.
    Data::setCurrentUserId(u"42"_s);
    for (const Switch& s : switches) {
        SCOPED_TRACE(s.key);
        const QString key = QString::fromLatin1(s.key);
        // The opposite of the default goes first, since reading it back proves that the store is
        // used. Writing the default afterwards must store it as a real bool and not remove the
        // key.
        for (const bool value : {!s.whenUnset, s.whenUnset}) {
            s.write(value);
            EXPECT_EQ(suite().object(key), QVariant(value));
            EXPECT_EQ(s.read(), value);
        }
        EXPECT_FALSE(suite().object(key + u"_u42"_s).isValid()) << "global keys carry no user scope";
    }
}

TEST_F(WritingHelperBridgeTest, StoredValuesOfAnotherTypeKeepTheirSwitchsRule)
{
    struct Case {
        const char* key;
        QVariant stored;
        bool (*read)();
        bool expected;
    };
    // The same stored value can read differently by switch: an integer 0 leaves image ask on but
    // turns the live check off. Text is converted too, so "no" overrides the live check's default
    // of true, while "maybe" under direct suggests gives false.
    const Case cases[] = {
        // Profile fill and image ask take only a boolean false.
        {Data::macImageAskKey, u"no"_s, &Data::macImageAsk, true},
        {Data::macImageAskKey, qint64(0), &Data::macImageAsk, true},
        {Data::macProfileFillKey, u"false"_s, &Data::macProfileFill, true},
        {Data::macProfileFillKey, false, &Data::macProfileFill, false},
        // The others convert as the suite converts.
        {Data::liveWritingCheckKey, u"no"_s, &Data::liveWritingCheck, false},
        {Data::liveWritingCheckKey, qint64(0), &Data::liveWritingCheck, false},
        {Data::liveWritingCheckKey, u"yes"_s, &Data::liveWritingCheck, true},
        {Data::systemWideWritingCheckKey, qint64(1), &Data::systemWideWritingCheck, true},
        {Data::systemWideWritingCheckKey, u"true"_s, &Data::systemWideWritingCheck, true},
        {Data::directSuggestsKey, u"maybe"_s, &Data::directSuggests, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " = " + c.stored.toString().toStdString());
        suite().set(QString::fromLatin1(c.key), c.stored);
        EXPECT_EQ(c.read(), c.expected);
    }
}

TEST_F(WritingHelperBridgeTest, ReadsGoToTheSuiteEveryTimeAndLeaveTheFlagCacheAlone)
{
    Data::setSystemWideWritingCheck(true);
    // The write must not fill the flag cache. A cached true would hide the change made directly in
    // the suite below, and the last read would still report the check as on.
    EXPECT_EQ(Data::cachedFlag(QString::fromLatin1(Data::systemWideWritingCheckKey)), std::nullopt);
    // The helper changes it from its own process.
    suite().setBool(QString::fromLatin1(Data::systemWideWritingCheckKey), false);
    EXPECT_FALSE(Data::systemWideWritingCheck());
}

TEST_F(WritingHelperBridgeTest, HeartbeatIsADateAndNothingRemovesIt)
{
    const QString key = QString::fromLatin1(Data::systemWideWritingHeartbeatKey);
    // The instant has a 250 ms fraction, so a store that kept whole seconds would fail the
    // comparison.
    const QDateTime at = QDateTime::fromMSecsSinceEpoch(1'736'000'000'250, Qt::UTC);
    Data::setSystemWideWritingHeartbeat(at);
    EXPECT_EQ(suite().date(key), at);
    EXPECT_EQ(Data::systemWideWritingHeartbeat(), at);

    // Passing no date removes the key altogether and does not store a zero in its place.
    Data::setSystemWideWritingHeartbeat(std::nullopt);
    EXPECT_FALSE(suite().object(key).isValid());
    EXPECT_EQ(Data::systemWideWritingHeartbeat(), std::nullopt);

    // Only a stored date counts. An ISO text and a number of seconds both look like times, but
    // neither is converted.
    for (const QVariant& notADate : {QVariant(u"2025-01-01T00:00:00Z"_s), QVariant(1'736'000'000.0)}) {
        suite().set(key, notADate);
        EXPECT_EQ(Data::systemWideWritingHeartbeat(), std::nullopt);
    }
}

TEST_F(WritingHelperBridgeTest, WithoutASuiteReadsGiveDefaultsAndWritesDoNothing)
{
    withoutSuite();
    for (const Switch& s : switches) {
        SCOPED_TRACE(s.key);
        // Writes the opposite of the default, so the read below would expose any value remembered
        // outside the suite.
        s.write(!s.whenUnset);
        EXPECT_EQ(s.read(), s.whenUnset);
    }
    Data::setSystemWideWritingHeartbeat(QDateTime::currentDateTimeUtc());
    EXPECT_EQ(Data::systemWideWritingHeartbeat(), std::nullopt);
}

TEST_F(WritingHelperBridgeTest, ToggledIsPostedByItsName)
{
    const QString toggled = u"com.orvane.wyvra.systemWideWriting.toggled"_s;
    // Listens before the post is made; the count of one then rules out both a missing and a
    // doubled notification.
    testing::HeardNotifications heard({toggled});

    Data::postSystemWideWritingToggled();

    EXPECT_EQ(heard.settled().count(toggled), 1);
}

} // namespace
} // namespace wyvra
