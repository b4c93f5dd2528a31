#pragma once

#include "platform/notify/NotifyCenter.h"
#include "tests/support/EventLoopWait.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <memory>

// An in-process notify center standing in for the shared one while this lives, recording the
// posts of the names it was given in the order they arrive.
namespace wyvra::testing {

class HeardNotifications final {
public:
    explicit HeardNotifications(const QStringList& names)
    {
        platform::NotifyCenter::overrideShared(m_center.get());
        for (const QString& name : names + QStringList{settledName()})
            m_center->observe(name, nullptr, [this, name] { m_heard.append(name); });
    }
    ~HeardNotifications() { platform::NotifyCenter::overrideShared(nullptr); }
    HeardNotifications(const HeardNotifications&) = delete;
    HeardNotifications& operator=(const HeardNotifications&) = delete;

    // The names heard so far. Posts arrive in order, so once a marker posted now has arrived,
    // every earlier post has too.
    QStringList settled()
    {
        const qsizetype markers = m_heard.count(settledName());
        m_center->post(settledName());
        EXPECT_TRUE(waitUntil([&] { return m_heard.count(settledName()) == markers + 1; }));
        QStringList heard = m_heard;
        heard.removeAll(settledName());
        return heard;
    }

private:
    static QString settledName() { return QStringLiteral("test.notifications.settled"); }

    std::unique_ptr<platform::NotifyCenter> m_center = platform::NotifyCenter::inProcess();
    QStringList m_heard;
};

} // namespace wyvra::testing
