/*
 * Keeps the stored keyboard profile in step with the backend. A fetch runs detached, and its
 * answer is applied field by field; bio and writing tone go both ways, so applying them may send a
 * PUT, and a successful PUT starts another fetch. That fetch leads to a further PUT only if its
 * answer still lacks something the device has. refreshKeyboardProfileIfStale limits how often its
 * callers start this, using a last-fetch record guarded by a mutex.
 */
#include "Wyvra/cloudai/CloudAIServiceKeyboardProfile.h"

#include "Wyvra/appgroup/AIPreferences.h"
#include "Wyvra/appgroup/ProfileTexts.h"
#include "Wyvra/appgroup/ProfileValues.h"
#include "Wyvra/appgroup/WyvraDataService.h"
#include "Wyvra/core/BackendRequests.h"
#include "platform/json/JsonValue.h"
#include "platform/network/UrlSession.h"
#include "platform/time/Clock.h"

#include <QDateTime>

#include <chrono>
#include <mutex>

using namespace std::chrono_literals;

namespace wyvra::CloudAIService {

using platform::UrlRequest;
using platform::UrlSession;

namespace {

// No program of ours runs as an app extension; the profile-details upload is the application's.
constexpr bool isAppExtension = false;

struct LastFetch {
    QString userId;
    QDateTime startedAt;
};

std::mutex freshnessLock;
std::optional<LastFetch> lastFetch;

std::optional<QString> signedInUserId()
{
    std::optional<QString> id = WyvraDataService::currentUserId();
    // An empty id counts as signed out, so callers have a single case to test.
    if (id && id->isEmpty())
        return std::nullopt;
    return id;
}

// The answer's JSON object; a null value for any failure.
QCoro::Task<json::Value> fetchObject(UrlRequest request)
{
    try {
        const platform::UrlDataResult result = co_await UrlSession::shared().data(std::move(request));
        if (!result.response.isSuccess())
            co_return json::Value();
        // With exceptions switched off, malformed JSON parses to a discarded value, which fails
        // the object test below just as an array or a number does.
        json::Value object = json::Value::parse(result.body.cbegin(), result.body.cend(), nullptr, false);
        co_return object.is_object() ? object : json::Value();
    } catch (const std::exception&) {
        co_return json::Value();
    }
}

void applyProfile(const json::Value& profile)
{
    // A missing or non-boolean switch leaves the stored setting alone.
    if (const auto share = profile.find("shareInformation"); share != profile.end() && share->is_boolean())
        WyvraDataService::setShareInformation(share->get<bool>());
    // A missing key keeps the stored context, while a key that is present with no text or an empty
    // one clears it.
    if (profile.contains("ragContext")) {
        const std::optional<QString> context = json::textMember(profile, "ragContext");
        WyvraDataService::setKeyboardContext(context && !context->isEmpty() ? context : std::nullopt);
    }
    // The last argument separates a bio that is present but empty from an answer without the key;
    // both would otherwise look the same.
    applyProfileDetails(json::textMember(profile, "bio"), json::textMember(profile, "writingTone"),
                        profile.contains("bio"));
    if (const auto values = profile.find("values"); values != profile.end() && values->is_array()) {
        QList<json::Value> objects;
        for (const json::Value& value : *values)
            objects.append(value);
        WyvraDataService::setProfileValues(objects); // refuses a list that holds anything but objects
    }
}

QCoro::Task<void> sendFetch(UrlRequest request)
{
    const json::Value profile = co_await fetchObject(std::move(request));
    if (profile.is_object())
        applyProfile(profile);
}

QCoro::Task<void> sendProfileDetails(UrlRequest request)
{
    try {
        const platform::UrlDataResult result = co_await UrlSession::shared().data(std::move(request));
        // Only an accepted update is worth reading back. This calls the plain fetch, so the
        // staleness window neither blocks it nor is restarted by it.
        if (result.response.isSuccess())
            fetchKeyboardProfile();
    } catch (const std::exception&) {
    }
}

} // namespace

void fetchKeyboardProfile()
{
    if (!signedInUserId())
        return;
    std::optional<UrlRequest> request = BackendClient::requestForPath(QString::fromLatin1(keyboardProfilePath), "GET",
                                                                      10s, BackendClient::sessionToken());
    if (!request)
        return;
    // The returned task is dropped: a QCoro task starts at once and runs on by itself. The request
    // is moved into its frame, so nothing refers to this function's locals.
    sendFetch(std::move(*request));
}

void applyProfileDetails(const std::optional<QString>& backendBio, const std::optional<QString>& backendTone,
                         bool answerHadBio)
{
    // Without the key, an empty backend bio proves nothing, and going on could send the device's
    // values to a backend that already has its own.
    if (!answerHadBio)
        return;
    // Bios are compared trimmed, so one of only spaces counts as empty; tones are compared as they
    // are.
    const QString deviceBio = WyvraDataService::profileBio().trimmed();
    const QString deviceTone = WyvraDataService::aiWritingTone().value_or(QString());
    const QString theirBio = backendBio.value_or(QString()).trimmed();
    const QString theirTone = backendTone.value_or(QString());

    // Only empty sides are filled. Device "Cook" and an empty backend bio give a PUT with "Cook";
    // the reverse stores the backend's; if both are set and differ, neither changes.
    if (deviceBio.isEmpty() && !theirBio.isEmpty())
        WyvraDataService::setProfileBio(theirBio);
    if (deviceTone.isEmpty() && !theirTone.isEmpty())
        WyvraDataService::setAIWritingTone(theirTone);

    json::Value body = json::Value::object();
    if (theirBio.isEmpty() && !deviceBio.isEmpty())
        body["bio"] = deviceBio;
    if (theirTone.isEmpty() && !deviceTone.isEmpty())
        body["writingTone"] = deviceTone;
    // With nothing to send the exchange ends here, which also stops the cycle of PUT and fetch.
    if (body.empty() || isAppExtension)
        return;
    const std::optional<QString> token = BackendClient::sessionToken();
    if (!token)
        return;
    std::optional<UrlRequest> request =
        BackendClient::requestForPath(QString::fromLatin1(profileDetailsPath), "PUT", 15s, token);
    const std::optional<QByteArray> bytes = json::compactObject(body);
    if (!request || !bytes)
        return;
    request->setHeader("Content-Type", "application/json");
    request->body = *bytes;
    sendProfileDetails(std::move(*request));
}

QCoro::Task<void> refreshKeyboardProfileIfStale()
{
    const std::optional<QString> userId = signedInUserId();
    if (!userId)
        co_return;
    const QDateTime now = platform::Clock::now();
    std::optional<LastFetch> last;
    {
        // The record is copied out so that the lock is not held while the settings are read below.
        std::lock_guard lock(freshnessLock);
        last = lastFetch;
    }
    if (last && last->userId == *userId) {
        // Seconds. A fetch started 100 s ago is still fresh while a keyboard context is stored
        // (100 000 ms is under 300 000) but stale without one (over 60 000). Another user's fetch
        // does not count at all.
        const qint64 window = WyvraDataService::keyboardContext() ? 300 : 60;
        if (last->startedAt.msecsTo(now) < window * 1000)
            co_return;
    }
    {
        std::lock_guard lock(freshnessLock);
        // Noted before the fetch and whatever its outcome, so a failed one also holds back the
        // next until the window has passed.
        lastFetch = LastFetch{*userId, now};
    }
    fetchKeyboardProfile();
}

void resetKeyboardProfileForTesting()
{
    std::lock_guard lock(freshnessLock);
    lastFetch.reset();
}

} // namespace wyvra::CloudAIService
