/*
 * Wraps the shared notification centre: post() sends a name, read as Latin-1, alone or with one
 * value, and object() takes that value out again.
 */
#include "Wyvra/shell/NotificationNames.h"

#include "platform/notify/NotificationCenter.h"

namespace wyvra::Notifications {

void post(const char* name)
{
    platform::NotificationCenter::shared().post(QString::fromLatin1(name));
}

void post(const char* name, const QVariant& object)
{
    platform::NotificationCenter::shared().post(QString::fromLatin1(name), {{QString::fromLatin1(objectKey), object}});
}

QVariant object(const platform::NotificationCenter::Notification& notification)
{
    return notification.userInfo.value(QString::fromLatin1(objectKey));
}

} // namespace wyvra::Notifications
