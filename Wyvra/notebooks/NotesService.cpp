/*
 * Keeps a list of notes in shared defaults and brings in the backend's notes. A fetch needs a
 * token and a backend that is not in back-off; its answer is decoded, given stable ids and merged
 * into the stored list on a serial queue. Local reads, writes and deletions may run on other
 * threads, so they and the merge share one mutex. The outcome of requests is reported to
 * BackendReachability, which in turn decides whether the next one is sent.
 */
#include "Wyvra/notebooks/NotesService.h"

#include "Wyvra/appgroup/WyvraDataService.h"
#include "Wyvra/core/BackendReachability.h"
#include "platform/defaults/Defaults.h"
#include "platform/json/Json.h"
#include "platform/network/Hosts.h"
#include "platform/network/UrlSession.h"
#include "platform/time/SerialQueue.h"

#include <QCryptographicHash>
#include <QHash>

#include <algorithm>
#include <mutex>

using namespace Qt::StringLiterals;

namespace wyvra {

namespace {

// The stored form of a note, kept apart from the Note that callers use; readLocal and writeLocal
// convert between them.
struct StoredNote {
    QUuid id;
    QString text;
    QDateTime createdAt; // seconds since 2001
    static constexpr auto jsonFields = std::tuple{json::field("id", &StoredNote::id), json::field("text", &StoredNote::text),
                                                  json::field("createdAt", &StoredNote::createdAt)};
};

// A note as the backend sends it. clientUuid may be missing, and the date is still text here.
struct BackendNote {
    QString id;
    std::optional<QString> clientUuid;
    QString text;
    QString createdAt;
    static constexpr auto jsonFields = std::tuple{json::field("id", &BackendNote::id), json::field("clientUuid", &BackendNote::clientUuid),
                                                  json::field("text", &BackendNote::text), json::field("createdAt", &BackendNote::createdAt)};
};

struct BackendList {
    QList<BackendNote> notes;
    static constexpr auto jsonFields = std::tuple{json::field("notes", &BackendList::notes)};
};

// Every read-change-write of the stored list holds it.
std::mutex& listLock()
{
    // Not recursive: readLocal and writeLocal do not take it themselves but rely on their caller
    // holding it, and locking it again below them would deadlock.
    static std::mutex lock;
    return lock;
}

platform::SerialQueue& mergeQueue()
{
    // Serial, so merges from overlapping fetches run one after the other.
    static platform::SerialQueue queue(u"com.orvane.wyvra.notes"_s);
    return queue;
}

// Its own ephemeral session: 30 s of silence, 45 s in all, no waiting for a network.
const platform::UrlSession& session()
{
    static const platform::UrlSession notesSession([] {
        auto configuration = platform::UrlSessionConfiguration::ephemeralConfiguration();
        configuration.requestTimeout = std::chrono::seconds(30);
        configuration.resourceTimeout = std::chrono::seconds(45);
        configuration.waitsForConnectivity = false;
        return configuration;
    }());
    return notesSession;
}

std::optional<QUrl> notesUrl()
{
    QUrl url = platform::Hosts::backend();
    // Appended to the host's own path, so a backend that lives under a path prefix keeps it.
    url.setPath(url.path() + u"/api/v1/notes"_s);
    return url.isValid() ? std::optional<QUrl>(url) : std::nullopt;
}

platform::UrlRequest request(const QUrl& url, const QByteArray& method, const QString& token)
{
    platform::UrlRequest made(url);
    made.method = method;
    made.setHeader("Authorization", "Bearer " + token.toUtf8());
    made.timeout = std::chrono::seconds(30);
    return made;
}

// Tries the plain ISO form, then the one with milliseconds. A date that cannot be read becomes the
// current time, which sorts the note among the newest instead of losing it.
QDateTime backendDate(const QString& text)
{
    QDateTime date = QDateTime::fromString(text, Qt::ISODate);
    if (!date.isValid())
        date = QDateTime::fromString(text, Qt::ISODateWithMs);
    return date.isValid() ? date.toUTC() : QDateTime::currentDateTimeUtc();
}

// The caller must hold listLock. No defaults, no stored data and data that cannot be decoded all
// read as an empty list.
QList<NotesService::Note> readLocal()
{
    const auto suite = WyvraDataService::sharedDefaults();
    if (!suite)
        return {};
    const auto data = suite->data(WyvraDataService::perUserKey(QString::fromLatin1(NotesService::localKeyBase)));
    if (!data)
        return {};
    const auto read = json::decode<QList<StoredNote>>(*data);
    if (!read)
        return {};
    QList<NotesService::Note> notes;
    for (const StoredNote& note : *read)
        notes.append({note.id, note.text, note.createdAt});
    return notes;
}

// The caller must hold listLock. It replaces the whole stored list.
void writeLocal(const QList<NotesService::Note>& notes)
{
    const auto suite = WyvraDataService::sharedDefaults();
    if (!suite)
        return;
    QList<StoredNote> stored;
    // Notes beyond the limit are dropped from the end, so the caller's order decides which are
    // kept; the merge sorts newest first and thus loses the oldest.
    for (qsizetype i = 0; i < std::min<qsizetype>(notes.size(), NotesService::localLimit); ++i)
        stored.append({notes[i].id, notes[i].text, notes[i].createdAt});
    const QByteArray data = json::encode(stored);
    // If encoding gives nothing, the list already stored is left as it is.
    if (data.isEmpty())
        return;
    suite->setData(WyvraDataService::perUserKey(QString::fromLatin1(NotesService::localKeyBase)), data);
}

// The backend's notes over the stored list, newest first; read, merged and written under the lock.
void mergeIntoLocal(const QList<NotesService::Note>& remote)
{
    std::lock_guard guard(listLock());
    const QList<NotesService::Note> local = readLocal();
    // Runs between the read and the write with the lock still held, so a test can try another
    // change at that very point.
    if (NotesService::afterMergeReadForTesting)
        NotesService::afterMergeReadForTesting();
    QHash<QUuid, NotesService::Note> table;
    for (const NotesService::Note& note : local)
        table.insert(note.id, note);
    // Inserted after the local notes, so for the same id the backend's copy replaces the local
    // one. A note that only the local list has stays.
    for (const NotesService::Note& note : remote)
        table.insert(note.id, note);
    QList<NotesService::Note> merged = table.values();
    // The hash gives its values in no particular order, and writeLocal cuts from the end, so the
    // sort has to come first.
    std::sort(merged.begin(), merged.end(), [](const auto& a, const auto& b) { return a.createdAt > b.createdAt; });
    writeLocal(merged);
}

} // namespace

// A title is a first line starting with "# "; without it the whole text is body. "# Milk\n\nBuy
// two" gives "Milk" and "Buy two": the line end and one blank line after the title are dropped,
// further blank lines stay in the body.
std::pair<QString, QString> NotesService::Note::titleAndBody(const QString& text)
{
    if (!text.startsWith(u"# "_s))
        return {QString(), text};
    const QString rest = text.mid(2);
    const qsizetype end = rest.indexOf(u'\n');
    // A title with no line end is the whole text, and the body is empty.
    if (end < 0)
        return {rest, QString()};
    qsizetype bodyStart = end + 1;
    if (bodyStart < rest.size() && rest[bodyStart] == u'\n')
        ++bodyStart;
    return {rest.left(end), rest.mid(bodyStart)};
}

// Takes the first 16 of the hash's 32 bytes as the id. The same backend id gives the same UUID
// each time, so fetching a note again replaces it in the merge and does not add a second one.
QUuid NotesService::derivedNoteId(const QString& backendId)
{
    const QByteArray digest = QCryptographicHash::hash("wyvra-note-" + backendId.toUtf8(), QCryptographicHash::Sha256);
    return QUuid::fromRfc4122(digest.left(16));
}

QList<NotesService::Note> NotesService::loadLocal()
{
    std::lock_guard guard(listLock());
    return readLocal();
}

void NotesService::saveLocal(const QList<Note>& notes)
{
    std::lock_guard guard(listLock());
    writeLocal(notes);
}

void NotesService::deleteNote(const QUuid& id)
{
    // Held across both the read and the write, so a merge cannot slip between them and have its
    // result overwritten.
    std::lock_guard guard(listLock());
    QList<Note> notes = readLocal();
    notes.removeIf([&](const Note& note) { return note.id == id; });
    writeLocal(notes);
}

// Ends quietly without a token, a valid URL or a reachable backend, and the stored list then stays
// untouched.
QCoro::Task<void> NotesService::fetchRemote()
{
    const std::optional<QString> token = WyvraDataService::authToken();
    if (!token)
        co_return;
    const std::optional<QUrl> url = notesUrl();
    if (!url || BackendReachability::isBackingOff())
        co_return;
    // Named, never temporaries inside co_await: GCC 12 destroys those twice.
    platform::UrlRequest get = request(*url, "GET", *token);
    platform::UrlDataResult result;
    try {
        result = co_await session().data(std::move(get));
    } catch (...) {
        // Only connectivity errors count against the backend; any other exception ends the fetch
        // without a report.
        if (BackendReachability::isConnectivityError(std::current_exception()))
            BackendReachability::noteFailure();
        co_return;
    }
    const int status = result.response.statusCode;
    if (status == 0) {
        BackendReachability::noteSuccess();
        co_return;
    }
    if (status >= 200 && status <= 299) {
        // A body that does not decode falls through to the status check below, where a 200 still
        // counts as the backend being reachable.
        if (const auto list = json::decode<BackendList>(result.body)) {
            BackendReachability::noteSuccess();
            QList<Note> remote;
            for (const BackendNote& note : list->notes) {
                // A missing or malformed client id gives a null UUID, and the id is then derived
                // from the backend's own.
                const QUuid client = note.clientUuid ? QUuid::fromString(*note.clientUuid) : QUuid();
                remote.append({client.isNull() ? derivedNoteId(note.id) : client, note.text, backendDate(note.createdAt)});
            }
            // The merge reads and writes the stored list off the main thread.
            const auto merge = [remote] { mergeIntoLocal(remote); };
            co_await mergeQueue().run(merge);
            co_return;
        }
    }
    // Any status below 500 that gets here, such as 401 or 404, shows that the backend is up and
    // answering, so it does not lead to back-off.
    if (status >= 500)
        BackendReachability::noteFailure();
    else
        BackendReachability::noteSuccess();
}

// The id is taken by value: a coroutine keeps its own copy of it, whereas a reference could dangle
// once the caller has moved on.
QCoro::Task<void> NotesService::deleteRemoteTask(QUuid id)
{
    const std::optional<QString> token = WyvraDataService::authToken();
    if (!token)
        co_return;
    const std::optional<QUrl> base = notesUrl();
    if (!base || BackendReachability::isBackingOff())
        co_return;
    // The id goes into the path in lower case and without the braces QUuid writes by default.
    const QUrl url(base->toString() + u"/by-uuid/"_s + id.toString(QUuid::WithoutBraces).toLower());
    if (!url.isValid())
        co_return;
    platform::UrlRequest deletion = request(url, "DELETE", *token);
    try {
        co_await session().data(std::move(deletion));
        BackendReachability::noteSuccess();
    } catch (...) {
        // The local list is not touched here; deleteNote does that separately, so a failed request
        // does not bring the note back by itself.
        if (BackendReachability::isConnectivityError(std::current_exception()))
            BackendReachability::noteFailure();
    }
}

} // namespace wyvra
