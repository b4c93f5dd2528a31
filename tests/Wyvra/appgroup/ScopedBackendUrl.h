#pragma once

#include "platform/network/Hosts.h"
#include "tests/support/ScopedSetting.h"

#include <QByteArray>

namespace wyvra::testing {

// Points the backend host setting at `url` for the life of the object, then puts it back.
class ScopedBackendUrl final {
public:
    explicit ScopedBackendUrl(const QByteArray& url) : m_setting(platform::Hosts::backendVariable, url) {}

private:
    ScopedSetting m_setting;
};

} // namespace wyvra::testing
