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
// app group, renewed every few seconds, whether it read the feature's switch as on and whether the
// desktop's accessibility bus lets it read other applications, and a cross-process notification when
// any of them changes. The application re-reads them to decide whether to start the helper again and
// what its settings say.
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
    // Records whether it reads the feature as on and whether the desktop lets it read other
    // applications, then tells the application.
    void reportWhatItSees();

    std::shared_ptr<platform::Defaults> m_suite;
    QTimer m_heartbeat;
};

} // namespace wyvra::assistant
