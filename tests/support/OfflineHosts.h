#pragma once

#include "tests/support/ScopedSetting.h"

#include <QList>

#include <memory>
#include <vector>

namespace wyvra::testing {

// Points every outside host (the backend, the web site, the model hub, the AI providers, the
// identity providers) at a closed port on 127.0.0.1 and leaves the sign-in clients unconfigured,
// for the object's life: whatever a service asks for fails at once, and nothing leaves the
// machine. Made before any service starts (the picture tool does so first thing).
class OfflineHosts final {
public:
    // Port 1 of the loopback interface: nothing listens there, so a connection is refused.
    static constexpr auto nowhere = "http://127.0.0.1:1";

    OfflineHosts();

    // The settings that name a host, all of them.
    static const QList<const char*>& hostVariables();
    // The settings that configure a sign-in client; removed.
    static const QList<const char*>& clientVariables();

private:
    std::vector<std::unique_ptr<ScopedSetting>> m_settings;
};

} // namespace wyvra::testing
