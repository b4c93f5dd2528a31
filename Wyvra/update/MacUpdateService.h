#pragma once

#include "Wyvra/core/ServiceSeam.h"

#include <QCoro/QCoroTask>
#include <QSet>
#include <QString>

namespace wyvra {

// The application's self-update. Until it lands, there is nothing to check or install.
class MacUpdateService : public ServiceSeam<MacUpdateService> {
public:
    // Screens under which no update is installed while they are up ("login").
    QSet<QString> busyScreens;

    // The check the menu command "Check for Updates…" starts; its outcome shows through the
    // service's own state.
    virtual QCoro::Task<void> checkFromMenu();
};

inline QCoro::Task<void> MacUpdateService::checkFromMenu()
{
    co_return;
}

} // namespace wyvra
