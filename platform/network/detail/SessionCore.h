#pragma once

#include "platform/network/UrlSessionConfiguration.h"

#include <QObject>

#include <memory>

class QNetworkAccessManager;

namespace wyvra::platform::detail {

// A session's side on the network thread: its configuration and its QNetworkAccessManager.
// Its jobs are its children; deleting it cancels them.
class SessionCore final : public QObject {
public:
    explicit SessionCore(UrlSessionConfiguration configuration);
    ~SessionCore() override;

    const UrlSessionConfiguration& configuration() const { return m_configuration; }
    // Network thread only; made on first use.
    QNetworkAccessManager& manager();

private:
    const UrlSessionConfiguration m_configuration;
    std::unique_ptr<QNetworkAccessManager> m_manager;
};

} // namespace wyvra::platform::detail
