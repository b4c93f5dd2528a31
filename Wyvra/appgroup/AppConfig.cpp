/*
 * Fetches the backend's app configuration, keeps it in the suite and answers kill-switch questions
 * from a copy in memory. refreshAppConfig hands a good answer through parseAppConfig to
 * setAppConfig, which writes the suite, reloads the copy through appConfig and then has the
 * keyboard languages recomputed. isKillSwitchOn asks currentAppConfig, which goes to the suite
 * only while there is no copy, so a change made by another process shows there only after
 * appConfig has run again.
 */
#include "Wyvra/appgroup/AppConfig.h"

#include "Wyvra/appgroup/BackendHeaders.h"
#include "Wyvra/appgroup/KeyboardLanguages.h"
#include "Wyvra/appgroup/WyvraDataService.h"
#include "platform/defaults/Defaults.h"
#include "platform/json/Json.h"
#include "platform/log/Log.h"
#include "platform/network/UrlSession.h"
#include "platform/network/Urls.h"
#include "platform/time/Clock.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <mutex>

using namespace Qt::StringLiterals;

namespace wyvra::WyvraDataService {

namespace {

// The app-configuration lock: held only to copy or replace these two.
std::mutex appConfigLock;
// Unset only until the first load. An empty configuration is held as a value too, so its absence
// from the suite is not looked up again for each question.
std::optional<AppConfigSnapshot> memorySnapshot;
std::optional<QDateTime> lastRefreshAttempt;

// get_ref throws for a value that is not a string, so callers test is_string first.
QString text(const nlohmann::json& value)
{
    return QString::fromStdString(value.get_ref<const std::string&>());
}

QStringList stringListOrEmpty(const nlohmann::json* member)
{
    if (!member || !member->is_array())
        return {};
    QStringList list;
    for (const auto& element : *member) {
        // One element of another type makes the whole member count as missing.
        if (!element.is_string())
            return {};
        list.append(text(element));
    }
    return list;
}

// A status that is not a string discards the whole map, while an unknown string costs only its own
// entry. With hi "beta" and fr "alpha" the result is hi alone; with hi "beta" and fr 1 it is
// empty.
QMap<QString, QString> languageStatusOf(const nlohmann::json* member)
{
    if (!member || !member->is_object())
        return {};
    QMap<QString, QString> statuses;
    for (const auto& [code, status] : member->items()) {
        if (!status.is_string())
            return {};
        const QString value = text(status);
        if (value == u"hidden"_s || value == u"beta"_s || value == u"ga"_s)
            statuses.insert(QString::fromStdString(code), value);
    }
    return statuses;
}

// More lenient than languageStatusOf: a value that is not a string loses only its own entry.
QMap<QString, QString> textEntriesOf(const nlohmann::json* member)
{
    if (!member || !member->is_object())
        return {};
    QMap<QString, QString> entries;
    for (const auto& [key, value] : member->items()) {
        if (value.is_string())
            entries.insert(QString::fromStdString(key), text(value));
    }
    return entries;
}

// The pointer leads into the given object and is valid only while that object lives.
const nlohmann::json* memberOf(const nlohmann::json& object, const char* key)
{
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

} // namespace

QCoro::Task<void> refreshAppConfig(const platform::UrlSession& session)
{
    const QDateTime now = platform::Clock::now();
    {
        // Test and claim share one lock, so of two concurrent calls only one goes on to the
        // request. The block ends before the co_await because the coroutine may resume on another
        // thread, and a mutex must be unlocked by the thread that locked it.
        std::lock_guard guard(appConfigLock);
        if (lastRefreshAttempt && lastRefreshAttempt->secsTo(now) < appConfigRefreshIntervalSeconds)
            co_return;
        // Counts whether or not it succeeds; memory only, so a new process refreshes at once.
        lastRefreshAttempt = now;
    }

    const QUrl url = platform::appendingPath(backendBaseURL(), QString::fromLatin1(appConfigPath));
    if (!url.isValid())
        co_return;

    platform::UrlRequest request(url);
    request.timeout = std::chrono::seconds(10);
    request.cachePolicy = platform::UrlCachePolicy::UseProtocolCachePolicy;

    platform::UrlDataResult result;
    try {
        result = co_await session.data(request);
    } catch (const platform::UrlError& error) {
        log::info(log::appgroup(), u"[WyvraDataService] app config refresh failed (%1)"_s.arg(error.code()));
        co_return;
    }

    switch (result.response.statusCode) {
    case 404:
        setAppConfig(std::nullopt);
        break;
    case 200:
        if (auto snapshot = parseAppConfig(result.body))
            setAppConfig(*snapshot);
        break;
    default:
        break;
    }
}

std::optional<AppConfigSnapshot> parseAppConfig(const QByteArray& data)
{
    // The last argument turns exceptions off, so malformed text comes back as a discarded value.
    const auto root = nlohmann::json::parse(data.cbegin(), data.cend(), nullptr, false);
    if (root.is_discarded() || !root.is_object())
        return std::nullopt;
    const nlohmann::json* schema = memberOf(root, "schema");
    // Compared as a double, so 1 and 1.0 both pass; 2 or the string "1" rejects the whole answer.
    if (!schema || !schema->is_number() || schema->get<double>() != 1.0)
        return std::nullopt;

    AppConfigSnapshot snapshot;
    // From here on nothing rejects the answer: a missing or malformed member comes out empty and
    // the others still count.
    snapshot.killSwitches = stringListOrEmpty(memberOf(root, "killSwitches"));
    snapshot.languageStatus = languageStatusOf(memberOf(root, "languageStatus"));
    snapshot.minVersion = textEntriesOf(memberOf(root, "minVersion"));
    snapshot.fetchedAt = platform::Clock::now();
    return snapshot;
}

void setAppConfig(const std::optional<AppConfigSnapshot>& snapshot)
{
    if (const auto defaults = sharedDefaults()) {
        // Having nothing to store, be it no snapshot or an empty encoding, removes the key, so an
        // earlier configuration does not stay behind.
        const QByteArray encoded = snapshot ? json::encode(*snapshot) : QByteArray();
        if (encoded.isEmpty())
            defaults->remove(QString::fromLatin1(appConfigKey));
        else
            defaults->setData(QString::fromLatin1(appConfigKey), encoded);
    }
    // Called for its side effect of replacing the memory copy with what the suite now holds. It
    // comes before the recomputation so that a kill switch asked about from there on is answered
    // from the new configuration.
    appConfig();
    recomputeKeyboardLanguages();
}

AppConfigSnapshot appConfig()
{
    // The result when there is no suite, no stored value or one that does not decode.
    AppConfigSnapshot snapshot = AppConfigSnapshot::empty();
    if (const auto defaults = sharedDefaults()) {
        if (const auto stored = defaults->data(QString::fromLatin1(appConfigKey))) {
            if (auto decoded = json::decode<AppConfigSnapshot>(*stored))
                snapshot = std::move(decoded).value();
        }
    }
    // Taken only after reading and decoding, so other threads asking for the copy do not wait for
    // the suite.
    std::lock_guard guard(appConfigLock);
    memorySnapshot = snapshot;
    return snapshot;
}

AppConfigSnapshot currentAppConfig()
{
    {
        // The inner block releases the lock before appConfig() takes it again; std::mutex is not
        // recursive, so calling with it held would deadlock.
        std::lock_guard guard(appConfigLock);
        if (memorySnapshot)
            return *memorySnapshot;
    }
    return appConfig();
}

bool isKillSwitchOn(QAnyStringView identifier)
{
    const QStringList switches = currentAppConfig().killSwitches;
    return std::any_of(switches.cbegin(), switches.cend(),
                       [&](const QString& listed) { return QAnyStringView::compare(listed, identifier) == 0; });
}

void resetAppConfigForTesting()
{
    std::lock_guard guard(appConfigLock);
    memorySnapshot.reset();
    lastRefreshAttempt.reset();
}

} // namespace wyvra::WyvraDataService
