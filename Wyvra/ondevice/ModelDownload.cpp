/*
 * Fetches a model's files from a hub into a folder and writes a record of them last.
 * downloadModelFilesBackground requests the repository listing, decodeHubListing turns it into
 * entries, and the wanted files are then handled in turn: one that already matches on disk is
 * kept, otherwise transfer streams it into a temporary, hashing as it writes, and renames it into
 * place. File writes and hashing run on fileQueue, and each step is awaited before the next is
 * queued. hasVerifiedListing reads the record back to decide whether a folder holds the whole
 * model.
 */
#include "Wyvra/ondevice/ModelDownload.h"

#include "Wyvra/core/DomainError.h"
#include "platform/network/UrlError.h"
#include "platform/network/UrlSession.h"
#include "platform/time/SerialQueue.h"

#include <nlohmann/json.hpp>

#include <QCoreApplication>
#include <QCoro/QCoroTimer>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QSaveFile>
#include <QJsonObject>
#include <QJsonDocument>
#include <QJsonArray>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QUuid>

#include <algorithm>
#include <memory>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace wyvra {

namespace {

// Bytes between two progress reports, 1 MiB; matchesOnDisk also reads in chunks of four times
// this.
constexpr qint64 reportEvery = 1048576;

// The code is either an HTTP status, which is positive, or one of the negative numbers chosen
// below, so the two kinds can't be confused. isDiskFull relies on the domain and the code -7
// staying as they are.
DomainError imageGenError(int code, const char* text)
{
    return DomainError(u"ImageGen"_s, code, QCoreApplication::translate("ImageGenerationService", text));
}

// A status saying the hub has no such repository or file for us (never there, gone, or closed to
// anonymous downloads): asking again gets the same answer, so the user is not told to retry.
bool isLastingRefusal(int status)
{
    // Other failures, such as 429 or 503, fall outside this set and get the texts that suggest
    // another try.
    return status == 401 || status == 403 || status == 404 || status == 410;
}

DomainError refusedError(int status)
{
    return imageGenError(status, "The model hub doesn't offer the AI model this version of Wyvra downloads, so trying "
                                 "again won't help.");
}

DomainError listingStatusError(int code)
{
    if (isLastingRefusal(code))
        return refusedError(code);
    return imageGenError(code, "Couldn't download the AI model right now. Please try again shortly.");
}

DomainError detailsError()
{
    return imageGenError(-5, "Couldn't read the model details. Please try again.");
}

DomainError unavailableError()
{
    return imageGenError(-2, "The AI model isn't available right now. Please try again later.");
}

DomainError interruptedError()
{
    return imageGenError(-4, "The model download was interrupted. Please try again.");
}

DomainError mismatchError()
{
    return imageGenError(-6, "A downloaded file didn't match what the model's listing promises, so it wasn't kept. "
                             "Please try again later.");
}

DomainError diskFullError()
{
    return imageGenError(-7, "The disk is full, so the AI model couldn't be saved. Free some space and try again.");
}

// An exception_ptr can't be inspected directly, so it is rethrown here to learn its type; anything
// but a DomainError counts as some other failure.
bool isDiskFull(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const DomainError& domain) {
        return domain.domain() == u"ImageGen"_s && domain.code() == -7;
    } catch (...) {
        return false;
    }
}

DomainError fileStatusError(int status)
{
    if (isLastingRefusal(status))
        return refusedError(status);
    return imageGenError(status, "Couldn't download the AI model. Please check your connection and try again.");
}

// Model files are written and hashed here, off the main thread.
platform::SerialQueue& fileQueue()
{
    // Created on first use and shared by all downloads in the process.
    static platform::SerialQueue queue(u"com.orvane.wyvra.imagemodel"_s);
    return queue;
}

// A file's bytes arrive in "<destination>.download-<32 hex digits>", a name of its own each time.
constexpr auto temporaryInfix = ".download-";

QString temporaryFor(const QString& destination)
{
    // Id128 writes the UUID as 32 lowercase hex digits without braces or dashes, which is the form
    // removeStaleTemporaries looks for; change the two together.
    return destination + QLatin1StringView(temporaryInfix) + QUuid::createUuid().toString(QUuid::Id128);
}

// Temporaries of runs that never got to remove them (the program was killed): each may be as large
// as the model's largest file. Only names this download gives are touched.
void removeStaleTemporaries(const QString& dir)
{
    static const QRegularExpression name(u"\\.download-[0-9a-f]{32}$"_s);
    // The wildcard only narrows the search, since it can't count hex digits; the expression above
    // decides what is removed. Hidden is needed to see files whose own name begins with a dot.
    QDirIterator it(dir, {u"*"_s + QLatin1StringView(temporaryInfix) + u"*"_s}, QDir::Files | QDir::Hidden,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (name.match(path).hasMatch())
            QFile::remove(path);
    }
}

// What one file must be.
struct Wanted {
    // Kept whole because FileHash needs its hashes, and the final record stores them.
    HFEntry entry;
    // Path below the source's subfolder, with forward slashes; it is also the name the record
    // uses.
    QString relative;
    QString destination;
    QString shortName;
    // The listing's expectedSize(), which prefers the large-file size over the plain one.
    qint64 size = 0;
};

// The file's hash as the listing gives it: SHA-256 for a large file, else the git blob id.
class FileHash {
public:
    // A git blob id is the SHA-1 of a header followed by the contents. For a 12-byte file the
    // header is "blob 12" and a zero byte, so the size must be known before the first byte is
    // added.
    FileHash(const HFEntry& entry, qint64 size)
        : m_large(entry.lfsOid.has_value())
        , m_expected(m_large ? *entry.lfsOid : entry.oid.value_or(QByteArray()))
        , m_hash(m_large ? QCryptographicHash::Sha256 : QCryptographicHash::Sha1)
    {
        if (!m_large)
            m_hash.addData("blob " + QByteArray::number(size) + '\0');
    }
    void add(QByteArrayView bytes) { m_hash.addData(bytes); }
    // An entry without a hash never matches. toHex() gives lowercase, so the listed value is
    // lowered before the comparison.
    bool matches() const { return !m_expected.isEmpty() && m_hash.result().toHex() == m_expected.toLower(); }

private:
    // Must stay the first member: the other two are initialized from it, and members are
    // initialized in the order of declaration.
    bool m_large;
    QByteArray m_expected;
    QCryptographicHash m_hash;
};

// A file already on disk matches the listing exactly.
bool matchesOnDisk(const Wanted& wanted)
{
    QFile file(wanted.destination);
    // Comparing sizes first rejects a partial or different file without reading it.
    if (!file.open(QIODevice::ReadOnly) || file.size() != wanted.size)
        return false;
    FileHash hash(wanted.entry, wanted.size);
    while (!file.atEnd()) {
        const QByteArray chunk = file.read(4 * reportEvery);
        // An empty read with an error set ends the check; otherwise a file that can't be read
        // further could keep the loop going.
        if (chunk.isEmpty() && file.error() != QFileDevice::NoError)
            return false;
        hash.add(chunk);
    }
    return hash.matches();
}

// Listing paths become paths on disk, so only plain relative ones pass. "a/b.bin" is accepted,
// while "/a", "a/../b" and "a//b" are refused, the last because splitting it leaves an empty part.
bool isInside(const QString& relative)
{
    if (relative.isEmpty() || relative.startsWith(u'/'))
        return false;
    const QStringList parts = relative.split(u'/');
    return std::none_of(parts.cbegin(), parts.cend(),
                        [](const QString& part) { return part.isEmpty() || part == u"."_s || part == u".."_s; });
}

// The tail brings its own closing bracket: k = 2, n = 5 and "] x.bin" give "[2/5] x.bin".
QString lineFor(qsizetype k, qsizetype n, const QString& tail)
{
    return u"["_s + QString::number(k) + u"/"_s + QString::number(n) + tail;
}

// Stays at 0.999 even when done equals total, so that 1.0 is left for the end of the whole
// download: 50 of 200 gives 0.25, 200 of 200 gives 0.999. With nothing to divide by, the caller's
// value is returned.
double capped(qint64 done, qint64 total, double whenUnknown)
{
    if (total < 1)
        return whenUnknown;
    return std::min(0.999, double(done) / double(total));
}

// Waits, ending at once when the token is cancelled.
QCoro::Task<void> pause(std::chrono::milliseconds wait, platform::UrlCancelToken cancel)
{
    // Sleeps in slices of at most 50 ms and looks at the token between them, so a 500 ms wait is
    // ten slices and a cancellation is noticed after one slice at the latest.
    for (auto left = wait; left > 0ms && !cancel.isCancelled(); left -= 50ms)
        co_await QCoro::sleepFor(std::min<std::chrono::milliseconds>(left, 50ms));
}

void throwIfCancelled(const platform::UrlCancelToken& cancel)
{
    if (cancel.isCancelled())
        throw platform::UrlError(platform::UrlError::Cancelled);
}

// One transfer of one file into a temporary file beside it, moved into place once it matches.
QCoro::Task<void> transfer(Wanted wanted, QUrl url, const platform::UrlSession& session, qint64 downloadedBefore,
                           qint64 total, QString line, ModelDownloadUpdate onUpdate, platform::UrlCancelToken cancel)
{
    // The parameters are taken by value because a coroutine keeps its own copies across
    // suspensions. The session is only referenced and has to outlive the transfer.
    platform::UrlRequest request;
    request.url = url;
    request.timeout = 60s;
    request.kind = platform::UrlRequestKind::Download;
    request.setHeader("User-Agent", "Wyvra/1.0 Linux");
    platform::UrlByteStream stream = co_await session.bytes(request, cancel);
    const int status = stream.response().statusCode;
    // Checked before the temporary is created, so a refused request leaves nothing on disk.
    if (status >= 400)
        throw fileStatusError(status);
    // A name of its own, so a cancelled transfer never removes the next download's file.
    const QString temporary = temporaryFor(wanted.destination);
    // std::function needs copyable callables, and a unique_ptr isn't copyable; the shared holder
    // lets the open, write and close steps use the same device. It stays empty until the open step
    // has run.
    auto file = std::make_shared<std::unique_ptr<QFileDevice>>();
    auto hash = std::make_shared<FileHash>(wanted.entry, wanted.size);
    std::function<bool()> open = [file, temporary] {
        *file = modelFileOpener()(temporary);
        return *file != nullptr;
    };
    const bool opened = co_await fileQueue().run(std::move(open));
    if (!opened)
        throw platform::UrlError(platform::UrlError::CannotCreateFile, url, temporary);
    const qint64 expected = stream.response().expectedContentLength;
    qint64 received = 0;
    qint64 reported = 0;
    bool failedWrite = false;
    bool diskFull = false;
    bool tooLong = false;
    std::exception_ptr failure;
    try {
        while (true) {
            std::optional<QByteArray> chunk = co_await stream.next();
            if (!chunk)
                break;
            received += chunk->size();
            // Tested before the chunk is hashed or written, so no more than the listed size ever
            // reaches the disk.
            if (received > wanted.size) {
                tooLong = true; // longer than listed: never the listed file
                break;
            }
            // Hash and file get the same bytes in the same step. A write that takes fewer bytes
            // than offered counts as failed.
            std::function<bool()> write = [file, hash, bytes = std::move(*chunk)] {
                hash->add(bytes);
                return (*file)->write(bytes) == bytes.size();
            };
            const bool written = co_await fileQueue().run(std::move(write));
            if (!written) {
                failedWrite = true;
                // Qt's name for ENOSPC; the flush below may find it too, for bytes it had buffered.
                diskFull = (*file)->error() == QFileDevice::ResourceError;
                break;
            }
            // The second condition reports the end of a response whose length is known, even if
            // less than 1 MiB has come since the last report.
            if (received - reported >= reportEvery || received == expected) {
                reported = received;
                const qint64 done = downloadedBefore + received;
                // Progress covers the whole model: with 200 bytes finished before, 100 received
                // here and 400 in all, the fraction is 0.75. Only without a total does it fall
                // back to this response's own length.
                const double fraction = total >= 1      ? double(done) / double(total)
                                        : expected >= 1 ? double(received) / double(expected)
                                                        : 0;
                onUpdate(std::min(0.999, fraction), done, total, line);
            }
        }
    } catch (...) {
        // Kept for later because co_await isn't allowed inside a catch handler, and the file still
        // has to be closed on the queue first.
        failure = std::current_exception();
    }
    struct Closed {
        bool flushed = false, diskFull = false, matches = false;
    };
    // Runs after failures too, so the device is closed before its file is removed or renamed. The
    // error is read straight after the flush, before close() can change it.
    std::function<Closed()> close = [file, hash] {
        Closed closed;
        closed.flushed = (*file)->flush();
        closed.diskFull = !closed.flushed && (*file)->error() == QFileDevice::ResourceError;
        (*file)->close();
        closed.matches = hash->matches();
        return closed;
    };
    const Closed closed = co_await fileQueue().run(std::move(close));
    // The order decides which error is seen: a failed stream first, then a full disk, then other
    // write errors, and only then size and hash, which mean little after a failed write.
    if (failure) {
        QFile::remove(temporary);
        std::rethrow_exception(failure);
    }
    if (diskFull || closed.diskFull) {
        QFile::remove(temporary);
        throw diskFullError();
    }
    if (failedWrite || !closed.flushed) {
        QFile::remove(temporary);
        throw platform::UrlError(platform::UrlError::CannotWriteToFile, url, temporary);
    }
    // Exactly the listed size and the listed hash, or the file does not count: cut short, it was
    // interrupted; whole, or longer, it is some other file.
    if (tooLong || received != wanted.size || !closed.matches) {
        QFile::remove(temporary);
        // For a listed size of 100, 60 bytes give the interrupted error (-4), while more than 100,
        // or exactly 100 with another hash, give the mismatch error (-6).
        throw tooLong || received == wanted.size ? mismatchError() : interruptedError();
    }
    // QFile::rename doesn't overwrite an existing file, so the destination has to be gone first.
    QFile::remove(wanted.destination);
    if (!QFile::rename(temporary, wanted.destination)) {
        QFile::remove(temporary);
        throw platform::UrlError(platform::UrlError::CannotWriteToFile, url, wanted.destination);
    }
}

QString hexOrEmpty(const nlohmann::json& value)
{
    return value.is_string() ? QString::fromStdString(value.get<std::string>()) : QString();
}

} // namespace

// Returns a reference to the one shared opener, so assigning to it replaces the opener for later
// transfers. transfer calls it on fileQueue without a lock, so replace it only while no download
// is running.
ModelFileOpener& modelFileOpener()
{
    static ModelFileOpener opener = [](const QString& path) -> std::unique_ptr<QFileDevice> {
        auto file = std::make_unique<QFile>(path);
        if (!file->open(QIODevice::WriteOnly | QIODevice::Truncate))
            return nullptr;
        return file;
    };
    return opener;
}

QList<HFEntry> decodeHubListing(const QByteArray& body)
{
    // With exceptions turned off, a malformed body comes back as a discarded value and ends in the
    // same error as a body of the wrong shape.
    const nlohmann::json root = nlohmann::json::parse(body.cbegin(), body.cend(), nullptr, false);
    if (root.is_discarded() || !root.is_array())
        throw detailsError();
    QList<HFEntry> entries;
    // A missing or null key is allowed and gives nothing; a value of another type rejects the
    // whole listing, not just its entry.
    auto optionalText = [](const nlohmann::json& object, const char* key) -> std::optional<QString> {
        const auto found = object.find(key);
        if (found == object.end() || found->is_null())
            return std::nullopt;
        if (!found->is_string())
            throw detailsError();
        return QString::fromStdString(found->get<std::string>());
    };
    auto optionalSize = [](const nlohmann::json& object, const char* key) -> std::optional<qint64> {
        const auto found = object.find(key);
        if (found == object.end() || found->is_null())
            return std::nullopt;
        // Fractions and negative numbers are refused, so sizes can later be added up and compared
        // as they are.
        if (!found->is_number_integer() || found->get<qint64>() < 0)
            throw detailsError();
        return found->get<qint64>();
    };
    for (const nlohmann::json& item : root) {
        if (!item.is_object())
            throw detailsError();
        const auto type = item.find("type");
        if (type == item.end() || !type->is_string())
            throw detailsError();
        HFEntry entry;
        entry.type = QString::fromStdString(type->get<std::string>());
        entry.path = optionalText(item, "path");
        entry.rfilename = optionalText(item, "rfilename");
        entry.size = optionalSize(item, "size");
        if (const std::optional<QString> oid = optionalText(item, "oid"))
            entry.oid = oid->toLatin1();
        // Read more leniently than the other keys: an "lfs" that isn't an object is ignored, and
        // an "oid" in it that isn't text leaves lfsOid unset.
        if (const auto lfs = item.find("lfs"); lfs != item.end() && lfs->is_object()) {
            entry.lfsSize = optionalSize(*lfs, "size");
            if (const QString oid = hexOrEmpty(lfs->value("oid", nlohmann::json())); !oid.isEmpty())
                entry.lfsOid = oid.toLatin1();
        }
        entries.append(std::move(entry));
    }
    return entries;
}

QCoro::Task<void> downloadModelFilesBackground(QString dir, ModelSource source, const platform::UrlSession& session,
                                               ModelDownloadUpdate onUpdate, platform::UrlCancelToken cancel)
{
    QString listingPath = u"/api/models/"_s + source.repo + u"/tree/"_s + source.revision;
    if (!source.subfolder.isEmpty())
        listingPath += u"/"_s + source.subfolder;
    QUrl listingUrl = source.hub;
    // Appended to the hub's own path, so a hub URL with a base path keeps it. The result reads
    // "/api/models/owner/name/tree/<revision>", followed by the subfolder if there is one.
    listingUrl.setPath(listingUrl.path() + listingPath);
    listingUrl.setQuery(u"recursive=true"_s);
    if (!listingUrl.isValid() || listingUrl.host().isEmpty())
        throw platform::UrlError(platform::UrlError::BadUrl, listingUrl);
    onUpdate(0, 0, 0, u"Fetching model file list…"_s);
    std::function<bool()> sweep = [dir] {
        removeStaleTemporaries(dir);
        return true;
    };
    // Awaited before the first transfer, because the sweep can't tell this run's temporaries from
    // old ones.
    co_await fileQueue().run(std::move(sweep));

    platform::UrlRequest listingRequest;
    listingRequest.url = listingUrl;
    listingRequest.timeout = 60s;
    listingRequest.setHeader("Accept", "application/json");
    listingRequest.maxBodyBytes = maxModelListingBytes;
    const platform::UrlDataResult listing = co_await session.data(listingRequest, cancel);
    if (listing.response.statusCode != 200)
        throw listingStatusError(listing.response.statusCode > 0 ? listing.response.statusCode : -1);
    const QList<HFEntry> entries = decodeHubListing(listing.body);

    // The model's files, in the listing's order; every one must be listed with a size and a hash.
    const QSet<QString> wantedNames(source.files.cbegin(), source.files.cend());
    const QString prefix = source.subfolder.isEmpty() ? QString() : source.subfolder + u"/"_s;
    QList<Wanted> files;
    QSet<QString> found;
    for (const HFEntry& entry : entries) {
        const QString hubPath = entry.hubPath();
        if (entry.type != u"file"_s || hubPath.isEmpty())
            continue;
        // With the subfolder "a", the hub path "a/x.bin" becomes "x.bin", the form used in
        // source.files; the prefix is put back when the file's URL is built.
        const QString relative = !prefix.isEmpty() && hubPath.startsWith(prefix) ? hubPath.mid(prefix.size()) : hubPath;
        // The first entry for a path wins. A wanted name that isInside refuses is never found, so
        // the download ends as unavailable below.
        if (!wantedNames.contains(relative) || found.contains(relative) || !isInside(relative))
            continue;
        const std::optional<qint64> size = entry.expectedSize();
        if (!size || (!entry.lfsOid && !entry.oid))
            throw detailsError();
        found.insert(relative);
        Wanted wanted;
        wanted.entry = entry;
        wanted.relative = relative;
        wanted.destination = QDir(dir).filePath(relative);
        wanted.shortName = relative.section(u'/', -1);
        wanted.size = *size;
        files.append(wanted);
    }
    // Both counts are of distinct names, so a name given twice in source.files doesn't make the
    // model look incomplete.
    if (files.isEmpty() || found.size() != wantedNames.size())
        throw unavailableError();

    const qsizetype n = files.size();
    onUpdate(0, 0, 0, u"Found "_s + QString::number(n) + u" files — starting download…"_s);
    qint64 total = 0;
    for (const Wanted& file : std::as_const(files))
        total += file.size;
    qint64 downloaded = 0;

    for (qsizetype k = 1; k <= n; ++k) {
        const Wanted wanted = files[k - 1];
        const QString doneLine = lineFor(k, n, u"] ✓ "_s + wanted.shortName);
        std::function<bool()> check = [wanted] { return matchesOnDisk(wanted); };
        const bool inPlace = co_await fileQueue().run(std::move(check));
        if (inPlace) {
            // Kept files count as done: with sizes 100 and 300 and the first in place, progress
            // moves to 0.25 without a transfer.
            downloaded += wanted.size;
            onUpdate(capped(downloaded, total, 0), downloaded, total, doneLine);
            continue;
        }
        QFile::remove(wanted.destination);
        if (!QDir().mkpath(QFileInfo(wanted.destination).path()))
            throw platform::UrlError(platform::UrlError::CannotCreateFile, {}, wanted.destination);
        QUrl url = source.hub;
        url.setPath(url.path() + u"/"_s + source.repo + u"/resolve/"_s + source.revision + u"/"_s + prefix + wanted.relative);
        if (!url.isValid())
            continue;
        for (int attempt = 1;; ++attempt) {
            throwIfCancelled(cancel);
            const QString line = lineFor(k, n, u"] "_s + wanted.shortName
                                                   + (attempt > 1 ? u" (retry "_s + QString::number(attempt) + u")"_s : QString()));
            // A retry takes progress back to the files finished so far, because the bytes of a
            // failed attempt don't count.
            onUpdate(capped(downloaded, total, 0), downloaded, total, line);
            std::exception_ptr failure;
            try {
                QCoro::Task<void> attemptTask = transfer(wanted, url, session, downloaded, total, line, onUpdate, cancel);
                co_await std::move(attemptTask);
            } catch (...) {
                // Stored so that the wait below can be awaited outside the handler.
                failure = std::current_exception();
            }
            if (!failure) {
                downloaded += wanted.size;
                onUpdate(capped(downloaded, total, 1.0), downloaded, total, doneLine);
                break;
            }
            // Once the token is cancelled, the caller gets Cancelled whatever error the transfer
            // ended with.
            throwIfCancelled(cancel);
            // Another try would fill the disk again with the same bytes.
            if (isDiskFull(failure))
                std::rethrow_exception(failure);
            // The wait grows with the attempts: 500 ms after the first failure, 1000 ms after the
            // second.
            co_await pause(std::chrono::milliseconds(500 * attempt), cancel);
            throwIfCancelled(cancel);
            if (attempt == 3)
                std::rethrow_exception(failure);
        }
    }
    // Written last: a folder without it was never checked whole and is not loaded.
    QJsonArray checked;
    for (const Wanted& file : std::as_const(files)) {
        QJsonObject record{{u"path"_s, file.relative}, {u"size"_s, double(file.size)}};
        if (file.entry.lfsOid)
            record.insert(u"sha256"_s, QString::fromLatin1(*file.entry.lfsOid));
        else
            record.insert(u"oid"_s, QString::fromLatin1(file.entry.oid.value_or(QByteArray())));
        checked.append(record);
    }
    // QSaveFile puts the record in place only on commit(), so a crash midway can't leave half a
    // record.
    QSaveFile verified(QDir(dir).filePath(QLatin1StringView(verifiedListingName)));
    if (!verified.open(QIODevice::WriteOnly)
        || verified.write(QJsonDocument(QJsonObject{{u"revision"_s, source.revision}, {u"files"_s, checked}}).toJson()) < 0
        || !verified.commit())
        throw platform::UrlError(platform::UrlError::CannotCreateFile, {}, verified.fileName());
    onUpdate(1.0, total, total, u"Download complete"_s);
}

// Compares sizes only and hashes nothing, so it stays quick for large models, but a change that
// keeps a file's size goes unnoticed.
bool hasVerifiedListing(const QString& dir, const QStringList& files)
{
    QFile file(QDir(dir).filePath(QLatin1StringView(verifiedListingName)));
    // A record above 1 MiB (1 << 20 bytes) is refused before it is read into memory.
    if (!file.open(QIODevice::ReadOnly) || file.size() > 1 << 20)
        return false;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    if (!document.isObject())
        return false;
    QHash<QString, qint64> sizes;
    for (const QJsonValue& value : document.object().value(u"files"_s).toArray()) {
        const QJsonObject record = value.toObject();
        // Records without a hash are left out, so their files count as unchecked. A missing size
        // becomes -1, which no file on disk can equal.
        const bool hashed = !record.value(u"sha256"_s).toString().isEmpty() || !record.value(u"oid"_s).toString().isEmpty();
        if (hashed)
            sizes.insert(record.value(u"path"_s).toString(), qint64(record.value(u"size"_s).toDouble(-1)));
    }
    // Every file of the model was checked, and none changed size since.
    return std::all_of(files.cbegin(), files.cend(), [&](const QString& name) {
        const QFileInfo info(QDir(dir).filePath(name));
        return sizes.contains(name) && info.isFile() && info.size() == sizes.value(name);
    });
}

} // namespace wyvra
