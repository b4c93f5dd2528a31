#pragma once

#include "platform/network/Hosts.h"

#include <QByteArray>
#include <QtGlobal>

#include <optional>

namespace wyvra::testing {

// Points the backend host setting at `url` for the life of the object, then puts it back.
class ScopedBackendUrl final {
public:
    explicit ScopedBackendUrl(const QByteArray& url)
    {
        if (qEnvironmentVariableIsSet(platform::Hosts::backendVariable))
            m_previous = qgetenv(platform::Hosts::backendVariable);
        qputenv(platform::Hosts::backendVariable, url);
    }
    ~ScopedBackendUrl()
    {
        if (m_previous)
            qputenv(platform::Hosts::backendVariable, *m_previous);
        else
            qunsetenv(platform::Hosts::backendVariable);
    }
    ScopedBackendUrl(const ScopedBackendUrl&) = delete;
    ScopedBackendUrl& operator=(const ScopedBackendUrl&) = delete;

private:
    std::optional<QByteArray> m_previous;
};

} // namespace wyvra::testing
