#include "platform/network/detail/SessionCore.h"

#include "platform/network/detail/ExchangeJob.h"

#include <QNetworkAccessManager>
#include <QNetworkDiskCache>

namespace wyvra::platform::detail {

SessionCore::SessionCore(UrlSessionConfiguration configuration)
    : m_configuration(std::move(configuration))
{
}

SessionCore::~SessionCore()
{
    // Jobs first, while their replies still exist: each ends as cancelled.
    qDeleteAll(findChildren<ExchangeJob*>(Qt::FindDirectChildrenOnly));
}

QNetworkAccessManager& SessionCore::manager()
{
    if (!m_manager) {
        m_manager = std::make_unique<QNetworkAccessManager>();
        // Every redirect passes our transport rule (https, or http to loopback) first.
        m_manager->setRedirectPolicy(QNetworkRequest::UserVerifiedRedirectPolicy);
        if (!m_configuration.ephemeral && !m_configuration.cacheDirectory.isEmpty()) {
            auto* cache = new QNetworkDiskCache(m_manager.get());
            cache->setCacheDirectory(m_configuration.cacheDirectory);
            m_manager->setCache(cache);
        }
    }
    return *m_manager;
}

} // namespace wyvra::platform::detail
