/*
 * Checks who receives a NotificationCenter post, in which order, on which thread and until when.
 * The observers append to a string list, so one comparison covers recipients, order and payload
 * together. Posts made on the test's own thread are checked as soon as post() returns, without
 * waiting; the post from a worker thread has to be waited for.
 */
#include "platform/notify/NotificationCenter.h"
#include "platform/time/MainThread.h"
#include "tests/support/Await.h"

#include <gtest/gtest.h>

#include <thread>

using namespace Qt::StringLiterals;
using namespace wyvra::platform;
using wyvra::testing::waitUntil;

namespace {

class NotificationCenterTest : public ::testing::Test {
protected:
    // Declared before `context`, so it is destroyed after it: observers bound to `context` end
    // while the centre still exists.
    NotificationCenter center;
    QObject context;
    QStringList heard; // "<observer>:<name>:<userInfo text>"

    void listen(const QString& observer, const QString& name, QObject* owner)
    {
        // `observer` is captured by value because the callback outlives this call. A post without
        // a text leaves the last part empty, as in "stays:wyvraStartNewChat:".
        center.observe(name, owner, [this, observer](const NotificationCenter::Notification& notification) {
            heard.append(u"%1:%2:%3"_s.arg(observer, notification.name,
                                           notification.userInfo.value(u"text"_s).toString()));
        });
    }
};

} // namespace

TEST_F(NotificationCenterTest, PostOnTheMainThreadReachesEveryObserverOfTheNameBeforeItReturns)
{
    listen(u"a"_s, u"WyvraFlushOpenEditors"_s, &context);
    listen(u"b"_s, u"WyvraFlushOpenEditors"_s, nullptr);
    listen(u"c"_s, u"wyvraOpenSettings"_s, &context);

    center.post(u"WyvraFlushOpenEditors"_s, {{u"text"_s, u"hello"_s}});

    EXPECT_EQ(heard, (QStringList{u"a:WyvraFlushOpenEditors:hello"_s, u"b:WyvraFlushOpenEditors:hello"_s}));
}

TEST_F(NotificationCenterTest, ObserverStopsWhenAskedOrWhenItsContextIsDestroyed)
{
    auto owner = std::make_unique<QObject>();
    listen(u"owned"_s, u"wyvraStartNewChat"_s, owner.get());
    const ObserverToken token = center.observe(u"wyvraStartNewChat"_s, nullptr,
                                               [this](const auto&) { heard.append(u"token"_s); });
    listen(u"stays"_s, u"wyvraStartNewChat"_s, &context);

    owner.reset();
    center.stopObserving(token);
    center.post(u"wyvraStartNewChat"_s);

    EXPECT_EQ(heard, QStringList{u"stays:wyvraStartNewChat:"_s});
}

TEST_F(NotificationCenterTest, ObserverRemovedByAnEarlierObserverOfTheSamePostIsNotCalled)
{
    // Declared ahead of the first observer, whose callback refers to it. The token is assigned
    // further down, before post() can run that callback.
    ObserverToken second;
    center.observe(u"wyvraOpenDeepLink"_s, &context, [&](const auto&) {
        heard.append(u"first"_s);
        center.stopObserving(second);
    });
    second = center.observe(u"wyvraOpenDeepLink"_s, &context, [&](const auto&) { heard.append(u"second"_s); });

    center.post(u"wyvraOpenDeepLink"_s);

    EXPECT_EQ(heard, QStringList{u"first"_s});
}

TEST_F(NotificationCenterTest, PostFromAnotherThreadIsDeliveredOnTheMainThread)
{
    bool onMain = false;
    center.observe(u"WyvraVoiceSessionCommand"_s, &context, [&](const NotificationCenter::Notification& notification) {
        onMain = MainThread::isCurrent();
        heard.append(notification.userInfo.value(u"text"_s).toString());
    });

    // Joining shows only that post() has returned on the worker. Delivery happens on the main
    // thread and may still be due, hence the wait.
    std::thread([&] { center.post(u"WyvraVoiceSessionCommand"_s, {{u"text"_s, u"from worker"_s}}); }).join();

    ASSERT_TRUE(waitUntil([&] { return !heard.isEmpty(); }));
    EXPECT_EQ(heard, QStringList{u"from worker"_s});
    EXPECT_TRUE(onMain);
}
