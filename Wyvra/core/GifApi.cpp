/*
 * Searches GIFs and keeps the stored flag that says whether they are enabled. Both routes need a
 * session token, send a GET on quickSession and pass the answer to SessionRevocation before they
 * read its status. searchGifs turns the outcome into a page or one GifError. refreshGifStatus
 * claims a check, asks and finishes it, and changes the flag only on a definitive answer.
 */
#include "Wyvra/core/GifApi.h"

#include "Wyvra/appgroup/GifStatus.h"
#include "Wyvra/appgroup/WyvraDataService.h"
#include "Wyvra/core/BackendReachability.h"
#include "Wyvra/core/BackendRequests.h"
#include "Wyvra/core/SessionRevocation.h"
#include "platform/json/JsonValue.h"
#include "platform/network/Urls.h"
#include "platform/time/Clock.h"

#include <QUrl>

#include <algorithm>
#include <chrono>
#include <exception>
#include <utility>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace wyvra::BackendClient {

using platform::UrlDataResult;
using platform::UrlRequest;

namespace {

// `path` (one of ours, no user text in it) with the items as its query, in order and fully
// percent-encoded, so that a "+" in the user's text is not read as a space.
QString pathWithQuery(const char* path, const QList<std::pair<QString, QString>>& items)
{
    // requestForPath expects a path that is already encoded, so it happens here: the text "a+b"
    // with limit 20 and offset 0 gives "?q=a%2Bb&limit=20&offset=0".
    return QString::fromLatin1(path) + u'?' + QString::fromLatin1(platform::formEncoded(items));
}

// The status check's answer when it is definitive: whether GIFs are enabled. Nothing for a
// failure or an answer that says nothing for sure (401, 429, 500, a body that does not decode).
QCoro::Task<std::optional<bool>> askGifStatus(QString token)
{
    const std::optional<UrlRequest> request = requestForPath(QString::fromLatin1(gifStatusPath), "GET", 10s, token);
    if (!request)
        co_return std::nullopt;
    UrlDataResult answer;
    try {
        answer = co_await quickSession().data(*request);
    } catch (const std::exception&) {
        co_return std::nullopt;
    }
    SessionRevocation::recordIfRevoked(&answer.response, answer.body, &*request);

    const int status = answer.response.statusCode;
    if (answer.response.isSuccess()) {
        const json::DecodeResult<GifStatusResponse> decoded = json::decode<GifStatusResponse>(answer.body);
        if (!decoded)
            co_return std::nullopt;
        co_return decoded->enabled;
    }
    // A 404 counts as GIFs being off, like a 503 that carries the right code. Any other 503
    // decides nothing.
    if (status == 404 || isGifsUnavailable(status, answer.body))
        co_return false;
    co_return std::nullopt;
}

} // namespace

QCoro::Task<GifSearchResult> searchGifs(std::optional<QString> text, int offset, std::optional<QString> language,
                                        int limit)
{
    const std::optional<QString> token = sessionToken();
    if (!token)
        co_return GifError::signedOut;

    // Absent, empty or blank text asks for the trending list, which gets neither "q" nor "lang"; "
    // cat " is searched as "cat".
    const QString query = text.value_or(QString()).trimmed();
    const bool trending = query.isEmpty();
    QList<std::pair<QString, QString>> items;
    if (!trending)
        items.append({u"q"_s, query});
    items.append({u"limit"_s, QString::number(limit)});
    // A negative offset such as -20 becomes 0; the limit is sent as given.
    items.append({u"offset"_s, QString::number(std::max(offset, 0))});
    if (!trending && language && !language->isEmpty())
        items.append({u"lang"_s, *language});
    const std::optional<UrlRequest> request =
        requestForPath(pathWithQuery(trending ? gifTrendingPath : gifSearchPath, items), "GET", 12s, token);
    if (!request)
        co_return GifError::failed;

    UrlDataResult answer;
    try {
        answer = co_await quickSession().data(*request);
    } catch (const std::exception& error) {
        // The exception is examined here because its kind is what separates offline from failed.
        co_return BackendReachability::isConnectivityError(error) ? GifError::offline : GifError::failed;
    }
    // Has to precede the status tests: a 401 returns signedOut below and would otherwise never be
    // checked for revocation.
    SessionRevocation::recordIfRevoked(&answer.response, answer.body, &*request);

    const int status = answer.response.statusCode;
    if (answer.response.isSuccess()) {
        json::DecodeResult<GifPage> page = json::decode<GifPage>(answer.body);
        if (!page)
            co_return GifError::failed;
        co_return std::move(page).value();
    }
    if (status == 503)
        co_return isGifsUnavailable(status, answer.body) ? GifError::unavailable : GifError::failed;
    if (status == 429)
        co_return GifError::rateLimited;
    if (status == 401)
        co_return GifError::signedOut;
    co_return GifError::failed;
}

QCoro::Task<> refreshGifStatus()
{
    // Tested before the claim, so that a signed-out call neither uses up a check nor leaves a
    // claimed one unfinished.
    const std::optional<QString> token = sessionToken();
    if (!token)
        co_return;
    if (!WyvraDataService::claimGifStatusCheck(platform::Clock::now(), gifStatusIntervalSeconds))
        co_return;

    // Every way out of the claimed check finishes it; only a definitive answer records the time.
    const std::optional<bool> enabled = co_await askGifStatus(*token);
    // Without a definitive answer the flag keeps its earlier value.
    if (enabled)
        WyvraDataService::setGifsEnabled(*enabled);
    // has_value() asks whether there was an answer, not what it said: "GIFs are off" is definitive
    // too and records the time. The clock is read again because the request took time.
    WyvraDataService::finishGifStatusCheck(enabled.has_value(), platform::Clock::now());
}

bool isGifsUnavailable(int statusCode, const std::optional<QByteArray>& body)
{
    // Both the status and the code must match; the body is tested for presence before it is
    // dereferenced.
    return statusCode == 503 && body && json::textMember(*body, "code") == u"gifs_unavailable"_s;
}

} // namespace wyvra::BackendClient
