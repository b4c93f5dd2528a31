#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>

namespace wyvra::testing {

// A desktop notification service on the test's session bus (python-dbusmock's
// notification_daemon template), for the life of the object. It answers Notify with ids 1, 2, ...
// and sends ActionInvoked when a test clicks.
class FakeNotificationDaemon final {
public:
    FakeNotificationDaemon();
    ~FakeNotificationDaemon();
    FakeNotificationDaemon(const FakeNotificationDaemon&) = delete;
    FakeNotificationDaemon& operator=(const FakeNotificationDaemon&) = delete;

    // The service answers on the bus.
    bool isRunning() const { return m_running; }

    struct Shown {
        QString appName;
        QString icon;
        QString title;
        QString body;
        QStringList actions;
        QVariantMap hints;
    };
    // The Notify calls so far, oldest first.
    QList<Shown> shown() const;
    // The user clicks the notification (action "default") or chooses another action: the
    // service itself sends ActionInvoked.
    bool invoke(quint32 id, const QString& action = QStringLiteral("default"));
    // The same signal sent by another program on the bus, which owns no notification service.
    static bool invokeFromElsewhere(quint32 id, const QString& action = QStringLiteral("default"));

private:
    QProcess m_process;
    bool m_running = false;
};

} // namespace wyvra::testing
