/*
 * Keeps the voice history as a JSON list in the shared defaults, under a key for each user scope,
 * and mirrors it to a backend when cloud sync is on. An edit reads, changes and writes the list
 * under one lock; the request that mirrors it starts only after that lock is released. Each remote
 * operation gets its request from prologue and does nothing when that returns none. A pull decodes
 * the backend's rows and merges them by id over the local list. The list is kept newest first,
 * which is what lets save cut it at its limit from the end.
 */
#include "Wyvra/voice/VoiceHistoryStore.h"

#include "Wyvra/appgroup/BackendHeaders.h"
#include "Wyvra/appgroup/VoiceBridge.h"
#include "Wyvra/appgroup/WyvraDataService.h"
#include "Wyvra/core/BackendReachability.h"
#include "platform/defaults/Defaults.h"
#include "platform/network/UrlSession.h"
#include "platform/network/Urls.h"
#include "platform/time/Clock.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <chrono>
#include <mutex>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace wyvra::VoiceHistoryStore {

namespace {

// Seconds between 1970 and 2001: stored dates count from 2001.
constexpr double referenceOffset = 978307200.0;

// Recursive because record, deleteEntry and merge hold it while they call load and save, which
// lock it again on the same thread; a plain mutex would deadlock there.
std::recursive_mutex& listLock()
{
    static std::recursive_mutex lock;
    return lock;
}

QString userKey()
{
    return QString::fromLatin1(keyBase) + u'_' + WyvraDataService::userScope();
}

bool cloudSyncOn()
{
    // Without shared defaults sync counts as off, whatever the setting says.
    return WyvraDataService::sharedDefaults() && WyvraDataService::voiceHistoryCloudSync();
}

platform::UrlSession& session()
{
    // Made once, on first use, and never deleted, so no static destructor tears it down at exit.
    static platform::UrlSession* made = [] {
        auto configuration = platform::UrlSessionConfiguration::ephemeralConfiguration();
        configuration.requestTimeout = 30s;
        configuration.resourceTimeout = 45s;
        configuration.waitsForConnectivity = false;
        return new platform::UrlSession(configuration); // for the process
    }();
    return *made;
}

QUrl baseUrl()
{
    return platform::appendingPath(WyvraDataService::backendBaseURL(), u"/api/v1/voice"_s);
}

// The checks before any request: sync on, a session, a URL, no back-off. Nothing when one fails.
std::optional<platform::UrlRequest> prologue(const QUrl& url)
{
    if (!cloudSyncOn())
        return std::nullopt;
    const std::optional<QString> token = WyvraDataService::authToken();
    if (!token || token->isEmpty() || !url.isValid() || BackendReachability::isBackingOff())
        return std::nullopt;
    platform::UrlRequest request(url);
    request.timeout = 30s;
    request.setHeader("Authorization", "Bearer " + token->toUtf8());
    return request;
}

// Any answer: success; no answer: a failure when it was the network's.
QCoro::Task<void> sendNoting(platform::UrlRequest request)
{
    // An exception derived from std::exception ends here, so a failed upload does not stop
    // pushAllToCloud from going on to the next entry. The status of an answer is not looked at,
    // unlike in pullFromCloud.
    try {
        co_await session().data(request);
        BackendReachability::noteSuccess();
    } catch (const std::exception& error) {
        if (BackendReachability::isConnectivityError(error))
            BackendReachability::noteFailure();
    }
}

QJsonObject encode(const VoiceEntry& entry)
{
    // The date is written as seconds from 2001: 978307201500 ms since 1970 becomes 978307201.5 -
    // 978307200 = 1.5. decode adds the same offset back, so the two must change together.
    QJsonObject object{{u"id"_s, entry.id.toString(QUuid::WithoutBraces).toUpper()},
                       {u"transcript"_s, entry.transcript},
                       {u"action"_s, entry.action},
                       {u"locale"_s, entry.locale},
                       {u"createdAt"_s, double(entry.createdAt.toMSecsSinceEpoch()) / 1000.0 - referenceOffset}};
    // An absent result leaves the key out, which decode reads back as no result; an empty string
    // is stored and stays distinct from that.
    if (entry.result)
        object.insert(u"result"_s, *entry.result);
    return object;
}

std::optional<VoiceEntry> decode(const QJsonValue& value)
{
    const QJsonObject o = value.toObject();
    // toObject gives an empty object for any other kind of value, so reading members before this
    // check is harmless.
    if (!value.isObject() || !o.value(u"id"_s).isString() || !o.value(u"transcript"_s).isString()
        || !o.value(u"action"_s).isString() || !o.value(u"locale"_s).isString() || !o.value(u"createdAt"_s).isDouble())
        return std::nullopt;
    const QJsonValue result = o.value(u"result"_s);
    if (!result.isUndefined() && !result.isNull() && !result.isString())
        return std::nullopt;
    const QUuid id = QUuid::fromString(o.value(u"id"_s).toString());
    if (id.isNull())
        return std::nullopt;
    VoiceEntry entry{id, o.value(u"transcript"_s).toString(), o.value(u"action"_s).toString(),
                     result.isString() ? std::optional(result.toString()) : std::nullopt, o.value(u"locale"_s).toString(),
                     QDateTime::fromMSecsSinceEpoch(qint64((o.value(u"createdAt"_s).toDouble() + referenceOffset) * 1000.0), Qt::UTC)};
    return entry;
}

// Text that neither format can read yields the current time, so such a row is kept and sorts among
// the newest instead of spoiling the list.
QDateTime parseDate(const QString& text)
{
    for (const Qt::DateFormat format : {Qt::ISODate, Qt::ISODateWithMs}) {
        const QDateTime date = QDateTime::fromString(text, format);
        if (date.isValid())
            return date.toUTC();
    }
    return platform::Clock::now();
}

// The backend's list: every row needs its text members; one bad row spoils the answer.
std::optional<QList<VoiceEntry>> decodeBackendList(const QByteArray& body)
{
    const QJsonDocument document = QJsonDocument::fromJson(body);
    const QJsonValue entries = document.object().value(u"entries"_s);
    // An empty entries array passes and gives an empty list, which the caller must tell apart from
    // nullopt, the sign of an unusable answer.
    if (!document.isObject() || !entries.isArray())
        return std::nullopt;
    QList<VoiceEntry> rows;
    for (const QJsonValue& value : entries.toArray()) {
        const QJsonObject o = value.toObject();
        if (!value.isObject())
            return std::nullopt;
        for (const char* key : {"id", "transcript", "action", "createdAt"})
            if (!o.value(QLatin1String(key)).isString())
                return std::nullopt;
        for (const char* key : {"clientUuid", "result", "locale"}) {
            const QJsonValue optional = o.value(QLatin1String(key));
            if (!optional.isUndefined() && !optional.isNull() && !optional.isString())
                return std::nullopt;
        }
        const QJsonValue client = o.value(u"clientUuid"_s);
        const QJsonValue result = o.value(u"result"_s);
        // A missing or null clientUuid is passed on as nullopt, and rowId then derives the id from
        // the server's own. A missing locale becomes an empty string.
        rows.append({rowId(client.isString() ? std::optional(client.toString()) : std::nullopt, o.value(u"id"_s).toString()),
                     o.value(u"transcript"_s).toString(), o.value(u"action"_s).toString(),
                     result.isString() ? std::optional(result.toString()) : std::nullopt,
                     o.value(u"locale"_s).toString(), parseDate(o.value(u"createdAt"_s).toString())});
    }
    return rows;
}

} // namespace

// All or nothing: a single entry that decode refuses makes the whole list read as empty, just as
// missing data or anything but a JSON array does.
QList<VoiceEntry> load()
{
    std::lock_guard guard(listLock());
    const auto defaults = WyvraDataService::sharedDefaults();
    if (!defaults)
        return {};
    const QVariant stored = defaults->object(userKey());
    const QJsonDocument document = QJsonDocument::fromJson(stored.toByteArray());
    if (!document.isArray())
        return {};
    QList<VoiceEntry> entries;
    for (const QJsonValue& value : document.array()) {
        const auto entry = decode(value);
        if (!entry)
            return {};
        entries.append(*entry);
    }
    return entries;
}

void save(const QList<VoiceEntry>& entries)
{
    std::lock_guard guard(listLock());
    const auto defaults = WyvraDataService::sharedDefaults();
    if (!defaults)
        return;
    QJsonArray array;
    // Only the first entries up to the limit are written, so callers must pass the list newest
    // first or recent entries would be the ones dropped.
    for (const VoiceEntry& entry : entries.mid(0, limit))
        array.append(encode(entry));
    defaults->setData(userKey(), QJsonDocument(array).toJson(QJsonDocument::Compact));
}

std::optional<VoiceEntry> record(const QString& transcript, const QString& action, const std::optional<QString>& result,
                                 const QString& locale)
{
    if (!WyvraDataService::voiceHistorySave())
        return std::nullopt;
    const QString trimmed = transcript.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    const VoiceEntry entry{QUuid::createUuid(), trimmed, action, result, locale, platform::Clock::now()};
    {
        // One lock spans reading, prepending and writing; if it were released in between, an entry
        // saved by another thread would be overwritten.
        std::lock_guard guard(listLock());
        QList<VoiceEntry> entries = load();
        entries.prepend(entry);
        save(entries);
    }
    // The upload is not awaited and its outcome does not affect the returned entry. It takes the
    // entry by value because the coroutine can outlive this call.
    if (cloudSyncOn())
        upload(entry);
    return entry;
}

void deleteEntry(const QUuid& id)
{
    {
        std::lock_guard guard(listLock());
        QList<VoiceEntry> entries = load();
        entries.removeIf([&](const VoiceEntry& entry) { return entry.id == id; });
        save(entries);
    }
    // The remote delete is requested even when no local entry had this id.
    if (cloudSyncOn())
        deleteRemote(id);
}

void clearAll()
{
    const auto defaults = WyvraDataService::sharedDefaults();
    if (!defaults)
        return;
    {
        std::lock_guard guard(listLock());
        defaults->remove(userKey());
    }
    if (cloudSyncOn())
        deleteAllRemote();
}

QCoro::Task<void> upload(VoiceEntry entry)
{
    auto request = prologue(baseUrl());
    if (!request)
        co_return;
    request->method = "POST";
    request->setHeader("Content-Type", "application/json");
    // The id travels as clientUuid. When a pulled row carries it, rowId returns the same id and
    // merge replaces the local entry instead of adding a second one. The creation time is not
    // sent.
    QJsonObject body{{u"clientUuid"_s, entry.id.toString(QUuid::WithoutBraces).toLower()},
                     {u"transcript"_s, entry.transcript},
                     {u"action"_s, entry.action},
                     {u"locale"_s, entry.locale}};
    if (entry.result)
        body.insert(u"result"_s, *entry.result);
    request->body = QJsonDocument(body).toJson(QJsonDocument::Compact);
    co_await sendNoting(*request);
}

QCoro::Task<void> pushAllToCloud()
{
    if (!cloudSyncOn())
        co_return;
    // Works on the list as it was when the loop began, one upload at a time. Each upload runs
    // prologue again, so once a back-off is in force or sync is turned off, the remaining entries
    // are passed over without a request.
    for (const VoiceEntry& entry : load())
        co_await upload(entry);
}

QCoro::Task<void> deleteRemote(QUuid id)
{
    const QUrl url(baseUrl().toString() + u"/by-uuid/"_s + id.toString(QUuid::WithoutBraces).toLower());
    auto request = prologue(url);
    if (!request)
        co_return;
    request->method = "DELETE";
    co_await sendNoting(*request);
}

QCoro::Task<void> deleteAllRemote()
{
    auto request = prologue(baseUrl());
    if (!request)
        co_return;
    request->method = "DELETE";
    co_await sendNoting(*request);
}

QCoro::Task<void> pullFromCloud()
{
    auto request = prologue(baseUrl());
    if (!request)
        co_return;
    platform::UrlDataResult answer;
    try {
        answer = co_await session().data(*request);
    } catch (const std::exception& error) {
        if (BackendReachability::isConnectivityError(error))
            BackendReachability::noteFailure();
        co_return;
    }
    const int status = answer.response.statusCode;
    const std::optional<QList<VoiceEntry>> rows =
        answer.response.isSuccess() ? decodeBackendList(answer.body) : std::nullopt;
    if (!rows) {
        // No usable rows does not mean unreachable: a 503 counts as a failure, while a 404, or a
        // 200 whose body does not decode, still shows that the backend answered. Either way the
        // local list stays untouched.
        if (status >= 500)
            BackendReachability::noteFailure();
        else
            BackendReachability::noteSuccess();
        co_return;
    }
    BackendReachability::noteSuccess();
    merge(*rows);
}

QUuid rowId(const std::optional<QString>& clientUuid, const QString& serverId)
{
    // A clientUuid that does not parse is treated like a missing one.
    if (clientUuid) {
        const QUuid parsed = QUuid::fromString(*clientUuid);
        if (!parsed.isNull())
            return parsed;
    }
    // Stable: the same server row keeps its id, so a pull never adds it a second time.
    static const QUuid space = QUuid::fromString(u"6f1f3f3e-6c1a-4a57-9d0e-7f0c9e3b5a11"_s);
    // The namespace and the prefix both feed the derived id. Changing either would give known rows
    // new ids, and the next pull would add them again beside the stored ones.
    return QUuid::createUuidV5(space, u"voice:"_s + serverId);
}

std::function<void()>& mergeReadHook()
{
    static std::function<void()> hook;
    return hook;
}

void merge(const QList<VoiceEntry>& rows)
{
    std::lock_guard guard(listLock());
    const QList<VoiceEntry> local = load();
    // Runs between the read and the write with the lock held, so a record on another thread
    // started from here waits until the merged list is saved.
    if (const auto& hook = mergeReadHook())
        hook();
    QList<VoiceEntry> merged;
    // Maps each id to its index in merged. Local entries go in first, so a backend row with a
    // known id overwrites in place: local A, B and rows B', C give A, B', C. Local entries the
    // backend does not list are kept.
    QHash<QUuid, qsizetype> at;
    for (const QList<VoiceEntry>& source : {local, rows})
        for (const VoiceEntry& entry : source) {
            if (const auto found = at.constFind(entry.id); found != at.cend()) {
                merged[*found] = entry;
            } else {
                at.insert(entry.id, merged.size());
                merged.append(entry);
            }
        }
    // Sorting must follow the merging, since it moves entries and makes the indexes in the map
    // stale. It also puts the newest first, so the cut in save drops the oldest.
    std::stable_sort(merged.begin(), merged.end(),
                     [](const VoiceEntry& a, const VoiceEntry& b) { return a.createdAt > b.createdAt; });
    save(merged);
}

} // namespace wyvra::VoiceHistoryStore
