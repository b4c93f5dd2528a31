/*
 * Asks the backend for nearby places and short information texts, and keeps the device's location
 * up to date on both sides. The lookups are thin: each builds its query items and goes through one
 * shared GET that checks the status and decodes the answer, and its errors reach the caller. The
 * location upload works the other way round, storing locally first and treating the backend copy
 * as optional.
 */
#include "Wyvra/cloudai/CloudAIServiceNearby.h"

#include "Wyvra/appgroup/BackendHeaders.h"
#include "Wyvra/cloudai/CloudAIError.h"
#include "Wyvra/cloudai/CloudAIServicePrompts.h"
#include "Wyvra/cloudai/CloudAIServiceReports.h"
#include "Wyvra/core/BackendRequests.h"
#include "platform/json/DecodingError.h"
#include "platform/json/Json.h"
#include "platform/json/JsonValue.h"
#include "platform/location/LocationManager.h"
#include "platform/network/UrlSession.h"
#include "platform/network/Urls.h"

#include <QLocale>

#include <chrono>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace wyvra::CloudAIService {

namespace {

// The shortest text that reads back as the same double, always with a point or an exponent.
QString numberText(double value)
{
    // A whole number such as 5 comes out as "5" and gets ".0", giving "5.0"; 12.5 stays as it is.
    // Infinity and NaN are left without the suffix.
    QString text = QString::number(value, 'g', QLocale::FloatingPointShortest);
    if (!text.contains(u'.') && !text.contains(u'e') && !text.contains(u"inf"_s) && !text.contains(u"nan"_s))
        text += u".0"_s;
    return text;
}

// GET of `path` with the query items; the answer decoded as T. `notHttp` names the parse error of
// an answer that is not HTTP.
template <typename T>
QCoro::Task<T> lookup(QString path, QList<std::pair<QString, QString>> items, std::chrono::milliseconds timeout)
{
    QUrl url = platform::appendingPath(WyvraDataService::backendBaseURL(), path);
    // A base address without a host cannot be asked, so this counts as missing setup and not as a
    // network error.
    if (!url.isValid() || url.host().isEmpty())
        throw CloudAIError::notConfigured();
    // The items are already encoded, so strict mode makes QUrl take them as they stand. An empty
    // list leaves the address without a question mark.
    if (!items.isEmpty())
        url.setQuery(QString::fromLatin1(platform::formEncoded(items)), QUrl::StrictMode);
    // A missing session token does not stop a lookup here, unlike the upload in updateLocation.
    platform::UrlRequest request = BackendClient::backendRequest(url, "GET", timeout, BackendClient::sessionToken());
    const platform::UrlDataResult answer = co_await platform::UrlSession::shared().data(std::move(request));
    // The status is tested before decoding, so a backend error surfaces with its code and body and
    // not as a decoding failure.
    if (!answer.response.isSuccess())
        throw CloudAIError::httpError(answer.response.statusCode, bodyTextOrEmpty(answer.body));
    json::DecodeResult<T> decoded = json::decode<T>(answer.body);
    if (!decoded)
        throw json::DecodingError(decoded.error());
    co_return std::move(decoded).value();
}

} // namespace

QCoro::Task<NearbyResult> nearbyPlaces(QString query, std::optional<double> latitude, std::optional<double> longitude)
{
    QList<std::pair<QString, QString>> items{{u"q"_s, query}};
    // Each coordinate is sent only if it is known, independently of the other.
    if (latitude)
        items.append({u"lat"_s, numberText(*latitude)});
    if (longitude)
        items.append({u"lng"_s, numberText(*longitude)});
    QString path = QString::fromLatin1(nearbyPath);
    const NearbyResponse response = co_await lookup<NearbyResponse>(std::move(path), std::move(items), 15s);
    // The coordinates are those of the answer, not the arguments, so a caller that passed none
    // still gets the ones the backend reported.
    co_return NearbyResult{response.places, response.lat, response.lng};
}

QCoro::Task<QString> infoLookup(QString tool, QList<std::pair<QString, QString>> queryItems)
{
    // The tool name becomes part of the path, so it is encoded first; a name that cannot be
    // encoded ends the lookup before any request.
    const std::optional<QString> segment = platform::encodePathSegment(tool);
    if (!segment)
        throw CloudAIError::notConfigured();
    // No separator is added, so infoPath has to end with its own slash.
    QString path = QString::fromLatin1(infoPath) + *segment;
    const InfoTextResponse response = co_await lookup<InfoTextResponse>(std::move(path), std::move(queryItems), 12s);
    co_return response.text;
}

QCoro::Task<QString> lookupWeather(std::optional<QString> location)
{
    QList<std::pair<QString, QString>> items;
    // An empty location is treated like none: the q item is left out, not sent blank.
    if (location && !location->isEmpty())
        items.append({u"q"_s, *location});
    co_return co_await infoLookup(u"weather"_s, items);
}

QCoro::Task<QString> lookupConversion(double amount, QString from, QString to)
{
    // The amount goes through numberText, so 5 is sent as "5.0" whatever the user's locale.
    QList<std::pair<QString, QString>> items{{u"amount"_s, numberText(amount)}, {u"from"_s, from}, {u"to"_s, to}};
    co_return co_await infoLookup(u"convert"_s, std::move(items));
}

QCoro::Task<QString> lookupDefinition(QString word)
{
    QList<std::pair<QString, QString>> items{{u"word"_s, word}};
    co_return co_await infoLookup(u"define"_s, std::move(items));
}

QCoro::Task<QString> lookupWiki(QString query)
{
    QList<std::pair<QString, QString>> items{{u"q"_s, query}};
    co_return co_await infoLookup(u"wiki"_s, std::move(items));
}

QCoro::Task<QString> lookupHolidays()
{
    // Taken from the default locale: a German one gives "DE". If the territory has no code, "IN"
    // is sent, so the country item is not blank.
    const QString region = QLocale::territoryToCode(QLocale().territory());
    QList<std::pair<QString, QString>> items{{u"country"_s, region.isEmpty() ? u"IN"_s : region}};
    co_return co_await infoLookup(u"holidays"_s, std::move(items));
}

QCoro::Task<void> updateLocation(double latitude, double longitude, std::optional<double> accuracy, QString source)
{
    // Stored before the token check, so bestKnownLocation can use the position even when the user
    // is signed out or the upload fails.
    WyvraDataService::setCachedLocation(WyvraDataService::LocationCoordinate{latitude, longitude});
    const std::optional<QString> token = BackendClient::sessionToken();
    if (!token)
        co_return;
    std::optional<platform::UrlRequest> request =
        BackendClient::requestForPath(QString::fromLatin1(locationPath), "POST", 10s, token);
    if (!request)
        co_return;
    json::Value body = {{"latitude", latitude}, {"longitude", longitude}, {"source", source}};
    // An unknown accuracy is left out of the body, not sent as null or zero.
    if (accuracy)
        body["accuracy"] = *accuracy;
    const std::optional<QByteArray> bytes = json::compactObject(body);
    if (!bytes)
        co_return;
    request->setHeader("Content-Type", "application/json");
    request->body = *bytes;
    // The upload is best effort: the response is not looked at and standard exceptions end here,
    // since the local copy is already in place.
    try {
        co_await platform::UrlSession::shared().data(std::move(*request));
    } catch (const std::exception&) {
    }
}

std::optional<WyvraDataService::LocationCoordinate> bestKnownLocation()
{
    // The stored position wins over the location manager's last fix, which is consulted only when
    // nothing is stored.
    if (const auto cached = WyvraDataService::cachedLocation())
        return cached;
    if (const auto fix = platform::LocationManager::lastLocation())
        return WyvraDataService::LocationCoordinate{fix->latitude, fix->longitude};
    return std::nullopt;
}

bool hasSessionToken()
{
    // Says only that a token is present, not that the backend would accept it.
    return BackendClient::sessionToken().has_value();
}

} // namespace wyvra::CloudAIService
