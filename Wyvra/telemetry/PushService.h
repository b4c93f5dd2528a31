#pragma once

#include "Wyvra/core/ServiceSeam.h"

#include <QCoro/QCoroTask>
#include <QString>

namespace wyvra {

// Push registration. Linux has no push service for us: the real client reports no device token,
// so there is never a registration to refresh or forget; these calls do nothing.
class PushService : public ServiceSeam<PushService> {
public:
    virtual void refreshToken() {}
    // Asks the backend to forget the push token of the session `token`; failures are ignored.
    virtual QCoro::Task<void> unregister(QString token);
    // Asks the user for notification permission and registers for remote notifications.
    virtual void requestAuthorizationAndRegister() {}
};

inline QCoro::Task<void> PushService::unregister(QString)
{
    co_return;
}

} // namespace wyvra
