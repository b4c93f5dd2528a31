/*
 * Checks the short list of recent keyboard exchanges and the conversation key that ties them
 * together. Both live in the shared suite under names ending in the user id, so the fixture signs
 * in user 7 first. The session hands out the key, the store stamps it on appended turns, and the
 * context block uses only turns with the current key. Idle time is measured on a manual clock from
 * the last recorded turn.
 */
#include "Wyvra/appgroup/WyvraDataService.h"
#include "Wyvra/conversation/ConversationSession.h"
#include "Wyvra/conversation/KeyboardContextStore.h"
#include "tests/support/AppGroupFixture.h"
#include "tests/support/ManualClock.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace wyvra {
namespace {

class KeyboardContextStoreTest : public testing::AppGroupFixture {
protected:
    KeyboardContextStoreTest() { WyvraDataService::setCurrentUserId(u"7"_s); }

    KeyboardContextStore store;
    ConversationSession session;
    testing::ScopedManualClock clock;
};

TEST_F(KeyboardContextStoreTest, KeepsTheFourNewestExchangesUnderTheUsersKey)
{
    // Five exchanges for four places: the first one is pushed out and the list starts at "prompt
    // 2".
    for (int i = 1; i <= 5; ++i)
        store.append(u"prompt %1"_s.arg(i), u"answer %1"_s.arg(i), u"smartAssist"_s);
    const QList<KeyboardContextStore::Turn> turns = store.load();
    ASSERT_EQ(turns.size(), 4);
    EXPECT_EQ(turns.first().prompt, u"prompt 2"_s);
    EXPECT_EQ(turns.last().response, u"answer 5"_s);
    EXPECT_EQ(turns.last().conversationKey, session.currentKey());
    // Appending also records the time of the turn, in seconds, under the name that the session's
    // idle check relies on.
    EXPECT_TRUE(suite().data(u"wyvra_keyboard_context_turns_u7"_s).has_value());
    EXPECT_DOUBLE_EQ(suite().doubleValue(u"wyvra_conversation_last_turn_at_u7"_s),
                     double(clock->currentTime().toMSecsSinceEpoch()) / 1000.0);
    // Another user has a list of their own.
    WyvraDataService::setCurrentUserId(u"8"_s);
    EXPECT_TRUE(store.load().isEmpty());
}

TEST_F(KeyboardContextStoreTest, TheBlockHoldsTheCurrentConversationOfPersonalRequestsOnly)
{
    const QString key = session.currentKey();
    // Only the third turn carries the current key. A turn from another conversation and one
    // without a key are both left out.
    store.save({{u"old"_s, u"other chat"_s, u"smartAssist"_s, clock->currentTime(), u"ANOTHER-KEY"_s},
                {u"no key"_s, u"none"_s, u"smartAssist"_s, clock->currentTime(), std::nullopt},
                {u"Hi"_s, u"Hello!"_s, u"personalReply"_s, clock->currentTime(), key}});
    const QString expected = u"Recent keyboard exchanges:\nUser: Hi\nAssistant: Hello!"_s;
    EXPECT_EQ(store.contextBlock(u"smartAssist"_s), expected);
    EXPECT_EQ(store.contextBlock(u"personalReply"_s), expected);
    // Other request types get no block at all, although a matching turn is stored.
    for (const char* other : {"rephrase", "sentenceCorrection", "assistant"})
        EXPECT_FALSE(store.contextBlock(QString::fromLatin1(other))) << other;
}

TEST_F(KeyboardContextStoreTest, EntriesAreClippedAndOnlyTheNewestFitTheBudget)
{
    const QString key = session.currentKey();
    const QString longPrompt = QString(1000, u'p');
    const QString longAnswer = QString(1000, u'a');
    store.save({{longPrompt, longAnswer, u"smartAssist"_s, clock->currentTime(), key},
                {u"newer "_s + longPrompt, longAnswer, u"smartAssist"_s, clock->currentTime(), key}});
    const std::optional<QString> block = store.contextBlock(u"smartAssist"_s);
    ASSERT_TRUE(block);
    EXPECT_TRUE(block->startsWith(u"Recent keyboard exchanges:\nUser: newer "_s));
    // The texts hold no line breaks of their own, so an empty line could only come from a second
    // entry.
    EXPECT_FALSE(block->contains(u"\n\n"_s)) << "one entry only";
    EXPECT_LE(block->size(), 28 + 1000);
    EXPECT_TRUE(block->contains(u"…\nAssistant: "_s));
}

TEST_F(KeyboardContextStoreTest, AnUnreadableListCountsAsEmpty)
{
    suite().setData(u"wyvra_keyboard_context_turns_u7"_s, "not json");
    EXPECT_FALSE(store.contextBlock(u"smartAssist"_s));
    // Appending starts over from an empty list and replaces the unreadable data, so one turn is
    // loaded afterwards.
    store.append(u"p"_s, u"r"_s, u"smartAssist"_s);
    EXPECT_EQ(store.load().size(), 1);
}

TEST_F(KeyboardContextStoreTest, TheConversationKeyIsKeptUntilRotatedAfterIdleness)
{
    EXPECT_FALSE(suite().string(u"wyvra_conversation_key_u7"_s));
    // Asking for a block before there is a key gives nothing. The key is created and stored by the
    // first currentKey call.
    EXPECT_FALSE(store.contextBlock(u"smartAssist"_s));
    const QString key = session.currentKey();
    EXPECT_EQ(suite().string(u"wyvra_conversation_key_u7"_s), key);
    EXPECT_EQ(key.size(), 36);
    EXPECT_EQ(key, key.toUpper());

    EXPECT_FALSE(session.rotateIfIdle()) << "no turn recorded yet";
    session.markTurn();
    clock->advance(120);
    // Exactly 120 seconds still counts as the same conversation, and 121 does not.
    EXPECT_FALSE(session.rotateIfIdle());
    EXPECT_EQ(session.currentKey(), key);
    clock->advance(1);
    EXPECT_TRUE(session.rotateIfIdle());
    EXPECT_NE(session.currentKey(), key);
}

TEST_F(KeyboardContextStoreTest, WithoutTheSuiteNothingIsKeptAndEveryKeyIsNew)
{
    withoutSuite();
    store.append(u"p"_s, u"r"_s, u"smartAssist"_s);
    EXPECT_TRUE(store.load().isEmpty());
    EXPECT_FALSE(store.contextBlock(u"smartAssist"_s));
    // With nowhere to store a key, each call makes a fresh one.
    EXPECT_NE(session.currentKey(), session.currentKey());
}

} // namespace
} // namespace wyvra
