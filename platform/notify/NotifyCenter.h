#pragma once

#include "platform/notify/ObserverRegistry.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class QDBusConnection;

namespace wyvra::platform {

namespace detail {
class NotifyBusLink;
}

// The cross-process notification centre: a post carries a name and nothing else, and reaches
// the observers of that name in every process of the user's session (this one included, once
// per post). Observers run on their process's main thread. The name only tells the other side
// to go and read what changed in the shared container.
//
// Carried as a signal on the D-Bus session bus. Without a session bus the centre says so once in
// the log and posts reach this process alone.
class NotifyCenter final : public QObject {
    Q_OBJECT

public:
    using Callback = std::function<void()>;

    // The process-wide centre on the session bus, made on first use; it lives until exit.
    static NotifyCenter& shared();
    // Tests point shared() at another centre for a while; nullptr restores the bus-backed one.
    static void overrideShared(NotifyCenter* center);

    // A centre with a session-bus connection of its own.
    static std::unique_ptr<NotifyCenter> onSessionBus();
    // A centre on the bus at the given D-Bus address (tests).
    static std::unique_ptr<NotifyCenter> onBus(const QString& address);
    // A centre whose posts stay in this process (the test double).
    static std::unique_ptr<NotifyCenter> inProcess();

    ~NotifyCenter() override;

    // From any thread; returns at once. Every observer is called later on the main thread.
    void post(const QString& name);

    // Observes until stopObserving() or until the context is destroyed (a null context observes
    // until stopObserving()).
    ObserverToken observe(const QString& name, QObject* context, Callback callback);
    void stopObserving(ObserverToken token);

    bool isOnBus() const { return m_bus != nullptr; }

    // Waits until everything posted so far has left this process; for a process about to exit.
    void flush();

private:
    NotifyCenter();
    void attach(QDBusConnection connection);
    void deliver(const QString& name);

    detail::NotifyBusLink* m_bus = nullptr; // a child; null when posts stay in this process
    ObserverRegistry<Callback> m_observers;
};

} // namespace wyvra::platform
