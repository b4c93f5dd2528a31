/*
 * Checks that a BrowserCallbackWait ends exactly once, by an answer, a cancel or its time limit,
 * and that its static helpers recognise callback links and read their items. The answer is kept
 * after the end, so a later wait gets it too, and an empty list means that no answer came.
 */
#include "Wyvra/core/BrowserCallbackWait.h"

#include "tests/support/Await.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace wyvra {
namespace {

using testing::await;
using Items = BrowserCallbackWait::QueryItems;

TEST(BrowserCallbackWait, EndsOnceWithTheFirstAnswer)
{
    BrowserCallbackWait wait(u"s1"_s, 10min);
    EXPECT_EQ(wait.expectedState(), u"s1"_s);
    QSignalSpy ended(&wait, &BrowserCallbackWait::ended);
    // Begun before the end, so this covers a waiter already waiting; the last check covers one
    // that comes afterwards.
    QCoro::Task<Items> waiting = wait.wait();
    EXPECT_FALSE(wait.hasEnded());
    wait.end({{u"ok"_s, u"1"_s}, {u"state"_s, u"s1"_s}});
    // This answer and the cancel come too late: the signal count stays at 1 and the first items
    // stand.
    wait.end({{u"ok"_s, u"0"_s}});
    wait.cancel();
    EXPECT_TRUE(wait.hasEnded());
    EXPECT_EQ(ended.size(), 1);
    const Items first{{u"ok"_s, u"1"_s}, {u"state"_s, u"s1"_s}};
    EXPECT_EQ(await(std::move(waiting)), first);
    EXPECT_EQ(await(wait.wait()), first) << "asked again after the end: the same answer at once";
}

TEST(BrowserCallbackWait, CancelAndTheTimeLimitEndWithNothing)
{
    // The ten-minute limit cannot run out during the test, so only the cancel can end this wait.
    BrowserCallbackWait cancelled(std::nullopt, 10min);
    QCoro::Task<Items> waiting = cancelled.wait();
    cancelled.cancel();
    EXPECT_TRUE(await(std::move(waiting)).isEmpty());

    BrowserCallbackWait timed(u"s"_s, 30ms);
    EXPECT_TRUE(await(timed.wait()).isEmpty());
    EXPECT_TRUE(timed.hasEnded());
}

TEST(BrowserCallbackWait, LinksAndTheirItems)
{
    // Percent escapes are decoded, repeated names keep their order, and "code=" and a bare "x"
    // both give an empty value.
    const Items items = BrowserCallbackWait::queryItems(QUrl(u"wyvra://integrations/connected?ok=1&state=a%20b&state=c&code=&x"_s));
    const Items expected{{u"ok"_s, u"1"_s}, {u"state"_s, u"a b"_s}, {u"state"_s, u"c"_s}, {u"code"_s, u""_s}, {u"x"_s, u""_s}};
    EXPECT_EQ(items, expected);
    struct Case {
        const char* name;
        std::optional<QString> value;
    };
    // The first of two states wins, an empty value counts as absent, and names are case-sensitive.
    const Case cases[] = {{"ok", u"1"_s}, {"state", u"a b"_s}, {"code", std::nullopt}, {"x", std::nullopt},
                          {"missing", std::nullopt}, {"OK", std::nullopt}};
    for (const Case& c : cases)
        EXPECT_EQ(BrowserCallbackWait::firstItem(QString::fromLatin1(c.name), items), c.value) << c.name;
    EXPECT_TRUE(BrowserCallbackWait::queryItems(QUrl()).isEmpty());

    EXPECT_TRUE(BrowserCallbackWait::isCallbackLink(QUrl(u"wyvra://github/installed?ok=1"_s)));
    EXPECT_FALSE(BrowserCallbackWait::isCallbackLink(QUrl(u"https://wyvra.app/?ok=1"_s)));
    // The scheme must match whole; sharing its beginning is not enough.
    EXPECT_FALSE(BrowserCallbackWait::isCallbackLink(QUrl(u"wyvrax://x"_s)));
}

} // namespace
} // namespace wyvra
