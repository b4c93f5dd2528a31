/*
 * Turns the system's reachability into yes-or-no reports, and picks between that monitor and one
 * supplied through setFactory(). Starting builds a fresh source and a context object; changes are
 * connected only once the source has its first reading. Every callback is bound to the context, so
 * destroying it in cancel() drops those still queued.
 */
#include "platform/network/NetworkPathMonitor.h"

#include "platform/network/detail/SystemReachability.h"

#include <QObject>
#include <QTimer>

namespace wyvra::platform {

namespace {

class SystemPathMonitor final : public NetworkPathMonitor {
public:
    ~SystemPathMonitor() override { cancel(); }

    void start(Handler handler) override
    {
        // A second start() replaces the first, so reports never reach two handlers.
        cancel();
        m_context = std::make_unique<QObject>();
        m_reachability = std::make_unique<detail::SystemReachability>();
        using detail::SystemReachability;
        auto report = [this, handler] { handler(isSatisfied()); };
        // Queued: the handler may cancel, which must not delete the source while it signals.
        auto first = [this, report] {
            // Connected before the first report but queued, so no change can overtake it. The
            // state is read when the call runs, not when the change was signalled.
            QObject::connect(m_reachability.get(), &SystemReachability::reachabilityChanged, m_context.get(), report,
                             Qt::QueuedConnection);
            report();
        };
        // The current path once the first reading is in, from the event loop as the platform's
        // monitor reports it; then every change.
        if (m_reachability->source() == SystemReachability::Source::Pending)
            QObject::connect(m_reachability.get(), &SystemReachability::sourceChanged, m_context.get(), first,
                             Qt::ConnectionType(Qt::QueuedConnection | Qt::SingleShotConnection));
        else
            QTimer::singleShot(0, m_context.get(), first);
    }

    void cancel() override
    {
        // The context goes first: pending calls are dropped before the source they read is
        // deleted.
        m_context.reset();
        m_reachability.reset();
    }

private:
    bool isSatisfied() const
    {
        const auto reachability = m_reachability->reachability();
        return reachability == detail::SystemReachability::Reachability::Online
            || reachability == detail::SystemReachability::Reachability::Unknown;
    }

    std::unique_ptr<QObject> m_context;
    std::unique_ptr<detail::SystemReachability> m_reachability;
};

NetworkPathMonitor::Factory& factory()
{
    static NetworkPathMonitor::Factory made;
    return made;
}

} // namespace

std::unique_ptr<NetworkPathMonitor> NetworkPathMonitor::make()
{
    if (factory())
        return factory()();
    return std::make_unique<SystemPathMonitor>();
}

void NetworkPathMonitor::setFactory(Factory made)
{
    factory() = std::move(made);
}

} // namespace wyvra::platform
