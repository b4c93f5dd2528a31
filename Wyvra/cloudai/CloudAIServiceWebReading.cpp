#include "Wyvra/cloudai/CloudAIServiceWebReading.h"

#include "Wyvra/appgroup/AIPreferences.h"
#include "Wyvra/cloudai/CloudAIError.h"
#include "Wyvra/cloudai/CloudAIServicePrompts.h"
#include "Wyvra/cloudai/ResponseChecks.h"
#include "Wyvra/core/BackendRequests.h"
#include "platform/json/DecodingError.h"
#include "platform/json/Json.h"
#include "platform/json/JsonValue.h"
#include "platform/network/UrlSession.h"
#include "platform/text/LinkDetector.h"

#include <QUrl>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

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

namespace {

constexpr qsizetype queryBudget = 2000;
// The backend prepares at most a few tens of kilobytes of page text; an answer far beyond that
// is not read into memory.
constexpr qsizetype maxAnswerBytes = 4 * 1024 * 1024;

} // namespace

QCoro::Task<WebReadResult> readWebPage(QString link, std::optional<QString> query, bool followLinks)
{
    std::optional<platform::UrlRequest> request =
        BackendClient::requestForPath(QString::fromLatin1(readUrlPath), "POST", 25s, BackendClient::sessionToken());
    if (!request)
        throw CloudAIError::notConfigured();
    json::Value body = {{"url", link}, {"followLinks", followLinks}};
    if (query && !query->isEmpty())
        body["query"] = clip(*query, queryBudget);
    const std::optional<QByteArray> bytes = json::compactObject(body);
    if (!bytes)
        throw CloudAIError::parseError(u"read-url body"_s);
    request->setHeader("Content-Type", "application/json");
    request->body = *bytes;
    request->maxBodyBytes = maxAnswerBytes;

    platform::UrlByteStream stream = co_await platform::UrlSession::shared().bytes(std::move(*request));
    QByteArray answer;
    try {
        while (const std::optional<QByteArray> chunk = co_await stream.next())
            answer += *chunk;
    } catch (const platform::UrlError& error) {
        if (error.code() == platform::UrlError::DataLengthExceedsMaximum)
            throw CloudAIError::parseError(u"read-url answer too large"_s);
        throw;
    }
    if (!stream.response().isSuccess())
        throw CloudAIError::httpError(stream.response().statusCode, bodyTextOrEmpty(answer));
    json::DecodeResult<WebReadResult> result = json::decode<WebReadResult>(answer);
    if (!result)
        throw json::DecodingError(result.error());
    co_return std::move(result).value();
}

} // namespace wyvra::CloudAIService
