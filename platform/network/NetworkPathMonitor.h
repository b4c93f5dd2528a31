#pragma once

#include <functional>
#include <memory>

namespace wyvra::platform {

// Watches whether the network can be used ("satisfied"). Like the platform's path monitor it
// reports the current path as soon as it starts, then every change, until it is cancelled. Satisfied
// while the system's reachability is Online or Unknown (no source of it, or NetworkManager unsure).
// Reports arrive on the main thread. Tests put a monitor of their own in place with setFactory.
class NetworkPathMonitor {
public:
    using Handler = std::function<void(bool satisfied)>;

    virtual ~NetworkPathMonitor() = default;
    virtual void start(Handler handler) = 0;
    virtual void cancel() = 0;

    // A new monitor of the kind in use (the system's unless a test set another).
    static std::unique_ptr<NetworkPathMonitor> make();

    using Factory = std::function<std::unique_ptr<NetworkPathMonitor>()>;
    // Nothing returns to the system's monitor.
    static void setFactory(Factory factory);
};

} // namespace wyvra::platform
