/*
 * Downloads one package so that the destination receives it only as a complete file, and computes
 * the SHA-256 of files. run() checks the answer's address, status and length before it opens the
 * part file, then streams the body into it and finally renames it. File steps go to the queue from
 * fileQueue() and are awaited one by one, which keeps the writes in order. A failure while
 * streaming is held back until the part file is closed and removed, and is then thrown to the
 * caller.
 */
#include "Wyvra/update/UpdateDownloader.h"

#include "Wyvra/update/UpdateTexts.h"
#include "platform/network/UrlError.h"
#include "platform/network/UrlSession.h"
#include "platform/time/SerialQueue.h"

#include <QFile>

#include <sodium.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>

using namespace Qt::StringLiterals;

namespace wyvra {

namespace {

// Network chunks are gathered up to this size, so the queue gets few large writes: with chunks of
// 400 KiB the third one triggers a write of 1200 KiB.
constexpr qsizetype packageWriteBatch = 1 << 20;
constexpr qsizetype hashChunk = 1 << 20;

// The open part file of one transfer, used only from work on the update queue.
class PackageSink final {
public:
    ~PackageSink() { close(); }
    bool open(const QString& path)
    {
        m_file = std::fopen(QFile::encodeName(path).constData(), "wb");
        return m_file != nullptr;
    }
    bool write(const QByteArray& bytes)
    {
        // A short write, as on a full disk, counts as failure. Empty input succeeds with an open
        // file, which the last flush in run() needs when no bytes are left over.
        return m_file && std::fwrite(bytes.constData(), 1, size_t(bytes.size()), m_file) == size_t(bytes.size());
    }
    bool close()
    {
        // The handle is cleared before fclose, so a second call, such as the destructor's, closes
        // nothing and returns true. fclose writes out buffered bytes, so a full disk may show only
        // in its result.
        return !m_file || std::fclose(std::exchange(m_file, nullptr)) == 0;
    }

private:
    std::FILE* m_file = nullptr;
};

// Takes its arguments by value because a coroutine outlives the caller's temporaries once it
// suspends; the queued work shares ownership of the sink for the same reason.
QCoro::Task<void> writeBatch(std::shared_ptr<PackageSink> sink, QByteArray bytes)
{
    auto writing = UpdateDownloader::fileQueue().run([sink, bytes = std::move(bytes)] { return sink->write(bytes); });
    if (!co_await std::move(writing))
        throw UpdateFileError(UpdateFileError::Kind::cannotSave);
}

} // namespace

// Three kinds share one sentence for the user; kind() still tells them apart.
std::optional<QString> UpdateFileError::errorDescription() const
{
    switch (m_kind) {
    case Kind::badStatus:
        return UpdateTexts::cannotDownload();
    case Kind::cannotSave:
        return UpdateTexts::cannotSave();
    case Kind::cannotRead:
        return std::nullopt; // the generic sentence
    case Kind::tooLarge:
        return UpdateTexts::cannotDownload();
    case Kind::untrustedAddress:
        return UpdateTexts::cannotDownload();
    }
    return std::nullopt;
}

UpdateDownloader::UpdateDownloader(QString destination, Progress onProgress)
    : m_destination(std::move(destination))
    , m_onProgress(std::move(onProgress))
{
}

platform::SerialQueue& UpdateDownloader::fileQueue()
{
    static platform::SerialQueue queue(u"com.orvane.wyvra.update"_s);
    return queue;
}

QCoro::Task<void> UpdateDownloader::run(QUrl url, Bounds bounds)
{
    platform::UrlRequest request(url);
    request.timeout = std::chrono::seconds(60);
    request.kind = platform::UrlRequestKind::Download;
    request.maxBodyBytes = bounds.maxBytes;
    // A redirect leads only where the address itself might have; an untrusted host is never
    // contacted.
    auto refusedRedirect = std::make_shared<std::atomic_bool>(false);
    // Without a `trusts` function neither the redirects nor the final address are checked.
    if (bounds.trusts) {
        request.allowsRedirect = [trusts = bounds.trusts, refusedRedirect](const QUrl& next) {
            if (trusts(next))
                return true;
            *refusedRedirect = true;
            return false;
        };
    }
    std::optional<platform::UrlByteStream> opened;
    try {
        auto connecting = platform::UrlSession::shared().bytes(request, m_cancel);
        opened = co_await std::move(connecting);
    } catch (const platform::UrlError&) {
        // A refused redirect arrives as an ordinary UrlError; the flag, shared with the callback,
        // tells it from a transport failure.
        if (*refusedRedirect)
            throw UpdateFileError(UpdateFileError::Kind::untrustedAddress);
        throw;
    }
    platform::UrlByteStream& stream = *opened;
    // Judges the address that answered, whether or not a redirect led there.
    if (bounds.trusts && !bounds.trusts(stream.response().url))
        throw UpdateFileError(UpdateFileError::Kind::untrustedAddress);
    // An error page is never written where the package goes.
    if (!stream.response().isSuccess())
        throw UpdateFileError(UpdateFileError::Kind::badStatus);

    const qint64 expected = stream.response().expectedContentLength;
    // Ends an oversized transfer before a part file exists. A negative length means unknown and
    // passes; the request's own body limit still applies.
    if (expected > bounds.maxBytes)
        throw UpdateFileError(UpdateFileError::Kind::tooLarge);
    const QString part = m_destination + u".part"_s;
    auto sink = std::make_shared<PackageSink>();
    // Opening truncates a part file left by an earlier run: a transfer starts from the first byte.
    auto opening = fileQueue().run([sink, part] { return sink->open(part); });
    if (!co_await std::move(opening))
        throw UpdateFileError(UpdateFileError::Kind::cannotSave);

    // co_await is not allowed inside a catch handler, so the exception is kept here and the
    // cleanup is awaited after the try block.
    std::exception_ptr failure;
    qint64 received = 0;
    try {
        m_onProgress(expected > 0 ? std::optional<double>(0.0) : std::nullopt);
        QByteArray batch;
        for (;;) {
            auto reading = stream.next();
            std::optional<QByteArray> chunk = co_await std::move(reading);
            if (!chunk)
                break;
            received += chunk->size();  // never past bounds.maxBytes: the request stops there
            batch += *chunk;
            if (batch.size() >= packageWriteBatch)
                co_await writeBatch(sink, std::exchange(batch, {}));
            // With 4 MiB expected and 1 MiB received this reports 0.25; the cap holds it at 1.0 if
            // more arrives than was announced.
            m_onProgress(expected > 0 ? std::optional<double>(std::min(1.0, double(received) / double(expected)))
                                      : std::nullopt);
        }
        // Writes the remainder below one batch; inside the try block, so that a failed write also
        // leads to the cleanup.
        co_await writeBatch(sink, std::exchange(batch, {}));
        // The connection may close before the announced length without an error.
        if (expected >= 0 && received < expected)
            throw platform::UrlError(platform::UrlError::NetworkConnectionLost, url, u"the body ended early"_s);
    } catch (const platform::UrlError& error) {
        // Only the body limit is translated; other transport errors, cancellation included, reach
        // the caller unchanged.
        failure = error.code() == platform::UrlError::DataLengthExceedsMaximum
                      ? std::make_exception_ptr(UpdateFileError(UpdateFileError::Kind::tooLarge))
                      : std::current_exception();
    } catch (...) {
        failure = std::current_exception();
    }

    auto finishing = fileQueue().run([sink, part, destination = m_destination, complete = !failure] {
        // Closing comes first, since its result decides whether the file is complete enough to be
        // renamed.
        const bool closed = sink->close();
        if (!complete || !closed) {
            QFile::remove(part);
            return closed;
        }
        // QFile::rename does not overwrite, so the old file must go first; until this point it was
        // left untouched.
        QFile::remove(destination);
        if (QFile::rename(part, destination))
            return true;
        QFile::remove(part);
        return false;
    });
    const bool moved = co_await std::move(finishing);
    // The original cause goes before the result of the move, which is false or meaningless after a
    // failure.
    if (failure)
        std::rethrow_exception(failure);
    if (!moved)
        throw UpdateFileError(UpdateFileError::Kind::cannotSave);
}

QString UpdateDownloader::sha256OfFile(const QString& path)
{
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(QFile::encodeName(path).constData(), "rb"),
                                                         &std::fclose);
    if (!file)
        throw UpdateFileError(UpdateFileError::Kind::cannotRead);
    crypto_hash_sha256_state state;
    crypto_hash_sha256_init(&state);
    std::unique_ptr<unsigned char[]> chunk(new unsigned char[hashChunk]);
    for (;;) {
        const size_t read = std::fread(chunk.get(), 1, hashChunk, file.get());
        if (read > 0)
            crypto_hash_sha256_update(&state, chunk.get(), read);
        // A short read means the end or an error, and ferror tells which. A file of exactly 2 MiB
        // takes a third read that returns 0; an empty file yields the digest of no bytes.
        if (read < size_t(hashChunk)) {
            if (std::ferror(file.get()))
                throw UpdateFileError(UpdateFileError::Kind::cannotRead);
            break;
        }
    }
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256_final(&state, digest);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest), sizeof digest).toHex());
}

} // namespace wyvra
