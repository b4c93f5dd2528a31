/*
 * Posts bare names to observers in this process and, when a session bus is reachable, to other
 * processes. post() sends the name over m_bus and separately queues deliver(); names arriving from
 * the bus enter through the callback set in attach(), so both paths end in the same registry. The
 * factories differ only in whether and where attach() connects; with m_bus null, send and flush
 * are skipped and local delivery still works.
 */
#include "platform/notify/NotifyCenter.h"

#include "platform/log/Log.h"
#include "platform/notify/NotifyBusLink.h"
#include "platform/time/MainThread.h"

#include <QDBusConnection>

#include <atomic>

using namespace Qt::StringLiterals;

namespace wyvra::platform {

namespace {

std::atomic<NotifyCenter*> sharedOverride{nullptr};

QString nextConnectionName()
{
    // Qt hands back the existing connection when a name is reused, so the counter gives each
    // centre its own: wyvra-notify-1, then wyvra-notify-2.
    static std::atomic<int> counter{0};
    return u"wyvra-notify-%1"_s.arg(++counter);
}

} // namespace

NotifyCenter::NotifyCenter() = default;

NotifyCenter::~NotifyCenter() = default;

NotifyCenter& NotifyCenter::shared()
{
    // Checked before the static below, so a test that overrides first does not make the bus-backed
    // centre here.
    if (NotifyCenter* center = sharedOverride.load())
        return *center;
    static NotifyCenter* center = [] {
        NotifyCenter* made = onSessionBus().release(); // lives until exit
        MainThread::adopt(made);
        return made;
    }();
    return *center;
}

void NotifyCenter::overrideShared(NotifyCenter* center)
{
    sharedOverride.store(center);
}

std::unique_ptr<NotifyCenter> NotifyCenter::onSessionBus()
{
    std::unique_ptr<NotifyCenter> center(new NotifyCenter);
    center->attach(QDBusConnection::connectToBus(QDBusConnection::SessionBus, nextConnectionName()));
    return center;
}

std::unique_ptr<NotifyCenter> NotifyCenter::onBus(const QString& address)
{
    std::unique_ptr<NotifyCenter> center(new NotifyCenter);
    center->attach(QDBusConnection::connectToBus(address, nextConnectionName()));
    return center;
}

std::unique_ptr<NotifyCenter> NotifyCenter::inProcess()
{
    return std::unique_ptr<NotifyCenter>(new NotifyCenter);
}

void NotifyCenter::attach(QDBusConnection connection)
{
    QString error;
    m_bus = detail::NotifyBusLink::open(std::move(connection), [this](const QString& name) { deliver(name); }, &error);
    if (!m_bus) {
        log::error(log::core(),
                   u"[NotifyCenter] no session bus (%1); notifications reach this process only"_s.arg(error));
        return;
    }
    // The centre owns the link from here on; m_bus itself is a plain pointer.
    m_bus->setParent(this);
}

void NotifyCenter::post(const QString& name)
{
    if (name.isEmpty())
        return;
    if (m_bus)
        m_bus->send(name);
    // Our own observers hear of it from here, not from the bus (the bus echo is dropped).
    QMetaObject::invokeMethod(this, [this, name] { deliver(name); }, Qt::QueuedConnection);
}

ObserverToken NotifyCenter::observe(const QString& name, QObject* context, Callback callback)
{
    return m_observers.add(name, context, std::move(callback), this);
}

void NotifyCenter::stopObserving(ObserverToken token)
{
    m_observers.remove(token);
}

void NotifyCenter::flush()
{
    if (m_bus)
        m_bus->flush();
}

void NotifyCenter::deliver(const QString& name)
{
    m_observers.deliver(name);
}

} // namespace wyvra::platform
