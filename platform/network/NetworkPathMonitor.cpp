#include "platform/network/NetworkPathMonitor.h"

#include <QCoreApplication>
#include <QNetworkInformation>
#include <QObject>
#include <QPointer>
#include <QTimer>

namespace wyvra::platform {

namespace {

class SystemPathMonitor final : public NetworkPathMonitor {
public:
    ~SystemPathMonitor() override { cancel(); }

    void start(Handler handler) override
    {
        cancel();
        m_context = std::make_unique<QObject>();
        if (QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability))
            m_information = QNetworkInformation::instance();
        auto report = [this, handler] { handler(isSatisfied()); };
        if (m_information)
            QObject::connect(m_information, &QNetworkInformation::reachabilityChanged, m_context.get(), report);
        // The current path, reported from the event loop as the platform's monitor does.
        QTimer::singleShot(0, m_context.get(), report);
    }

    void cancel() override { m_context.reset(); }

private:
    bool isSatisfied() const
    {
        if (!m_information)
            return true;
        const auto reachability = m_information->reachability();
        return reachability == QNetworkInformation::Reachability::Online
            || reachability == QNetworkInformation::Reachability::Unknown;
    }

    std::unique_ptr<QObject> m_context;
    QPointer<QNetworkInformation> m_information;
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
