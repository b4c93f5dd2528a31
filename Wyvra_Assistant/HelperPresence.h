#pragma once

#include <QObject>
#include <QTimer>

#include <chrono>
#include <memory>

namespace wyvra::platform {
class Defaults;
}

namespace wyvra::assistant {

// How Wyvra Assistant shows the application that it runs: its process id and a heartbeat time in the
// app group, renewed every few seconds, and a cross-process notification when either changes. The
// application re-reads them to decide whether to start the helper again.
class HelperPresence final : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::seconds heartbeatInterval{5};

    explicit HelperPresence(std::shared_ptr<platform::Defaults> suite);

    // Records the process id and a first heartbeat, then keeps beating; the application's
    // "read your switches again" records the id again while the feature is on.
    void start();
    // Records that the helper is gone (process id 0) and writes the suite through.
    void stop();

private:
    void recordProcessId();
    void beat();

    std::shared_ptr<platform::Defaults> m_suite;
    QTimer m_heartbeat;
};

} // namespace wyvra::assistant
