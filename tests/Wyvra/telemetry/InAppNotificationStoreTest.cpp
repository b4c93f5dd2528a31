/*
 * Checks how the notification store takes over a fetched list, which entries it announces on the
 * desktop and what it remembers between refreshes. A test prepares the delivered list in the
 * keychain, lets the fake backend answer a refresh and then compares the store's state, the stored
 * text and the requests caught by a recording notification center. The keychain list decides what
 * counts as new, and a separate list in the defaults holds ids that push has already shown. Both
 * must be set up before the refresh they are meant to influence.
 */
#include "Wyvra/core/KeychainService.h"
#include "Wyvra/telemetry/InAppNotificationStore.h"
#include "Wyvra/telemetry/UserNotificationCenter.h"
#include "tests/Wyvra/core/BackendTestFixture.h"
#include "tests/support/EventLoopWait.h"

#include <QPointer>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace wyvra {
namespace {

using testing::waitUntil;

// Records what would be shown on the desktop.
class RecordingCenter final : public UserNotificationCenter {
public:
    // install() hands back the center that was active before; the destructor puts it back, so
    // these objects must be destroyed in the reverse order of their creation.
    RecordingCenter() { m_previous = install(this); }
    ~RecordingCenter() override { install(m_previous); }
    bool requestAuthorization() override { return false; }
    void add(const Request& request) override { shown.append(request); }
    QStringList identifiers() const
    {
        QStringList ids;
        for (const auto& request : shown)
            ids << request.identifier;
        return ids;
    }
    QList<Request> shown;

private:
    UserNotificationCenter* m_previous = nullptr;
};

// The extra text is inserted as a raw member, which lets a test give a deep link, an empty one or,
// by naming some other member, none at all.
QByteArray entry(const char* id, bool isRead = false, const char* createdAt = "2025-01-01T10:00:00Z",
                 const char* extra = R"("deepLink":null)")
{
    return QByteArray(R"({"id":")") + id + R"(","title":"T )" + id + R"(","body":"B","type":"x","isRead":)"
        + (isRead ? "true" : "false") + R"(,"createdAt":")" + createdAt + "\"," + extra + "}";
}

// The "unread" member is 1 whatever the entries say. Tests expecting a different count thereby
// show that the store counts unread entries itself.
QByteArray envelope(const QList<QByteArray>& entries)
{
    return R"({"unread":1,"notifications":[)" + entries.join(',') + "]}";
}

class InAppNotificationStoreTest : public testing::BackendTestFixture {
protected:
    InAppNotificationStoreTest() { signIn(u"token-1"_s); }

    void answer(const QByteArray& body, int status = 200)
    {
        // Drops the earlier answer first, so each refresh meets exactly one route for the list.
        backend.clearRoutes();
        backend.on("GET", "/api/v1/notifications").reply(status, body);
    }
    void refreshWith(const QByteArray& body, int status = 200)
    {
        answer(body, status);
        // Waits until the refresh has finished, so a test can check its effects on the next line.
        testing::await(store.refresh());
    }
    std::optional<QString> deliveredText()
    {
        return KeychainService::read(QString::fromLatin1(KeychainService::deliveredNotificationIdsKey));
    }
    void storeDelivered(const QString& text)
    {
        KeychainService::write(text, QString::fromLatin1(KeychainService::deliveredNotificationIdsKey));
    }
    // The fallback entry keeps a list that cannot be read apart from one that is present but
    // empty.
    QStringList deliveredIds() { return KeychainService::deliveredNotificationIds().value_or(QStringList{u"<none>"_s}); }

    // Must stand before the store: it is then installed before the store exists and removed only
    // after the store is gone.
    RecordingCenter center;
    InAppNotificationStore store;
};

TEST_F(InAppNotificationStoreTest, TheFirstRunAnnouncesNothingAndTakesEveryIdAsSeen)
{
    // A missing list and one whose first line is not "v1" both count as a first run, so "old" does
    // not survive either.
    for (const QString& stored : {QString(), u"v2\nold"_s}) {
        SCOPED_TRACE(stored.toStdString());
        if (!stored.isNull())
            storeDelivered(stored);
        refreshWith(envelope({entry("a"), entry("b"), entry("c", true)}));
        EXPECT_TRUE(center.shown.isEmpty());
        // The stored text is the version line followed by one id per line. On a first run even the
        // read entry "c" is included, and since all ids are now known, none of them is announced
        // later as new.
        EXPECT_EQ(deliveredText(), u"v1\na\nb\nc"_s);
        EXPECT_EQ(store.unreadCount(), 2);
        EXPECT_EQ(store.notifications().size(), 3);
        // Without this the second round would find the v1 list of the first, and removing it also
        // leaves nothing behind for other tests.
        KeychainService::remove(QString::fromLatin1(KeychainService::deliveredNotificationIdsKey));
    }
}

TEST_F(InAppNotificationStoreTest, NewUnreadOnesAreAnnouncedNewestFirstExceptThosePushDelivered)
{
    storeDelivered(u"v1\nseen\ngone"_s);
    InAppNotificationStore::recordPushDelivered(u"pushed"_s);
    refreshWith(envelope({
        entry("seen"),
        entry("ten", false, "2025-01-01T10:00:00Z"),
        entry("undated", false, "yesterday"),
        entry("eleven", false, "2025-01-01T11:00:00.250Z"),
        entry("read", true, "2025-01-01T12:00:00Z"),
        entry("pushed", false, "2025-01-01T13:00:00Z"),
        entry("ten-too", false, "2025-01-01T11:00:00+01:00"),
    }));

    // "eleven" is newest. "ten-too" at 11:00+01:00 is the same instant as "ten" at 10:00Z, and the
    // tie keeps their order in the list. "undated" has no readable date and goes last. "seen" is
    // in the delivered list, "read" is read and "pushed" was shown by push, so these three are
    // skipped.
    EXPECT_EQ(center.identifiers(), (QStringList{u"wyvra.notif.eleven"_s, u"wyvra.notif.ten"_s,
                                                 u"wyvra.notif.ten-too"_s, u"wyvra.notif.undated"_s}));
    // Of the seven entries only "read" is left out of the count; being announced or not has no
    // influence on it.
    EXPECT_EQ(store.unreadCount(), 6) << "a push-delivered one still counts";
    QStringList kept = deliveredIds();
    kept.sort();
    EXPECT_EQ(kept, (QStringList{u"eleven"_s, u"seen"_s, u"ten"_s, u"ten-too"_s, u"undated"_s}))
        << "ids gone from the list go, read and push-delivered ones are not added";

    // Nothing twice; a notification that left the list and comes back unread is new again.
    refreshWith(envelope({entry("ten")}));
    EXPECT_EQ(center.shown.size(), 4);
    // The refresh before this one listed only "ten", which removed "eleven" from the delivered
    // list. Its return therefore raises the total from 4 to 5, while "ten" stays silent.
    refreshWith(envelope({entry("ten"), entry("eleven")}));
    EXPECT_EQ(center.identifiers().last(), u"wyvra.notif.eleven"_s);
    EXPECT_EQ(center.shown.size(), 5);
}

TEST_F(InAppNotificationStoreTest, ALocalNotificationCarriesItsTextsAndItsDeepLinkWhenThereIsOne)
{
    // The version line alone is a valid empty list. It makes this an ordinary refresh; with
    // nothing stored, it would be a first run and announce nothing.
    storeDelivered(u"v1"_s);
    refreshWith(envelope({entry("a", false, "2025-01-01T12:00:00Z", R"("deepLink":"wyvra://stickers")"),
                          entry("b", false, "2025-01-01T11:00:00Z", R"("deepLink":"")"),
                          entry("c", false, "2025-01-01T10:00:00Z", R"("other":1)")}));
    ASSERT_EQ(center.shown.size(), 3);
    EXPECT_EQ(center.shown.at(0).title, u"T a"_s);
    EXPECT_EQ(center.shown.at(0).body, u"B"_s);
    EXPECT_EQ(center.shown.at(0).userInfo, (QVariantMap{{u"deepLink"_s, u"wyvra://stickers"_s}}));
    // An empty deep link is passed on as it is; only a missing one leaves userInfo empty.
    EXPECT_EQ(center.shown.at(1).userInfo, (QVariantMap{{u"deepLink"_s, u""_s}}));
    EXPECT_TRUE(center.shown.at(2).userInfo.isEmpty());
}

TEST_F(InAppNotificationStoreTest, AnEmptyListEmptiesTheStateAndTheDeliveredList)
{
    storeDelivered(u"v1\na"_s);
    refreshWith(envelope({entry("a")}));
    refreshWith(envelope({}));
    EXPECT_TRUE(store.notifications().isEmpty());
    EXPECT_EQ(store.unreadCount(), 0);
    // The version line remains, so the next refresh announces new entries and is not taken for a
    // first run.
    EXPECT_EQ(deliveredText(), u"v1"_s);
}

TEST_F(InAppNotificationStoreTest, AFailedRefreshChangesNothing)
{
    storeDelivered(u"v1\na"_s);
    // Sets the baseline: "a" is already delivered, "b" is announced, and both are in the stored
    // list afterwards.
    refreshWith(envelope({entry("a"), entry("b")}));
    const auto before = store.notifications();
    const auto text = deliveredText();
    struct Case {
        const char* name;
        QByteArray body;
        int status;
    };
    // 204 and 304 do not mean an empty list, and one malformed entry rejects the whole answer. The
    // bad answers name "c", so accepting any of them would alter the list, the stored ids or the
    // announcements.
    const Case cases[] = {
        {"no content", "", 204},
        {"not modified", "", 304},
        {"server error", envelope({entry("c")}), 500},
        {"not JSON", "<html>", 200},
        {"no notifications member", R"({"items":[]})", 200},
        {"an entry without type", envelope({R"({"id":"c","title":"t","body":"b","isRead":false,"createdAt":"x"})"}), 200},
        {"isRead as text", envelope({entry("c").replace("false", "\"false\"")}), 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        refreshWith(c.body, c.status);
        EXPECT_EQ(store.notifications(), before);
        EXPECT_EQ(store.unreadCount(), 2);
        EXPECT_FALSE(store.isLoading());
        EXPECT_EQ(deliveredText(), text);
    }
    // The one announcement is "b" from the baseline.
    EXPECT_EQ(center.shown.size(), 1);
}

TEST_F(InAppNotificationStoreTest, SignedOutNothingIsAskedAndLoadingIsLeftAlone)
{
    signIn(QString());
    // Without a token no request is built, so refresh() returns before reaching the network.
    EXPECT_FALSE(store.makeRequest(QString(), "GET"));
    answer(envelope({entry("a")}));
    testing::await(store.refresh());
    EXPECT_EQ(backend.requestCount(), 0);
    EXPECT_FALSE(store.isLoading());

    signIn(u"token-2"_s);
    const auto request = store.makeRequest(QString(), "GET");
    ASSERT_TRUE(request);
    // The token is looked up when the request is built: the store was created under token-1, yet
    // token-2 is sent.
    EXPECT_EQ(request->header("Authorization"), "Bearer token-2");
    EXPECT_EQ(request->header("Content-Type"), "application/json");
    EXPECT_EQ(request->url.path(), u"/api/v1/notifications"_s);
}

TEST_F(InAppNotificationStoreTest, StartingTwiceLeavesOneTimerAndStoppingLeavesNone)
{
    answer(envelope({}));
    store.startPolling();
    // A QPointer turns null when its object is destroyed, so it can prove that the second start
    // deleted the first timer and did not merely stop it.
    const QPointer<const QTimer> first = store.pollTimer();
    store.startPolling();
    EXPECT_TRUE(backend.waitForRequests(2)) << "each start refreshes at once";
    EXPECT_FALSE(first) << "the first timer is gone";
    ASSERT_TRUE(store.pollTimer());
    EXPECT_TRUE(store.pollTimer()->isActive());
    EXPECT_EQ(store.pollTimer()->interval(), 30000);
    store.stopPolling();
    EXPECT_FALSE(store.pollTimer());
    // Stopping removes the timer but a refresh already under way may still be running; it is
    // waited for so that it does not outlast the store.
    waitUntil([&] { return !store.isLoading(); });
}

TEST_F(InAppNotificationStoreTest, ThePushDeliveredListKeepsTheNewestTwoHundredDistinctIds)
{
    const auto listed = [this] {
        return standardDefaults().stringArray(QString::fromLatin1(InAppNotificationStore::pushDeliveredKey));
    };
    // An empty id is ignored, and not even an empty list gets written.
    InAppNotificationStore::recordPushDelivered(QString());
    EXPECT_FALSE(listed());
    for (int i = 0; i < 200; ++i)
        InAppNotificationStore::recordPushDelivered(QString::number(i));
    // The list is full with "0" to "199". Repeating "5" adds nothing and pushes nothing out,
    // whereas the new id "200" below costs the oldest one, "0".
    InAppNotificationStore::recordPushDelivered(u"5"_s);
    EXPECT_EQ(listed()->size(), 200);
    EXPECT_EQ(listed()->first(), u"0"_s);
    InAppNotificationStore::recordPushDelivered(u"200"_s);
    EXPECT_EQ(listed()->size(), 200);
    EXPECT_EQ(listed()->first(), u"1"_s);
    EXPECT_EQ(listed()->last(), u"200"_s);
}

TEST(WyvraNotificationTest, CreatedDatesReadInEitherInternetForm)
{
    const auto date = [](const char* text) {
        WyvraNotification n;
        n.createdAt = QString::fromLatin1(text);
        return n.createdDate();
    };
    EXPECT_EQ(date("2025-01-01T10:00:00Z"), QDateTime(QDate(2025, 1, 1), QTime(10, 0), Qt::UTC));
    EXPECT_EQ(date("2025-01-01T10:00:00.250Z"), QDateTime(QDate(2025, 1, 1), QTime(10, 0, 0, 250), Qt::UTC));
    // An offset is converted, not dropped: 12:00 at +02:00 is 10:00 UTC.
    EXPECT_EQ(date("2025-01-01T12:00:00+02:00"), QDateTime(QDate(2025, 1, 1), QTime(10, 0), Qt::UTC));
    // A time without "Z" or an offset names no definite instant and gives no date, as does a bare
    // day.
    EXPECT_FALSE(date("2025-01-01T10:00:00"));
    EXPECT_FALSE(date("2025-01-01"));
    EXPECT_FALSE(date("yesterday"));
}

} // namespace
} // namespace wyvra
