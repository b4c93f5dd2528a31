#pragma once

#include <QObject>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>

class QDBusMessage;

namespace wyvra::platform {

// The desktop's notifications: org.freedesktop.Notifications on the session bus. Nothing is asked
// of the user: notifications may be shown while a service owns that name. A click on one we
// posted comes back as actionInvoked, taken only from the name's current owner. Main thread only.
class DesktopNotifications final : public QObject {
    Q_OBJECT
public:
    struct Request {
        QString appName;
        QString icon;          // a themed icon name
        QString desktopEntry;  // the "desktop-entry" hint
        QString soundName;     // the "sound-name" hint; empty: none
        QString title;
        QString body;
        QString defaultActionLabel; // the "default" action, which a click on the notification runs
    };

    static DesktopNotifications& shared();

    // A notification service owns the name now.
    bool isAvailable() const;
    // Shows the notification; `posted` runs later on the main thread with the server's id, or
    // nothing when no service answered.
    void notify(const Request& request, std::function<void(std::optional<quint32>)> posted = {});

Q_SIGNALS:
    // The user chose `action` ("default": the notification itself) on notification `id`.
    void actionInvoked(quint32 id, const QString& action);

private Q_SLOTS:
    // QtDBus connects signals by slot signature only.
    void onActionInvoked(const QDBusMessage& message);

private:
    DesktopNotifications();
    void listen();

    bool m_listening = false;
    QSet<quint32> m_posted;
};

} // namespace wyvra::platform
