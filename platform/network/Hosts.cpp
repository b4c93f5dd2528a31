/*
 * Works out the base URLs of the services from environment variables, with built-in defaults. The
 * public getters all go through fromSetting(), which checks the override and tidies it.
 */
#include "platform/network/Hosts.h"

#include "platform/log/Log.h"
#include "platform/network/Urls.h"

#include <QtGlobal>

namespace wyvra::platform::Hosts {

QUrl fromSetting(const char* variable, const char* fallback)
{
    // Unset, empty and blank values all select the default without a log line.
    const QString value = qEnvironmentVariable(variable).trimmed();
    if (!value.isEmpty()) {
        const QUrl url(value, QUrl::StrictMode);
        const QString scheme = url.scheme().toLower();
        // A value ending in "/api/?x=1" loses its query first, then the slash, and ends in "/api".
        if (url.isValid() && !url.host().isEmpty()
            && (scheme == QLatin1StringView("https") || scheme == QLatin1StringView("http")))
            return withoutTrailingSlash(url.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment));
        log::error(log::network(), QStringLiteral("[Hosts] ignoring %1: not an http(s) URL").arg(QLatin1StringView(variable)));
    }
    // Returned as given, so a default must be written without a trailing slash.
    return QUrl(QLatin1StringView(fallback));
}

QUrl backend()
{
    return fromSetting(backendVariable, defaultBackend);
}

QUrl web()
{
    return fromSetting(webVariable, defaultWeb);
}

QUrl modelHub()
{
    return fromSetting(modelHubVariable, defaultModelHub);
}

} // namespace wyvra::platform::Hosts
