#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <optional>

namespace wyvra::testing {

// Sets (or, with no value, removes) an environment-variable setting for the life of the object,
// then puts back what was there.
class ScopedSetting final {
public:
    ScopedSetting(const char* variable, std::optional<QByteArray> value)
        : m_variable(variable)
    {
        if (qEnvironmentVariableIsSet(variable))
            m_previous = qgetenv(variable);
        if (value)
            qputenv(variable, *value);
        else
            qunsetenv(variable);
    }
    ~ScopedSetting()
    {
        if (m_previous)
            qputenv(m_variable, *m_previous);
        else
            qunsetenv(m_variable);
    }
    ScopedSetting(const ScopedSetting&) = delete;
    ScopedSetting& operator=(const ScopedSetting&) = delete;

private:
    const char* m_variable;
    std::optional<QByteArray> m_previous;
};

} // namespace wyvra::testing
