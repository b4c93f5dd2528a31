/*
 * Downloads a model repository from the hub into a local folder and gives the folder's path once
 * each listed file is in place. The listing comes first, since its sizes and hashes decide which
 * files on disk can stay and which must be fetched. A missing file grows under a ".part" name, can
 * be resumed after a break, and gets its final name only after its hash matches. The file checks,
 * writes and renames run on one serial queue, while the coroutines wait for them.
 */
#include "Wyvra/ondevice/HubClient.h"

#include "platform/folders/Folders.h"
#include "platform/log/Log.h"
#include "platform/network/Hosts.h"
#include "platform/network/UrlError.h"
#include "platform/network/UrlSession.h"
#include "platform/time/SerialQueue.h"

#include <QCoro/QCoroTimer>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>

namespace wyvra {

using namespace Qt::StringLiterals;

namespace {

constexpr qsizetype writeBatchBytes = 1 << 20;
// Counts the first try too, so a transfer has at most three retries.
constexpr int transferAttempts = 4;

// Gives a reference to the pointer itself, so that shared() reads and install() replaces the same
// one.
HubClient*& installedClient()
{
    static HubClient* client = nullptr;
    return client;
}

// Disk work of downloads: writes and checks stay off the main thread, one at a time.
platform::SerialQueue& fileQueue()
{
    static platform::SerialQueue queue(u"com.orvane.wyvra.modelfiles"_s);
    return queue;
}

// The id becomes part of both a folder path and a URL, so it must be exactly two plain names with
// one slash between them. "org/model-1.0" passes; "a..b/c" fits the pattern but is turned down for
// its two dots.
bool isRepositoryId(const QString& repository)
{
    static const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(u"[A-Za-z0-9][A-Za-z0-9._-]*/[A-Za-z0-9][A-Za-z0-9._-]*"_s));
    return pattern.match(repository).hasMatch() && !repository.contains(u"..");
}

QString partPath(const QString& path)
{
    return path + u".part"_s;
}

// True when the file has the listed size and hash. Runs on the file queue.
bool matchesListing(const QString& path, const HubFile& expected)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() != expected.size)
        return false;
    // Listings with a SHA-256 are checked by the plain hash of the bytes, others by the git blob
    // id: for a file of 5 bytes, the SHA-1 of "blob 5", a zero byte and the content.
    const bool large = !expected.sha256.isEmpty();
    QCryptographicHash hash(large ? QCryptographicHash::Sha256 : QCryptographicHash::Sha1);
    if (!large) // a git blob id hashes a header before the bytes
        hash.addData("blob " + QByteArray::number(expected.size) + '\0');
    // Reads through the device piece by piece, so a large model file is not loaded into memory
    // whole.
    if (!hash.addData(&file))
        return false;
    const QByteArray digest = hash.result().toHex();
    return digest.compare(large ? expected.sha256 : expected.blobId, Qt::CaseInsensitive) == 0;
}

// The open part file of one transfer, used only from work on the file queue.
class PartSink final {
public:
    ~PartSink() { close(); }
    bool open(const QString& path, bool append)
    {
        close();
        m_file = std::fopen(QFile::encodeName(path).constData(), append ? "ab" : "wb");
        return m_file != nullptr;
    }
    // An empty batch succeeds as long as the file is open, which lets the final write of a
    // transfer run without a test for leftovers.
    bool write(const QByteArray& bytes)
    {
        return m_file && std::fwrite(bytes.constData(), 1, size_t(bytes.size()), m_file) == size_t(bytes.size());
    }
    // The pointer is cleared as the file is closed, so the destructor may follow an explicit
    // close.
    void close()
    {
        if (m_file)
            std::fclose(std::exchange(m_file, nullptr));
    }

private:
    std::FILE* m_file = nullptr;
};

// True when every byte went into the part file.
QCoro::Task<bool> appendToPart(std::shared_ptr<PartSink> sink, QByteArray bytes)
{
    // The work holds its own reference to the sink, so the file stays open until the write has
    // run.
    return fileQueue().run([sink = std::move(sink), bytes = std::move(bytes)] {
        return sink->write(bytes);
    });
}

// Only these errors are worth another attempt; fetch passes the others on at once.
bool isTransient(int code)
{
    switch (code) {
    case platform::UrlError::NetworkConnectionLost:
    case platform::UrlError::TimedOut:
    case platform::UrlError::CannotConnectToHost:
    case platform::UrlError::BadServerResponse:
        return true;
    default:
        return false;
    }
}

void throwIfCancelled(const platform::UrlCancelToken& cancel)
{
    if (cancel.isCancelled())
        throw platform::UrlError(platform::UrlError::Cancelled);
}

// The start of a "bytes start-end/total" Content-Range, nothing when there is none.
std::optional<qint64> rangeStart(const platform::UrlResponse& response)
{
    const auto header = response.header("Content-Range");
    if (!header)
        return std::nullopt;
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(u"bytes\\s+(\\d+)-\\d+/(\\d+|\\*)"_s));
    const auto match = pattern.match(QString::fromLatin1(header->trimmed()));
    if (!match.hasMatch())
        return std::nullopt;
    // "bytes 400-999/1000" gives 400. The caller compares it with the offset it asked for.
    return match.captured(1).toLongLong();
}

} // namespace

HubClient::HubClient(QUrl host, QString downloadBase)
    : m_host(std::move(host))
    , m_downloadBase(std::move(downloadBase))
{
}

HubClient& HubClient::shared()
{
    static HubClient settings;
    HubClient* installed = installedClient();
    return installed ? *installed : settings;
}

// Returns the client installed before, so that the caller can put it back; null restores the
// built-in one. Only the pointer is stored and nothing here deletes it, so the client must live as
// long as it is installed.
HubClient* HubClient::install(HubClient* client)
{
    return std::exchange(installedClient(), client);
}

QUrl HubClient::host() const
{
    return m_host.isEmpty() ? platform::Hosts::modelHub() : m_host;
}

QString HubClient::downloadBase() const
{
    if (!m_downloadBase.isEmpty())
        return m_downloadBase;
    return platform::Folders::caches().value_or(platform::Folders::cacheRoot());
}

// The id goes into the path unchecked; download() gets here only after listFiles() has accepted
// it.
QString HubClient::localFolder(const QString& repository) const
{
    return downloadBase() + u"/models/"_s + repository;
}

QCoro::Task<QList<HubFile>> HubClient::listFiles(QString repository, QString revision, platform::UrlCancelToken cancel) const
{
    if (!isRepositoryId(repository) || revision.isEmpty())
        throw HubError(HubError::Kind::listing, u"not a repository: %1@%2"_s.arg(repository, revision));
    QUrl url = host();
    // The revision is percent-encoded so that a name with slashes, such as "refs/pr/1", stays one
    // segment of the path.
    url.setPath(url.path() + u"/api/models/"_s + repository + u"/tree/"_s + QString::fromLatin1(QUrl::toPercentEncoding(revision)),
                QUrl::TolerantMode);
    platform::UrlRequest request(url);
    request.cachePolicy = platform::UrlCachePolicy::ReloadIgnoringLocalCacheData;
    request.maxBodyBytes = maxListingBytes;
    auto asking = platform::UrlSession::shared().data(request, cancel);
    const auto answer = co_await std::move(asking);
    if (!answer.response.isSuccess())
        throw HubError(HubError::Kind::status, u"the model hub answered %1 for the files of %2"_s
                                                   .arg(answer.response.statusCode).arg(repository));
    co_return filesOfListing(answer.body, repository);
}

QCoro::Task<QString> HubClient::download(QString repository, QString revision, Progress progress,
                                         platform::UrlCancelToken cancel) const
{
    // The run may outlive the client it was asked of (a test's, or one replaced meanwhile): it
    // works with its own copy, never with `this` after its first wait.
    const HubClient client = *this;
    auto listing = client.listFiles(repository, revision, cancel);
    const QList<HubFile> files = co_await std::move(listing);
    const QString folder = client.localFolder(repository);
    if (!platform::Folders::ensure(folder))
        throw HubError(HubError::Kind::storage, u"cannot create %1"_s.arg(folder));

    qint64 total = 0;
    for (const HubFile& file : files)
        total += file.size;
    // Bytes of the files already finished. The current file's own count is added to it for each
    // report, so with 400 of 1000 bytes done and 100 received the progress is 0.5. It can step
    // back when a file has to start again from its first byte.
    qint64 done = 0;
    // Below 1 until every file is checked and in place.
    auto report = [&](qint64 bytes) {
        if (progress && total > 0 && bytes < total)
            progress(double(bytes) / double(total));
    };

    for (const HubFile& file : files) {
        throwIfCancelled(cancel);
        const QString path = folder + u'/' + file.name;
        // A file of an earlier run counts only when it still matches the listing.
        auto checking = fileQueue().run([path, file] {
            if (!QFileInfo::exists(path))
                return false;
            if (matchesListing(path, file))
                return true;
            QFile::remove(path);
            return false;
        });
        if (!co_await std::move(checking)) {
            // The callback refers to locals of this coroutine, which holds because the fetch is
            // awaited before they change or go away.
            auto fetching = client.fetch(file, repository, revision, folder, [&](qint64 bytes) { report(done + bytes); }, cancel);
            co_await std::move(fetching);
            // fetch() only promises the right length, so the content is checked here. The old file
            // must go first because QFile::rename does not overwrite. A part that fails the check
            // is deleted, or the next run would find it at full length and skip the transfer.
            auto verifying = fileQueue().run([path, file] {
                const QString part = partPath(path);
                if (!matchesListing(part, file)) {
                    QFile::remove(part);
                    return false;
                }
                QFile::remove(path);
                return QFile::rename(part, path);
            });
            if (!co_await std::move(verifying))
                throw HubError(HubError::Kind::mismatch, u"%1 of %2 does not match the hub's listing"_s.arg(file.name, repository));
        }
        done += file.size;
        report(done);
    }
    // A cancel that came during the last file must end in the error, not in a progress of 1.
    throwIfCancelled(cancel);
    if (progress)
        progress(1.0);
    co_return folder;
}

// Brings the part file to the listed length, over several attempts if needed, and leaves its hash
// to the caller. Each attempt measures the part again, because the one before may have added bytes
// or removed it.
QCoro::Task<void> HubClient::fetch(HubFile file, QString repository, QString revision, QString folder,
                                   std::function<void(qint64)> received, platform::UrlCancelToken cancel) const
{
    const QString part = partPath(folder + u'/' + file.name);
    QUrl url = host();
    url.setPath(url.path() + u'/' + repository + u"/resolve/"_s + QString::fromLatin1(QUrl::toPercentEncoding(revision))
                    + u'/' + file.name,
                QUrl::TolerantMode);

    for (int attempt = 1;; ++attempt) {
        throwIfCancelled(cancel);
        // -1: no part file yet.
        auto measuring = fileQueue().run([part, size = file.size] {
            if (!QFileInfo::exists(part))
                return qint64(-1);
            const qint64 length = QFileInfo(part).size();
            if (length <= size)
                return length;
            QFile::remove(part); // not a prefix of this file
            return qint64(-1);
        });
        // For a file of 1000 bytes, a part of 400 resumes at 400 and a part of 1000 needs no
        // request. An empty file without a part still gets a transfer, which creates it.
        const qint64 have = co_await std::move(measuring);
        if (have == file.size)
            co_return;
        // C++ allows no co_await inside a catch block, so the handlers only note what happened;
        // the removal, the rethrow and the pause follow after them.
        std::exception_ptr failure;
        bool discard = false;
        try {
            auto transferring = transfer(file, url, part, std::max<qint64>(have, 0), received, cancel);
            if (co_await std::move(transferring))
                co_return;
            // This throw is caught by the HubError handler below and leaves through the common
            // rethrow.
            if (attempt >= transferAttempts)
                throw HubError(HubError::Kind::status, u"the model hub refused the ranges of %1"_s.arg(file.name));
            // Skips the pause, since the part is already gone and the next request asks for the
            // whole file.
            continue; // the part was no prefix of the file: from the start
        } catch (const platform::UrlError& error) {
            if (error.code() == platform::UrlError::Cancelled || !isTransient(error.code()) || attempt >= transferAttempts)
                failure = std::current_exception();
            else
                log::info(log::network(), u"[HubClient] %1 of %2 broke off (%3), resuming"_s
                                              .arg(file.name, repository).arg(error.code()));
        } catch (const HubError& error) {
            discard = error.kind() == HubError::Kind::mismatch; // such a part must not be resumed
            failure = std::current_exception();
        }
        if (discard) {
            auto removing = fileQueue().run([part] { QFile::remove(part); });
            co_await std::move(removing);
        }
        if (failure)
            std::rethrow_exception(failure);
        // Waits 250, 500, then 750 ms. A cancel during the pause is noticed at the top of the
        // loop.
        auto pausing = QCoro::sleepFor(std::chrono::milliseconds(250 * attempt));
        co_await std::move(pausing);
    }
}

// One request for the bytes from offset on. Gives true when the part has the listed length and
// false when the server refused the range and the part was removed. Other outcomes throw: a
// UrlError may be retried by fetch, a HubError ends it, and a mismatch also costs the part.
QCoro::Task<bool> HubClient::transfer(HubFile file, QUrl url, QString part, qint64 offset,
                                      std::function<void(qint64)> received, platform::UrlCancelToken cancel) const
{
    received(offset);
    platform::UrlRequest request(url);
    request.cachePolicy = platform::UrlCachePolicy::ReloadIgnoringLocalCacheData;
    request.kind = platform::UrlRequestKind::Download;
    if (offset > 0)
        request.setHeader("Range", "bytes=" + QByteArray::number(offset) + '-');
    auto connecting = platform::UrlSession::shared().bytes(request, cancel);
    auto stream = co_await std::move(connecting);
    const int status = stream.response().statusCode;
    // 416 means the range cannot be served, so the part is of no use for resuming.
    if (status == 416 && offset > 0) {
        auto removing = fileQueue().run([part] { QFile::remove(part); });
        co_await std::move(removing);
        co_return false;
    }
    // A server may ignore the range and send everything; offset 0 then makes the sink truncate the
    // part instead of appending. A 206 must start exactly at the offset, or its bytes would land
    // in the wrong place.
    if (status == 200)
        offset = 0; // the whole file again
    else if (status != 206 || rangeStart(stream.response()) != offset)
        throw HubError(HubError::Kind::status, u"the model hub answered %1 for %2"_s.arg(status).arg(file.name));

    // Taken before the loop moves offset: resuming at 400 with 600 bytes announced gives 1000.
    // Without an announced length, -1 keeps the later test from ever holding.
    const qint64 announcedEnd =
        stream.response().expectedContentLength >= 0 ? offset + stream.response().expectedContentLength : -1;
    // Closed when the last reference goes, also when this task ends by a throw.
    auto sink = std::make_shared<PartSink>();
    auto opening = fileQueue().run([sink, part, append = offset > 0] { return sink->open(part, append); });
    if (!co_await std::move(opening))
        throw HubError(HubError::Kind::storage, u"cannot write %1"_s.arg(part));
    QByteArray batch;
    std::exception_ptr broken; // what arrived before a break stays, for the next attempt
    for (;;) {
        std::optional<QByteArray> chunk;
        try {
            auto reading = stream.next();
            chunk = co_await std::move(reading);
        } catch (const platform::UrlError&) {
            broken = std::current_exception();
        }
        // The chunk is empty both at the regular end and after an error; broken tells the two
        // apart further down.
        if (!chunk)
            break;
        // More than the listing says is not this file: stop before it fills the disk.
        if (offset + chunk->size() > file.size)
            throw HubError(HubError::Kind::mismatch, u"%1 is longer than listed"_s.arg(file.name));
        offset += chunk->size();
        // Chunks are gathered to about 1 MiB so that small ones do not each cost a trip to the
        // file queue.
        batch += *chunk;
        if (batch.size() >= writeBatchBytes) {
            auto writing = appendToPart(sink, std::exchange(batch, {}));
            if (!co_await std::move(writing))
                throw HubError(HubError::Kind::storage, u"cannot write %1"_s.arg(part));
        }
        // Counts bytes that have arrived, some of which may still wait in the batch.
        received(offset);
    }
    // Runs after a broken connection too, so the bytes of the last partial batch are kept for
    // resuming.
    auto writing = appendToPart(sink, std::exchange(batch, {}));
    if (!co_await std::move(writing))
        throw HubError(HubError::Kind::storage, u"cannot write %1"_s.arg(part));
    // Closing flushes the stdio buffer. It has to come before the errors below, because the next
    // attempt takes the part's length on disk as its offset.
    auto closing = fileQueue().run([sink] { sink->close(); });
    co_await std::move(closing);
    if (broken)
        std::rethrow_exception(broken);
    // The connection may close before the announced length with no error said.
    if (offset < announcedEnd)
        throw platform::UrlError(platform::UrlError::NetworkConnectionLost, url, u"the body ended early"_s);
    // A whole answer that is shorter than listed (a cut one throws in next()).
    if (offset != file.size)
        throw HubError(HubError::Kind::mismatch, u"%1 is shorter than listed"_s.arg(file.name));
    co_return true;
}

} // namespace wyvra
