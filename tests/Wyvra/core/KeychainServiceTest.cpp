/*
 * Checks how KeychainService stores, reads and removes text values, and how it finds the auth
 * token across the shared store, the application's own keychain and a cache. The tests put items
 * straight into the fixture's fake keychain, call the static methods, then look at the fake's
 * items, its recorded calls or the captured log. Own and shared items differ in their query, so a
 * test can tell which copy was read, moved or deleted.
 */
#include "Wyvra/core/KeychainService.h"

#include "Wyvra/appgroup/WyvraDataService.h"
#include "platform/log/Log.h"
#include "shared/SharedKeychain.h"
#include "tests/support/AppGroupFixture.h"

using namespace Qt::StringLiterals;

namespace wyvra {
using testing::FakeKeychain;

namespace {

// The service text must be the one KeychainService writes under, or the direct lookups here would
// miss its items.
platform::KeychainItemQuery ownItem(const QString& account)
{
    return {u"com.orvane.wyvra"_s, account};
}

// Under the same account this is another item than ownItem gives, which lets the token tests hold
// two different values at once.
platform::KeychainItemQuery sharedItem(const QString& account)
{
    return {QString::fromLatin1(SharedKeychain::service), account, QString::fromLatin1(SharedKeychain::accessGroup), true};
}

class KeychainServiceTest : public testing::AppGroupFixture {
protected:
    log::Capture logs;
};

TEST_F(KeychainServiceTest, ItemsLiveInTheApplicationsOwnKeychain)
{
    KeychainService::write(u"value"_s, u"k"_s);
    EXPECT_EQ(keychain->item(ownItem(u"k"_s)), QByteArray("value"));
    EXPECT_EQ(KeychainService::read(u"k"_s), u"value"_s);
    EXPECT_EQ(KeychainService::readStatus(u"k"_s), 0);
    KeychainService::remove(u"k"_s);
    EXPECT_EQ(KeychainService::read(u"k"_s), std::nullopt);
    // Missing and locked both read as nothing; the status tells them apart, with -25300 here and
    // -25308 in the next test.
    EXPECT_EQ(KeychainService::readStatus(u"k"_s), -25300);
}

TEST_F(KeychainServiceTest, LockedKeyringReadsNothingButReportsItsStatus)
{
    keychain->put(ownItem(u"k"_s), "value");
    keychain->setLocked(true);
    EXPECT_EQ(KeychainService::read(u"k"_s), std::nullopt);
    EXPECT_EQ(KeychainService::readStatus(u"k"_s), -25308);
}

TEST_F(KeychainServiceTest, AFailedWriteIsLoggedAndKeepsTheOldValue)
{
    KeychainService::write(u"old"_s, u"k"_s);
    // Scripted after the first write, so that the old value is in place before a store is refused.
    keychain->answer({FakeKeychain::Operation::store, -25299});
    KeychainService::write(u"new"_s, u"k"_s);
    EXPECT_EQ(logs.count(u"[KeychainService] write failed for k (-25299)"_s), 1);
    EXPECT_EQ(KeychainService::read(u"k"_s), u"old"_s);
}

TEST_F(KeychainServiceTest, InvalidUtf8ReadsAsNothing)
{
    // The byte 0xC3 opens a two-byte UTF-8 sequence, and with nothing after it the value cannot be
    // decoded.
    keychain->put(ownItem(u"k"_s), "\xc3");
    EXPECT_EQ(KeychainService::read(u"k"_s), std::nullopt);
}

TEST_F(KeychainServiceTest, ASharedTokenIsReturnedWithoutReadingTheOwnKeychain)
{
    keychain->put(sharedItem(u"auth_jwt"_s), "shared-jwt");
    keychain->put(ownItem(u"auth_jwt"_s), "own-jwt");
    EXPECT_EQ(KeychainService::authToken(), u"shared-jwt"_s);
    // A fallback read made too early would still return the right token, so the recorded calls are
    // checked and not just the result.
    for (const auto& call : keychain->calls())
        EXPECT_NE(call.query.service, u"com.orvane.wyvra"_s);
}

TEST_F(KeychainServiceTest, AnOwnTokenMovesIntoTheSharedStore)
{
    keychain->put(ownItem(u"auth_jwt"_s), "own-jwt");
    EXPECT_EQ(KeychainService::authToken(), u"own-jwt"_s);
    EXPECT_EQ(keychain->item(sharedItem(u"auth_jwt"_s)), QByteArray("own-jwt"));
    EXPECT_EQ(keychain->item(ownItem(u"auth_jwt"_s)), std::nullopt);

    keychain->clearCalls();
    EXPECT_EQ(KeychainService::authToken(), u"own-jwt"_s);
    EXPECT_TRUE(keychain->calls().isEmpty()) << "served from the cache";
}

TEST_F(KeychainServiceTest, AnOwnTokenStaysWhenTheSharedStoreRefusesIt)
{
    keychain->put(ownItem(u"auth_jwt"_s), "own-jwt");
    keychain->answer({FakeKeychain::Operation::store, -25299, true});

    EXPECT_EQ(KeychainService::authToken(), u"own-jwt"_s);
    // With the shared copy refused, deleting the own item would lose the one stored copy of the
    // token.
    EXPECT_EQ(keychain->item(ownItem(u"auth_jwt"_s)), QByteArray("own-jwt"));
    EXPECT_FALSE(suite().object(u"wyvra_auth_jwt"_s).isValid());
    EXPECT_EQ(KeychainService::authToken(), u"own-jwt"_s);
}

TEST_F(KeychainServiceTest, NoTokenAnywhereGivesNothing)
{
    EXPECT_EQ(KeychainService::authToken(), std::nullopt);
}

TEST_F(KeychainServiceTest, ClearAuthTokenLeavesNoCopyAnywhere)
{
    keychain->put(sharedItem(u"auth_jwt"_s), "shared-jwt");
    keychain->put(ownItem(u"auth_jwt"_s), "own-jwt");
    suite().setString(u"wyvra_auth_jwt"_s, u"legacy-jwt"_s);
    // Asking first gives the service a chance to cache the token; a cached value that survived the
    // clearing would show in the next ask.
    ASSERT_EQ(KeychainService::authToken(), u"shared-jwt"_s);

    KeychainService::clearAuthToken();

    EXPECT_EQ(KeychainService::authToken(), std::nullopt);
    EXPECT_EQ(keychain->itemCount(), 0);
    EXPECT_FALSE(suite().object(u"wyvra_auth_jwt"_s).isValid());
}

// The text holds a first line v1 and then one id per line, blank lines being dropped. A bare v1 is
// an empty list, while text without that line, empty text or a missing item gives nothing.
TEST_F(KeychainServiceTest, DeliveredNotificationIds)
{
    struct Case {
        std::optional<QByteArray> stored;
        std::optional<QStringList> expected;
    };
    const std::vector<Case> cases = {
        {QByteArray("v1\nA\nB"), QStringList{u"A"_s, u"B"_s}},
        {QByteArray("v1"), QStringList{}},
        {QByteArray("v1\n\nA\n"), QStringList{u"A"_s}},
        {QByteArray("A\nB"), std::nullopt},
        {QByteArray(""), std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored.value_or("<none>").toStdString());
        // The keychain lives on through the loop, so a case without an item has to remove what the
        // case before it stored.
        if (c.stored)
            keychain->put(ownItem(u"notif_delivered_ids"_s), *c.stored);
        else
            keychain->remove(ownItem(u"notif_delivered_ids"_s));
        EXPECT_EQ(KeychainService::deliveredNotificationIds(), c.expected);
    }
}

} // namespace
} // namespace wyvra
