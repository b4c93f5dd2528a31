#pragma once

#include <QHash>
#include <QObject>
#include <QString>
#include <QVariantMap>

namespace wyvra {

// Local notifications on the desktop (platform::DesktopNotifications) and the way back from a
// click: the delegate hears of each notification shown while the program runs and of each click,
// with the notification's user info. Showing counts as allowed while a notification service runs;
// nothing is asked of the user. Main thread only.
class UserNotificationCenter : public QObject {
    Q_OBJECT
public:
    struct Request {
        QString identifier; // "wyvra.notif.<id>"
        QString title;
        QString body;
        QVariantMap userInfo;
    };

    class Delegate {
    public:
        virtual ~Delegate() = default;
        virtual void willPresent(const QVariantMap& userInfo) = 0;
        virtual void didReceive(const QVariantMap& userInfo) = 0;
    };

    // The one centre (or the one a test installed).
    static UserNotificationCenter& shared();
    // Puts `center` in place of the shared one (nothing: the real one) and gives the one it
    // replaced, nothing when that was the real one. Tests only; the caller keeps ownership.
    static UserNotificationCenter* install(UserNotificationCenter* center);

    UserNotificationCenter() = default;
    ~UserNotificationCenter() override = default;

    void setDelegate(Delegate* delegate) { m_delegate = delegate; }
    Delegate* delegate() const { return m_delegate; }

    // True while a notification service runs.
    virtual bool requestAuthorization();
    // Shows the notification at once; errors are dropped.
    virtual void add(const Request& request);

protected:
    // A click on the desktop notification with this server id.
    void clicked(quint32 id);

private:
    void listen();

    Delegate* m_delegate = nullptr;
    QHash<quint32, QVariantMap> m_shown; // server id → user info
    bool m_listening = false;
};

} // namespace wyvra
