/*
 * Runs the static SharedKeychain calls against a fake keychain and checks their results together
 * with what they leave behind: stored items, recorded queries, log lines and the group state. That
 * state is shared by the whole process and has three values: nullopt until a call shows whether
 * the access group can be used, true once it has worked, and false once a call met missing
 * entitlement (-34018). After the switch to false, calls go to the target's own Keychain without
 * an access group. Because the state would outlive a test, the fixture forgets it before and after
 * each one.
 */
#include "shared/SharedKeychain.h"

#include "platform/log/Log.h"
#include "tests/support/FakeKeychain.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

using namespace Qt::StringLiterals;

namespace wyvra {
using testing::FakeKeychain;
using Read = SharedKeychain::Read;
namespace Status = platform::KeychainStatus;

namespace {

// The tests count this line to prove that the switch is announced once, so it has to match the
// logged text.
const QString unavailableLine =
    u"[SharedKeychain] shared access group unavailable (-34018); using this target's own Keychain. "
    "Signed builds need the keychain-access-groups entitlement."_s;

platform::KeychainItemQuery groupItem(const QString& account)
{
    return {QString::fromLatin1(SharedKeychain::service), account, QString::fromLatin1(SharedKeychain::accessGroup), true};
}

platform::KeychainItemQuery ownItem(const QString& account)
{
    // Leaves the access group without a value, which is how the tests tell an own-Keychain query
    // from a group query.
    return {QString::fromLatin1(SharedKeychain::service), account};
}

class SharedKeychainTest : public ::testing::Test {
protected:
    void SetUp() override { SharedKeychain::resetForTesting(); }
    void TearDown() override { SharedKeychain::resetForTesting(); }

    // TearDown runs before these members are destroyed, so the group state is forgotten while the
    // fake and the log capture still exist.
    testing::ScopedFakeKeychain keychain;
    log::Capture logs;
};

TEST_F(SharedKeychainTest, ConstantsNameTheSharedGroup)
{
    EXPECT_EQ(QString::fromLatin1(SharedKeychain::accessGroup),
              QString::fromLatin1(SharedKeychain::teamPrefix) + u".com.orvane.wyvra.shared"_s);
    // The suffix ".com.orvane.wyvra.shared" has 24 characters, so a total of 34 leaves exactly 10
    // for the team prefix. The comparison above would also pass with an empty or shortened prefix.
    EXPECT_EQ(QString::fromLatin1(SharedKeychain::accessGroup).size(), 34);
}

TEST_F(SharedKeychainTest, WriteThenReadUsesTheAccessGroup)
{
    EXPECT_TRUE(SharedKeychain::write(u"token-1"_s, u"auth_jwt"_s));
    EXPECT_EQ(SharedKeychain::read(u"auth_jwt"_s), Read::value(u"token-1"_s));
    EXPECT_EQ(keychain->text(QString::fromLatin1(SharedKeychain::service), u"auth_jwt"_s,
                             QString::fromLatin1(SharedKeychain::accessGroup)),
              u"token-1"_s);
    // The first recorded call comes from the write, so this shows that the group is addressed from
    // the start. The whole query is compared, not just the account.
    EXPECT_EQ(keychain->calls().first().query, groupItem(u"auth_jwt"_s));
    EXPECT_EQ(SharedKeychain::groupAvailable(), true);
}

TEST_F(SharedKeychainTest, FirstReadOfMissingItemIsAbsentAndMakesTheGroupKnown)
{
    EXPECT_EQ(SharedKeychain::groupAvailable(), std::nullopt);
    // "Not found" is still an answer from the group, so an absent item is enough to turn the state
    // from unknown to true.
    EXPECT_EQ(SharedKeychain::read(u"auth_jwt"_s), Read::absent());
    EXPECT_EQ(SharedKeychain::groupAvailable(), true);
}

TEST_F(SharedKeychainTest, WriteReplacesAndKeepsTheOldValueWhenTheStoreFails)
{
    ASSERT_TRUE(SharedKeychain::write(u"old"_s, u"auth_jwt"_s));
    // Only the store is scripted to fail, so the read below still reaches the stored item. It
    // finds "old" only if a write does not delete the item before storing the new one.
    keychain->answer({FakeKeychain::Operation::store, -25299});

    EXPECT_FALSE(SharedKeychain::write(u"new"_s, u"auth_jwt"_s));
    EXPECT_EQ(SharedKeychain::read(u"auth_jwt"_s), Read::value(u"old"_s));
    EXPECT_EQ(logs.count(u"[SharedKeychain] write failed for auth_jwt (-25299)"_s), 1);
}

TEST_F(SharedKeychainTest, ReadResults)
{
    struct Case {
        const char* name;
        std::function<void(FakeKeychain&)> arrange;
        Read expected;
    };
    // The bytes of "héllo" are six (c3 a9 is the é) and decode to five characters. Empty data
    // counts as a value, not as absent. ff fe is never valid UTF-8: the keychain call itself
    // succeeded, so the failure carries status 0 instead of an error code.
    const std::vector<Case> cases = {
        {"utf8 value", [](FakeKeychain& k) { k.put(groupItem(u"k"_s), QByteArray("h\xc3\xa9llo")); }, Read::value(u"héllo"_s)},
        {"empty value", [](FakeKeychain& k) { k.put(groupItem(u"k"_s), QByteArray("")); }, Read::value(QString())},
        {"invalid utf8", [](FakeKeychain& k) { k.put(groupItem(u"k"_s), QByteArray("\xff\xfe")); }, Read::failed(0)},
        {"missing", [](FakeKeychain&) {}, Read::absent()},
        {"locked", [](FakeKeychain& k) { k.setLocked(true); }, Read::locked()},
        {"other status", [](FakeKeychain& k) { k.answer({FakeKeychain::Operation::copyMatching, -25293}); }, Read::failed(-25293)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with an unknown group state and a fake of its own, so an item or
        // scripted answer from one case cannot reach the next.
        SharedKeychain::resetForTesting();
        testing::ScopedFakeKeychain fresh;
        c.arrange(*fresh);
        EXPECT_EQ(SharedKeychain::read(u"k"_s), c.expected);
    }
}

TEST_F(SharedKeychainTest, LockedOrFailedReadsLeaveTheGroupStateUnknown)
{
    // A locked keychain and an unrelated error both say nothing about the entitlement. Neither may
    // settle the state, or one bad moment would fix the choice of keychain for later calls.
    keychain->setLocked(true);
    EXPECT_EQ(SharedKeychain::read(u"auth_jwt"_s), Read::locked());
    keychain->setLocked(false);
    keychain->answer({FakeKeychain::Operation::copyMatching, -25293, std::nullopt, std::nullopt, 1});
    EXPECT_EQ(SharedKeychain::read(u"auth_jwt"_s), Read::failed(-25293));
    EXPECT_EQ(SharedKeychain::groupAvailable(), std::nullopt);
}

TEST_F(SharedKeychainTest, DeletesNeverDecideTheGroupState)
{
    // The item does not exist, yet unlike a read that finds nothing this leaves the state unknown.
    // A delete that meets missing entitlement does set it to false, as the table of fallback cases
    // below shows.
    SharedKeychain::remove(u"auth_jwt"_s);
    EXPECT_EQ(SharedKeychain::groupAvailable(), std::nullopt);
}

TEST_F(SharedKeychainTest, MissingEntitlementSwitchesToTheOwnKeychainOnceForGood)
{
    keychain->denyAccessGroup();
    keychain->put(ownItem(u"auth_jwt"_s), "own-token");

    // One call does both attempts: the group query is refused, the switch is logged, and the same
    // read is repeated in the own Keychain, so the caller gets the value and no error.
    EXPECT_EQ(SharedKeychain::read(u"auth_jwt"_s), Read::value(u"own-token"_s));
    EXPECT_EQ(SharedKeychain::groupAvailable(), false);
    EXPECT_EQ(logs.count(unavailableLine), 1);

    // The refused group query of the first read is in the record; without clearing it the loop
    // below would find a call with an access group.
    keychain->clearCalls();
    EXPECT_TRUE(SharedKeychain::write(u"t2"_s, u"auth_jwt"_s));
    EXPECT_EQ(SharedKeychain::read(u"auth_jwt"_s), Read::value(u"t2"_s));
    SharedKeychain::remove(u"auth_jwt"_s);
    EXPECT_EQ(SharedKeychain::read(u"auth_jwt"_s), Read::absent());
    for (const auto& call : keychain->calls())
        EXPECT_FALSE(call.query.accessGroup.has_value());
    EXPECT_EQ(logs.count(unavailableLine), 1);
}

TEST_F(SharedKeychainTest, EachPublicCallFallsBackWhenItMeetsMissingEntitlement)
{
    struct Case {
        const char* name;
        std::function<void()> call;
        std::function<void(FakeKeychain&)> check;
    };
    // Both cases start with "old" in the own Keychain, so the checks show that the repeated
    // attempt acted there: the write turns it into "v", the delete leaves no item. Reads are
    // covered by the test above.
    const std::vector<Case> cases = {
        {"write", [] { EXPECT_TRUE(SharedKeychain::write(u"v"_s, u"k"_s)); },
         [](FakeKeychain& k) { EXPECT_EQ(k.item(ownItem(u"k"_s)), QByteArray("v")); }},
        {"delete", [] { SharedKeychain::remove(u"k"_s); },
         [](FakeKeychain& k) { EXPECT_EQ(k.item(ownItem(u"k"_s)), std::nullopt); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SharedKeychain::resetForTesting();
        // The log capture belongs to the fixture and spans all cases; without this the second case
        // would count two switch lines.
        logs.clear();
        testing::ScopedFakeKeychain fresh;
        fresh->denyAccessGroup();
        fresh->put(ownItem(u"k"_s), "old");
        c.call();
        c.check(*fresh);
        EXPECT_EQ(SharedKeychain::groupAvailable(), false);
        EXPECT_EQ(logs.count(unavailableLine), 1);
    }
}

TEST_F(SharedKeychainTest, AKnownGroupCanStillBeLostLater)
{
    ASSERT_TRUE(SharedKeychain::write(u"v"_s, u"k"_s));
    ASSERT_EQ(SharedKeychain::groupAvailable(), true);
    // A state of true is not final: each call can still discover that the group is refused. The
    // value written before stays behind in the group and is not carried over.
    keychain->denyAccessGroup();
    EXPECT_EQ(SharedKeychain::read(u"k"_s), Read::absent()); // the own keychain holds nothing
    EXPECT_EQ(SharedKeychain::groupAvailable(), false);
}

TEST_F(SharedKeychainTest, SecondAttemptFailingInTheOwnKeychainIsNotLoggedAsWriteFailure)
{
    keychain->denyAccessGroup();
    // The write makes two attempts: the group refuses the first, and the own Keychain answers the
    // second with -25299. The caller gets false, but the switch line is the one logged, unlike a
    // write that fails on its first attempt.
    keychain->answer({FakeKeychain::Operation::store, -25299, false});

    EXPECT_FALSE(SharedKeychain::write(u"v"_s, u"k"_s));
    EXPECT_EQ(logs.countContaining(u"write failed"_s), 0);
    EXPECT_EQ(logs.count(unavailableLine), 1);
}

TEST_F(SharedKeychainTest, MissingEntitlementWithoutTheGroupIsReportedAsIs)
{
    keychain->denyAccessGroup();
    // This read uses up the switch, so the calls below start in the own Keychain.
    ASSERT_EQ(SharedKeychain::read(u"k"_s), Read::absent());
    // With no group in the query there is nothing left to fall back to, so -34018 is handled like
    // any other error: the read returns it, the write logs it, and no second switch line appears.
    keychain->answer({FakeKeychain::Operation::copyMatching, Status::missingEntitlement, false});
    keychain->answer({FakeKeychain::Operation::store, Status::missingEntitlement, false});

    EXPECT_EQ(SharedKeychain::read(u"k"_s), Read::failed(Status::missingEntitlement));
    EXPECT_FALSE(SharedKeychain::write(u"v"_s, u"k"_s));
    EXPECT_EQ(logs.count(u"[SharedKeychain] write failed for k (-34018)"_s), 1);
    EXPECT_EQ(logs.count(unavailableLine), 1);
}

TEST_F(SharedKeychainTest, ConcurrentCallersMeetingMissingEntitlementLogOnceAndAllFallBack)
{
    keychain->denyAccessGroup();
    keychain->put(ownItem(u"k"_s), "own");

    constexpr int threads = 16;
    std::vector<std::thread> workers;
    // Several threads can be inside the refused group query before one of them changes the state.
    // Each of the 16 must still end with "own", including those that find the switch already made,
    // while just one logs it.
    std::atomic<int> values = 0;
    for (int i = 0; i < threads; ++i) {
        workers.emplace_back([&] {
            if (SharedKeychain::read(u"k"_s) == Read::value(u"own"_s))
                ++values;
        });
    }
    for (auto& worker : workers)
        worker.join();

    EXPECT_EQ(values, threads);
    EXPECT_EQ(logs.count(unavailableLine), 1);
    EXPECT_EQ(SharedKeychain::groupAvailable(), false);
}

TEST_F(SharedKeychainTest, TextThatCannotBeEncodedIsNotWritten)
{
    // U+D800 is half of a surrogate pair and has no UTF-8 form. The write has to give up before it
    // touches the keychain, so no store is recorded and nothing is logged.
    const QString loneSurrogate(QChar(0xD800));
    EXPECT_FALSE(SharedKeychain::write(loneSurrogate, u"k"_s));
    EXPECT_EQ(keychain->callCount(FakeKeychain::Operation::store), 0);
    EXPECT_TRUE(logs.lines().isEmpty());
}

} // namespace
} // namespace wyvra
