/*
 * Tests the settings and sign-in state that the helper reads and writes through two stores, here
 * both in memory: the app group's suite and the helper's own standard defaults. Some calls that
 * look like plain reads also write. Asking for the writing switch updates what the helper saw, and
 * asking for consent may show a prompt and store the answer. For that reason the tables set the
 * stores, make the call and then look at the stores again, in that order.
 */
#include "Wyvra/appgroup/WritingHelperBridge.h"
#include "Wyvra_Assistant/HelperSharedState.h"
#include "platform/defaults/MemoryDefaults.h"
#include "tests/Wyvra/appgroup/HeardNotifications.h"
#include "tests/support/ManualClock.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace wyvra;
using assistant::HelperSharedState;

namespace {

const QString switchKey = QString::fromLatin1(WyvraDataService::systemWideWritingCheckKey);
const QString sawKey = QString::fromLatin1(WyvraDataService::helperSawEnabledKey);
const QString directKey = QString::fromLatin1(WyvraDataService::directSuggestsKey);
// This key belongs to the standard store, while the three above are used with the suite.
const QString consentKey = QString::fromLatin1(HelperSharedState::consentKey);

// The callbacks capture the fixture and read allow and token at the time of the call, so a test
// can change either after state has been built. The two stores must stay declared above state,
// which takes them in its initializer.
struct SharedStateFixture : ::testing::Test {
    std::shared_ptr<platform::MemoryDefaults> suite = std::make_shared<platform::MemoryDefaults>();
    std::shared_ptr<platform::MemoryDefaults> standard = std::make_shared<platform::MemoryDefaults>();
    int prompts = 0;
    bool allow = true;
    std::optional<QString> token;
    HelperSharedState state{suite, standard, [this] { ++prompts; return std::optional(allow); }, [this] { return token; }};
};

TEST_F(SharedStateFixture, TheSwitchIsMirroredIntoSawEnabledOnlyWhenThatLagsBehind)
{
    struct Case {
        const char* name;
        QVariant stored;  // the switch
        QVariant saw;     // what the helper saw before
        bool expected;
    };
    // An invalid QVariant means the key is absent. After the call the saw key holds a real bool in
    // each row: with both absent it becomes false, and the text "yes" is replaced by true.
    const Case cases[] = {
        {"both absent", {}, {}, false},
        {"switch on, saw absent", true, {}, true},
        {"switch on, saw a text", true, u"yes"_s, true},
        {"switch off, saw on", false, true, false},
        {"switch on, saw on", true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        suite->set(switchKey, c.stored);
        suite->set(sawKey, c.saw);
        EXPECT_EQ(state.isSystemWideWritingEnabled(), c.expected);
        // The type needs its own check because the text "yes" would also convert to true, and a
        // value left unreplaced would pass the next line.
        EXPECT_EQ(suite->object(sawKey).userType(), QMetaType::Bool);
        EXPECT_EQ(suite->object(sawKey).toBool(), c.expected);
    }
}

TEST_F(SharedStateFixture, WithoutTheAppGroupTheSwitchIsOffAndOnlyTheNotificationGoesOut)
{
    // Listening has to begin before publishStatus, or the notification would be missed.
    wyvra::testing::HeardNotifications heard({QString::fromLatin1(WyvraDataService::systemWideWritingStatusChangedName)});
    // The prompt here would say yes, so the refusal at the end comes from the missing suite and
    // not from the user's answer.
    HelperSharedState orphan(nullptr, standard, [] { return std::optional(true); }, [] { return std::optional<QString>(); });
    EXPECT_FALSE(orphan.isSystemWideWritingEnabled());
    orphan.publishStatus(true);
    EXPECT_EQ(heard.settled().size(), 1);
    EXPECT_FALSE(orphan.confirmDirectSuggests());
}

TEST_F(SharedStateFixture, PublishingWritesTrustAndHeartbeatThenNotifies)
{
    // The heartbeat is compared for exact equality with the current time, so the clock must not
    // move between the write and the check.
    wyvra::testing::ScopedManualClock clock;
    wyvra::testing::HeardNotifications heard({QString::fromLatin1(WyvraDataService::systemWideWritingStatusChangedName)});
    state.publishStatus(false);
    // An absent key would give an invalid QVariant, which is not equal to false, so missing trust
    // has to be written out.
    EXPECT_EQ(suite->object(QString::fromLatin1(WyvraDataService::systemWideWritingAXTrustedKey)), QVariant(false));
    EXPECT_EQ(suite->date(QString::fromLatin1(WyvraDataService::systemWideWritingHeartbeatKey)), platform::Clock::now());
    EXPECT_EQ(heard.settled().size(), 1);
}

TEST_F(SharedStateFixture, AnEmptyTokenCountsAsSignedOut)
{
    // The same state object is asked three times while token changes, which shows that the token
    // is fetched afresh and not remembered from the first call.
    EXPECT_EQ(state.authToken(), std::nullopt);
    token = u""_s;
    EXPECT_EQ(state.authToken(), std::nullopt);
    token = u"jwt"_s;
    EXPECT_EQ(state.authToken(), u"jwt"_s);
}

TEST_F(SharedStateFixture, DirectSuggestsConsent)
{
    struct Case {
        const char* name;
        QVariant direct;
        QVariant confirmed;
        bool allow;
        bool expected;
        int prompts;
        QVariant directAfter;
        QVariant confirmedAfter;
    };
    // The prompt appears only when the setting is on and no consent is stored. "Already confirmed"
    // has allow set to false and still expects true with 0 prompts, so the dialog is not
    // consulted. A refusal switches the setting itself off and stores no consent, so switching it
    // on again leads back to the prompt.
    const Case cases[] = {
        {"setting absent", {}, {}, true, false, 0, {}, {}},
        {"setting off", false, {}, true, false, 0, false, {}},
        {"already confirmed", true, true, false, true, 0, true, true},
        {"allowed", true, {}, true, true, 1, true, true},
        {"refused", true, {}, false, false, 1, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        suite->set(directKey, c.direct);
        standard->set(consentKey, c.confirmed);
        // The counter belongs to the fixture and would otherwise carry over from the previous row.
        prompts = 0;
        allow = c.allow;
        EXPECT_EQ(state.confirmDirectSuggests(), c.expected);
        EXPECT_EQ(prompts, c.prompts);
        EXPECT_EQ(suite->object(directKey), c.directAfter);
        EXPECT_EQ(standard->object(consentKey), c.confirmedAfter);
    }
}

TEST_F(SharedStateFixture, WithoutADialogNothingIsDecided)
{
    // An empty optional means the question could not be put, which differs from a refusal: the
    // call returns false, but the setting stays on and no consent is stored, so it can still be
    // asked later.
    HelperSharedState headless(suite, standard, [] { return std::optional<bool>(); }, {});
    suite->setBool(directKey, true);
    EXPECT_FALSE(headless.confirmDirectSuggests());
    EXPECT_EQ(suite->object(directKey), QVariant(true));
    EXPECT_FALSE(standard->object(consentKey).isValid());
}

} // namespace
