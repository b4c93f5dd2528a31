/*
 * Brings posts from other threads to the thread the centre lives on and hands them to the observer
 * registry there.
 */
#include "platform/notify/NotificationCenter.h"

#include "platform/time/MainThread.h"

#include <QThread>

namespace wyvra::platform {

NotificationCenter::NotificationCenter(QObject* parent)
    : QObject(parent)
{
}

NotificationCenter& NotificationCenter::shared()
{
    // Never deleted, so no destructor runs during static destruction; the language runs this
    // initialiser once even when several threads arrive together.
    static NotificationCenter* center = [] {
        auto* made = new NotificationCenter; // lives until exit
        MainThread::adopt(made);
        return made;
    }();
    return *center;
}

void NotificationCenter::post(const QString& name, const QVariantMap& userInfo)
{
    Notification notification{name, userInfo};
    if (QThread::currentThread() == thread()) {
        deliver(notification);
        return;
    }
    // The lambda owns its copy because the caller's arguments may be gone when it runs. Calls
    // still queued are dropped if the centre is destroyed.
    QMetaObject::invokeMethod(
        this, [this, notification = std::move(notification)] { deliver(notification); }, Qt::QueuedConnection);
}

ObserverToken NotificationCenter::observe(const QString& name, QObject* context, Callback callback)
{
    return m_observers.add(name, context, std::move(callback), this);
}

void NotificationCenter::stopObserving(ObserverToken token)
{
    m_observers.remove(token);
}

void NotificationCenter::deliver(const Notification& notification)
{
    m_observers.deliver(notification.name, notification);
}

} // namespace wyvra::platform
