/*
 * Builds the Google and Facebook sign-in settings and the browser wait limit from environment
 * variables. Endpoints and the wait limit are checked and fall back to defaults, while ids and the
 * secret are passed on as trimmed text and may be empty.
 */
#include "Wyvra/auth/ProviderSettings.h"

#include "platform/log/Log.h"
#include "platform/network/Urls.h"

#include <QtGlobal>

#include <cmath>

using namespace Qt::StringLiterals;

namespace wyvra::ProviderSettings {

namespace {

QString text(const char* variable)
{
    // Unset, empty and blank variables all come out as an empty string, which the callers below
    // take as not set.
    return qEnvironmentVariable(variable).trimmed();
}

QUrl endpoint(const char* variable, const char* fallback)
{
    const QString value = text(variable);
    if (!value.isEmpty()) {
        // Strict parsing leaves a malformed URL invalid instead of repairing it.
        const QUrl url(value, QUrl::StrictMode);
        if (!platform::transportRefusal(url))
            return url;
        log::error(log::auth(), u"[ProviderSettings] ignoring %1: not an https URL"_s.arg(QLatin1StringView(variable)));
    }
    return QUrl(QLatin1StringView(fallback));
}

} // namespace

Google google()
{
    return Google{
        text(googleClientIdVariable),
        text(googleClientSecretVariable),
        endpoint(googleAuthorizationUrlVariable, defaultGoogleAuthorizationUrl),
        endpoint(googleTokenUrlVariable, defaultGoogleTokenUrl),
    };
}

Facebook facebook()
{
    return Facebook{
        text(facebookAppIdVariable),
        endpoint(facebookAuthorizationUrlVariable, defaultFacebookAuthorizationUrl),
        endpoint(facebookTokenUrlVariable, defaultFacebookTokenUrl),
    };
}

std::chrono::milliseconds waitLimit()
{
    const QString value = text(waitLimitVariable);
    if (!value.isEmpty()) {
        bool isNumber = false;
        // For example, 1.5 gives 1500 ms and 0.0001 rounds to 0 but is raised to 1 ms, while 0,
        // 90000 and inf are logged and give the default.
        const double seconds = value.toDouble(&isNumber);
        // Anything up to a day; longer waits gain nothing and would not fit a timer.
        if (isNumber && std::isfinite(seconds) && seconds > 0 && seconds <= 86400)
            return std::chrono::milliseconds(std::max<long long>(1, std::llround(seconds * 1000)));
        log::error(log::auth(), u"[ProviderSettings] ignoring %1: not a positive number of seconds"_s
                                    .arg(QLatin1StringView(waitLimitVariable)));
    }
    return defaultWaitLimit;
}

} // namespace wyvra::ProviderSettings
