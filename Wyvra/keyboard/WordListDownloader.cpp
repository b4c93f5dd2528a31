/*
 * Drives the word-list sync from the main thread and turns each outcome into a status.
 * runIfNeeded() and startRun() lead to run(), which fills a WordListSync with this class's static
 * fetch and record functions and awaits it. A failed outcome sets the status to waiting, which
 * starts a path monitor and one delayed retry; whichever acts first stops the monitor and calls
 * run() again. The failure count has to be updated before the status, because the retry delay is
 * computed from it.
 */
#include "Wyvra/keyboard/WordListDownloader.h"

#include "Wyvra/appgroup/AppConfig.h"
#include "Wyvra/appgroup/KeyboardLanguages.h"
#include "Wyvra/appgroup/WyvraDataService.h"
#include "Wyvra/keyboard/WordListText.h"
#include "platform/defaults/Defaults.h"
#include "platform/network/Hosts.h"
#include "platform/network/NetworkPathMonitor.h"
#include "platform/network/UrlSession.h"
#include "platform/time/Clock.h"
#include "shared/SecurityRules.h"

#include <QCoreApplication>
#include <QTimer>

#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;

namespace wyvra {

namespace {

QStringList keyboardLanguageCodes()
{
    // The languages cache, filled from the suite on first read.
    return WyvraDataService::enabledKeyboardLanguages();
}

// Only a failed outcome maps to waiting, the status that makes setStatus() arrange a retry. A list
// that is not published or does not match schedules none of its own and is asked for again by a
// later run.
WordListDownloader::Status statusFor(WordListSync::Outcome outcome)
{
    switch (outcome) {
    case WordListSync::Outcome::ready:
        return WordListDownloader::Status::ready;
    case WordListSync::Outcome::unavailable:
        return WordListDownloader::Status::none;
    case WordListSync::Outcome::failed:
        return WordListDownloader::Status::waiting;
    case WordListSync::Outcome::notPublished:
        return WordListDownloader::Status::notPublished;
    case WordListSync::Outcome::mismatch:
        return WordListDownloader::Status::mismatch;
    }
    return WordListDownloader::Status::none;
}

} // namespace

WordListDownloader::WordListDownloader() = default;
WordListDownloader::~WordListDownloader() = default;

void WordListDownloader::runIfNeeded()
{
    // A run that returns early, for the kill switch or for lack of work, does not set m_lastRun,
    // so until a run completes each call gets as far as run().
    if (!m_lastRun || m_lastRun->secsTo(platform::Clock::now()) >= minimumIntervalSeconds
        || m_lastOutcome == WordListSync::Outcome::failed || !missingLanguages().isEmpty())
        startRun();
}

void WordListDownloader::startRun()
{
    // Dropping the returned task does not stop it: a QCoro task starts at once and finishes
    // detached, so this object must outlive the run.
    run();
}

QCoro::Task<void> WordListDownloader::run()
{
    // Nothing suspends between this test and the line that sets m_running, so two calls on the
    // main thread cannot both get past it.
    if (m_running)
        co_return;
    if (WyvraDataService::isKillSwitchOn(QLatin1StringView(killSwitch))) {
        setStatus(Status::none);
        co_return;
    }
    const QStringList codes = keyboardLanguageCodes();
    const QStringList wanted = WordListSync::downloadableCodes(codes);
    // Records without a wanted language still need a run, because the sync is what removes the
    // stale lists.
    if (wanted.isEmpty() && loadInstalled().isEmpty()) {
        setStatus(Status::none);
        co_return;
    }
    m_running = true;
    // When every wanted language already has a record, the previous status stays visible until the
    // run ends.
    if (!missingLanguages().isEmpty())
        setStatus(Status::downloading);

    WordListSync sync;
    sync.fetch = &WordListDownloader::fetch;
    sync.baseURL = baseURL();
    sync.directory = WordListFiles::directory();
    sync.loadInstalled = &WordListDownloader::loadInstalled;
    sync.saveInstalled = &WordListDownloader::saveInstalled;
    sync.publicKey = m_publicKey.value_or(SecurityRules::wordListPublicKey.toString());
    const WordListSync::Outcome outcome = co_await sync.run(codes);

    m_running = false;
    m_lastRun = platform::Clock::now();
    m_lastOutcome = outcome;
    // Must come before setStatus(), which may start a monitor whose delay depends on this count.
    // Any outcome other than failed ends the streak.
    m_failedRuns = outcome == WordListSync::Outcome::failed ? m_failedRuns + 1 : 0;
    setStatus(statusFor(outcome));
}

std::chrono::seconds WordListDownloader::retryDelay() const
{
    // With 1 failed run the loop does not turn and the delay is 60 s; 3 give 240 s, 6 give 1920 s,
    // and 7 reach 3840 s, which the final min cuts to 3600 s.
    auto delay = firstRetryDelay;
    for (int i = 1; i < m_failedRuns && delay < longestRetryDelay; ++i)
        delay *= 2;
    return std::min(delay, longestRetryDelay);
}

void WordListDownloader::setStatus(Status status)
{
    m_status = status;
    if (status == Status::waiting)
        startPathMonitor();
}

void WordListDownloader::startPathMonitor()
{
    // A further failure while a monitor is up keeps that monitor and its pending timer; the delay
    // is not computed anew.
    if (m_pathMonitor)
        return;
    m_pathMonitor = platform::NetworkPathMonitor::make();
    m_pathSatisfied.reset();
    platform::NetworkPathMonitor* monitor = m_pathMonitor.get();
    // The rerun after the back-off, when the network is usable then; otherwise the next change to
    // a usable network reruns.
    const auto delay = std::chrono::duration_cast<std::chrono::milliseconds>(retryDelay());
    // The pointer alone cannot identify a monitor, since a new one may be allocated at the address
    // of a destroyed one. The number tells a late timer that its monitor has been replaced.
    const int generation = ++m_monitorGeneration;
    auto retry = [this, monitor, generation] {
        // No report yet counts as usable. If the network is known to be unusable, the timer does
        // nothing and pathUpdate() reruns once it returns.
        if (m_monitorGeneration == generation && m_pathMonitor.get() == monitor && m_pathSatisfied.value_or(true))
            retryAfterFailure(monitor);
    };
    if (m_scheduler)
        m_scheduler(delay, retry);
    else
        QTimer::singleShot(delay, QCoreApplication::instance(), retry);
    monitor->start([this, monitor](bool satisfied) { pathUpdate(monitor, satisfied); });
}

void WordListDownloader::pathUpdate(platform::NetworkPathMonitor* monitor, bool satisfied)
{
    if (m_pathMonitor.get() != monitor)
        return; // a monitor that is no longer the current one
    // Read before it is overwritten. An unset value does not equal false, so a first report of
    // true starts nothing, while false followed by true does.
    const std::optional<bool> before = m_pathSatisfied;
    m_pathSatisfied = satisfied;
    // The first report is the path as it is now: only a change to a usable path reruns.
    if (satisfied && before == false)
        retryAfterFailure(monitor);
}

void WordListDownloader::retryAfterFailure(platform::NetworkPathMonitor* monitor)
{
    if (m_pathMonitor.get() != monitor)
        return;
    // The monitor has to go before the run: if the run fails again, startPathMonitor() returns
    // early while one exists, and no new, longer delay would be scheduled.
    stopPathMonitor();
    run();
}

void WordListDownloader::stopPathMonitor()
{
    if (!m_pathMonitor)
        return;
    // A delayed retry already scheduled is not cancelled; it still fires, finds that its monitor
    // is not the current one and does nothing.
    m_pathMonitor->cancel();
    m_pathMonitor.reset();
    m_pathSatisfied.reset();
}

QCoro::Task<QByteArray> WordListDownloader::fetch(QUrl url)
{
    platform::UrlRequest request(url);
    request.timeout = std::chrono::seconds(30);
    request.cachePolicy = platform::UrlCachePolicy::UseProtocolCachePolicy;
    request.maxBodyBytes = WordListFiles::maxBytes;
    platform::UrlByteStream stream = co_await platform::UrlSession::shared().bytes(request);
    const platform::UrlResponse& response = stream.response();
    if (response.statusCode == 404)
        throw WordListSync::NotFound();
    if (response.statusCode != 200)
        throw platform::UrlError(platform::UrlError::BadServerResponse, url);
    // A declared length above the cap is refused before any of the body is read; maxBodyBytes
    // covers a length that is absent or wrong.
    if (response.expectedContentLength > WordListFiles::maxBytes)
        throw platform::UrlError(platform::UrlError::DataLengthExceedsMaximum, url);
    QByteArray body;
    // The clamp turns a negative length into 0, so reserve() gets a value between 0 and the cap.
    body.reserve(qsizetype(std::clamp<qint64>(response.expectedContentLength, 0, WordListFiles::maxBytes)));
    while (auto chunk = co_await stream.next())
        body.append(*chunk);  // a longer list ends the stream with DataLengthExceedsMaximum
    co_return body;
}

// Called on the main thread by run() and missingLanguages(), and on the sync's file queue during a
// run, so it must not touch members of the downloader.
InstalledWordLists WordListDownloader::loadInstalled()
{
    InstalledWordLists records;
    const auto defaults = WyvraDataService::sharedDefaults();
    if (!defaults)
        return records;
    const auto data = defaults->data(QString::fromLatin1(WordListFiles::installedKey));
    if (!data)
        return records;
    // With exceptions turned off, malformed text parses to a discarded value, which is not an
    // object and so gives no records.
    const auto json = nlohmann::json::parse(data->constBegin(), data->constEnd(), nullptr, false);
    if (!json.is_object())
        return records;
    for (const auto& [code, value] : json.items()) {
        // One malformed record discards them all. Every wanted language then counts as missing,
        // and the next run downloads its list again.
        if (!value.is_object())
            return {};
        const auto version = value.find("version");
        const auto sha256 = value.find("sha256");
        if (version == value.end() || !version->is_number_integer() || sha256 == value.end() || !sha256->is_string())
            return {};
        records.insert(QString::fromStdString(code),
                       InstalledWordList{version->get<qint64>(), QString::fromStdString(sha256->get<std::string>())});
    }
    return records;
}

void WordListDownloader::saveInstalled(const InstalledWordLists& records)
{
    const auto defaults = WyvraDataService::sharedDefaults();
    if (!defaults)
        return;
    nlohmann::json json = nlohmann::json::object();
    // The whole map is written under one key, so the caller must pass every record to be kept, not
    // just the changed one.
    for (auto it = records.cbegin(); it != records.cend(); ++it)
        json[it.key().toStdString()] = {{"version", it->version}, {"sha256", it->sha256.toStdString()}};
    defaults->setData(QString::fromLatin1(WordListFiles::installedKey), QByteArray::fromStdString(json.dump()));
}

QStringList WordListDownloader::missingLanguages()
{
    const InstalledWordLists installed = loadInstalled();
    QStringList missing;
    // Goes by the records alone; a recorded list whose file is gone is not reported here but is
    // noticed by the sync.
    for (const QString& code : WordListSync::downloadableCodes(keyboardLanguageCodes()))
        if (!installed.contains(code))
            missing.append(code);
    return missing;
}

QString WordListDownloader::baseURL()
{
    const QUrl web = platform::Hosts::web();
    // Scheme, host and any port remain. The trailing slash must go because the sync appends paths
    // that begin with one.
    return web.toString(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo
                        | QUrl::StripTrailingSlash);
}

void WordListDownloader::setPublicKeyForTesting(std::optional<QString> key)
{
    m_publicKey = std::move(key);
}

void WordListDownloader::setSchedulerForTesting(Scheduler scheduler)
{
    m_scheduler = std::move(scheduler);
}

void WordListDownloader::resetForTesting()
{
    // m_monitorGeneration is not reset, so a timer from before the reset cannot match a monitor
    // made after it.
    stopPathMonitor();
    m_status = Status::none;
    m_running = false;
    m_lastRun.reset();
    m_lastOutcome.reset();
    m_failedRuns = 0;
    m_publicKey.reset();
    m_scheduler = {};
}

} // namespace wyvra
