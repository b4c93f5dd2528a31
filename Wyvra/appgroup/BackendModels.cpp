/*
 * Fetches the backend's map of models per provider and keeps it in the suite. refreshBackendModels
 * replaces the stored list only once a body has decoded, so a failed request keeps the previous
 * one. backendModels decodes the suite's data on every call; there is no copy in memory.
 */
#include "Wyvra/appgroup/BackendModels.h"

#include "Wyvra/appgroup/BackendHeaders.h"
#include "Wyvra/appgroup/WyvraDataService.h"
#include "platform/defaults/Defaults.h"
#include "platform/json/Json.h"
#include "platform/log/Log.h"
#include "platform/network/UrlSession.h"
#include "platform/network/Urls.h"

using namespace Qt::StringLiterals;

namespace wyvra::WyvraDataService {

QCoro::Task<void> refreshBackendModels()
{
    const QUrl url = platform::appendingPath(backendBaseURL(), QString::fromLatin1(backendModelsPath));
    if (!url.isValid())
        co_return;

    platform::UrlDataResult result;
    try {
        // Every call gets this far, as no minimum interval is kept here, unlike in
        // refreshAppConfig. Only UrlError is caught; another exception passes to whoever awaits
        // the task.
        result = co_await platform::UrlSession::shared().data(platform::UrlRequest(url));
    } catch (const platform::UrlError& error) {
        log::info(log::appgroup(), u"[WyvraDataService] model list refresh failed (%1)"_s.arg(error.code()));
        co_return;
    }
    // The status is not read: a body that is the map is taken as it is.
    if (auto models = json::decode<BackendModelList>(result.body))
        setBackendModels(*models);
}

BackendModelList backendModels()
{
    const auto defaults = sharedDefaults();
    if (!defaults)
        return {};
    const auto stored = defaults->data(QString::fromLatin1(backendModelsKey));
    if (!stored)
        return {};
    return json::decode<BackendModelList>(*stored).valueOr({});
}

void setBackendModels(const BackendModelList& models)
{
    const auto defaults = sharedDefaults();
    if (!defaults)
        return;
    const QByteArray encoded = json::encode(models);
    // An empty encoding removes the key, so the next read gives an empty list and not the earlier
    // one.
    if (encoded.isEmpty())
        defaults->remove(QString::fromLatin1(backendModelsKey));
    else
        defaults->setData(QString::fromLatin1(backendModelsKey), encoded);
}

} // namespace wyvra::WyvraDataService
