/*
 * Pins how some clipboard settings are kept in the suite, and how each one tells a real value from
 * one that is unset or of the wrong type. Their keys carry no user id and outlive the sign-out
 * wipe. Without a suite, writes are dropped and reads give the same answers as for unset keys.
 */
#include "Wyvra/appgroup/ClipboardHistorySwitches.h"

#include "Wyvra/appgroup/WyvraDataService.h"
#include "tests/support/AppGroupFixture.h"

using namespace Qt::StringLiterals;

namespace wyvra {
namespace {

class ClipboardHistorySwitchesTest : public testing::AppGroupFixture {};

TEST_F(ClipboardHistorySwitchesTest, AccessAllowedIsNothingUntilAnswered)
{
    const QString key = u"wyvra_clipboard_access_allowed"_s;
    EXPECT_EQ(WyvraDataService::clipboardAccessAllowed(), std::nullopt);

    WyvraDataService::setClipboardAccessAllowed(true);
    EXPECT_EQ(suite().object(key), QVariant(true));
    EXPECT_EQ(WyvraDataService::clipboardAccessAllowed(), true);
    WyvraDataService::setClipboardAccessAllowed(false);
    EXPECT_EQ(WyvraDataService::clipboardAccessAllowed(), false);
    // Setting nothing removes the key, which brings back the unanswered state; a stored false
    // would count as an answer.
    WyvraDataService::setClipboardAccessAllowed(std::nullopt);
    EXPECT_FALSE(suite().object(key).isValid());
    EXPECT_EQ(WyvraDataService::clipboardAccessAllowed(), std::nullopt);

    // Only a stored bool is an answer. QVariant would turn these values into true if asked for a
    // bool, so the type has to be checked before the value.
    for (const QVariant& other : {QVariant(u"true"_s), QVariant(qint64(1)), QVariant(1.0), QVariant(QByteArray("1"))}) {
        SCOPED_TRACE(other.toString().toStdString());
        suite().set(key, other);
        EXPECT_EQ(WyvraDataService::clipboardAccessAllowed(), std::nullopt);
    }
}

TEST_F(ClipboardHistorySwitchesTest, AutoCaptureIsABoolKeyOffWhenUnset)
{
    EXPECT_FALSE(WyvraDataService::clipboardAutoCapture());
    WyvraDataService::setClipboardAutoCapture(true);
    EXPECT_EQ(suite().object(u"wyvra_clipboard_auto_capture"_s), QVariant(true));
    EXPECT_TRUE(WyvraDataService::clipboardAutoCapture());
    // The flag can also be found in the flag cache by now, so the cache and the suite agree.
    EXPECT_EQ(WyvraDataService::cachedFlag(u"wyvra_clipboard_auto_capture"_s), true);
}

TEST_F(ClipboardHistorySwitchesTest, PasteChangeCountsAreMinusOneUnlessAnIntegerIsStored)
{
    const struct {
        const char* name;
        QVariant stored;
        qint64 expected;
    } cases[] = {
        {"unset", QVariant(), -1},
        {"integer", QVariant(qint64(17)), 17},
        {"zero", QVariant(qint64(0)), 0},
        {"whole real", QVariant(3.0), 3},
        {"fraction", QVariant(3.5), -1},
        {"text", QVariant(u"7"_s), -1},
        {"bool", QVariant(true), -1},
    };
    const QString keys[] = {u"wyvra_last_seen_paste_change_count"_s, u"wyvra_last_autocaptured_paste_change_count"_s};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const QString& key : keys)
            suite().set(key, c.stored);
        EXPECT_EQ(WyvraDataService::lastSeenPasteChangeCount(), c.expected);
        EXPECT_EQ(WyvraDataService::lastAutoCapturedPasteChangeCount(), c.expected);
    }

    // Two different numbers, so that setters writing to each other's key would show.
    WyvraDataService::setLastSeenPasteChangeCount(41);
    WyvraDataService::setLastAutoCapturedPasteChangeCount(40);
    EXPECT_EQ(suite().integer(keys[0]), 41);
    EXPECT_EQ(suite().integer(keys[1]), 40);
}

TEST_F(ClipboardHistorySwitchesTest, TheSwitchesOutliveTheSignOutWipe)
{
    // The values are written while user 42 is signed in, and still do not count as that user's
    // data.
    WyvraDataService::setCurrentUserId(u"42"_s);
    WyvraDataService::setClipboardAccessAllowed(true);
    WyvraDataService::setClipboardAutoCapture(true);
    WyvraDataService::setLastSeenPasteChangeCount(5);
    WyvraDataService::wipeUserData(false);
    EXPECT_EQ(WyvraDataService::clipboardAccessAllowed(), true);
    EXPECT_TRUE(WyvraDataService::clipboardAutoCapture());
    EXPECT_EQ(WyvraDataService::lastSeenPasteChangeCount(), 5);
}

TEST_F(ClipboardHistorySwitchesTest, WithoutASuiteReadsGiveTheirUnsetValues)
{
    // Stored while the suite is still there, so the unset values read below come from its absence
    // and not from empty keys.
    WyvraDataService::setClipboardAccessAllowed(true);
    WyvraDataService::setLastSeenPasteChangeCount(5);
    withoutSuite();
    EXPECT_EQ(WyvraDataService::clipboardAccessAllowed(), std::nullopt);
    EXPECT_FALSE(WyvraDataService::clipboardAutoCapture());
    EXPECT_EQ(WyvraDataService::lastSeenPasteChangeCount(), -1);

    WyvraDataService::setClipboardAccessAllowed(false);
    WyvraDataService::setLastAutoCapturedPasteChangeCount(9);
    // The fixture's suite() still reaches the store. It shows the earlier true, so the setter
    // called without a suite changed nothing.
    EXPECT_EQ(suite().object(u"wyvra_clipboard_access_allowed"_s), QVariant(true));
    EXPECT_FALSE(suite().object(u"wyvra_last_autocaptured_paste_change_count"_s).isValid());
}

} // namespace
} // namespace wyvra
