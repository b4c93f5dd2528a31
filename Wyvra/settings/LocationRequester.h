#pragma once

#include "platform/location/LocationManager.h"

#include <QList>
#include <QObject>

namespace wyvra {

// The settings list's location requester: whether we may have the device's position, and once we
// may, one fix, whose newest delivery is reported to the backend (cached in the app group first).
class LocationRequester final : public QObject {
    Q_OBJECT
public:
    explicit LocationRequester(QObject* parent = nullptr);

    bool isAuthorized() const { return m_request.isAuthorized(); }
    // Asks for authorisation and, when granted, for one fix.
    void start();

    // Fixes delivered, oldest first: the newest is reported, its accuracy only when it is valid
    // (zero or more). Nothing is reported for none.
    void didUpdateLocations(const QList<platform::LocationFix>& fixes);

private:
    platform::LocationRequest m_request;
};

} // namespace wyvra
