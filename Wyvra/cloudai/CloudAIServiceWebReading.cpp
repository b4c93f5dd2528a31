#include "Wyvra/cloudai/CloudAIServiceWebReading.h"

#include "Wyvra/appgroup/AIPreferences.h"
#include "Wyvra/core/BackendRequests.h"
#include "platform/text/LinkDetector.h"

#include <QUrl>

using namespace Qt::StringLiterals;

namespace wyvra::CloudAIService {

bool isWebReadingEnabled()
{
    return WyvraDataService::webReadingEnabled() && BackendClient::sessionToken().has_value();
}

std::optional<QString> firstLinkInText(const QString& text)
{
    if (text.isEmpty())
        return std::nullopt;
    for (const QUrl& url : platform::LinkDetector::links(text)) {
        const QString scheme = url.scheme();
        if (scheme == u"http"_s || scheme == u"https"_s)
            return url.toString(QUrl::FullyEncoded);
    }
    return std::nullopt;
}

QString siteName(const QString& link)
{
    const QUrl url(link);
    const QString host = url.isValid() ? url.host() : QString();
    if (host.isEmpty())
        return u"page"_s;
    return host.startsWith(u"www."_s) ? host.mid(4) : host;
}

} // namespace wyvra::CloudAIService
