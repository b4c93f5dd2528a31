#pragma once

#include "Wyvra/core/UserFacingError.h"
#include "platform/network/UrlCancelToken.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

namespace wyvra {

namespace platform {
class SerialQueue;
}

// A download or a file step of the self-update that failed for a reason of its own (transport
// failures are platform::UrlError).
class UpdateFileError final : public UserFacingError {
public:
    enum class Kind {
        badStatus,
        cannotSave,
        cannotRead,
        tooLarge,         // the body goes on past the size it may have
        untrustedAddress, // redirected to an address the update does not trust
    };
    explicit UpdateFileError(Kind kind) : m_kind(kind) {}
    Kind kind() const { return m_kind; }
    std::optional<QString> errorDescription() const override;
    const char* what() const noexcept override { return "update file error"; }

private:
    Kind m_kind;
};

// One transfer of a package into its destination: the body is written to "<destination>.part"
// off the main thread as it arrives and takes the destination's name (replacing what was there)
// only when it is complete. Progress is the share of Content-Length received, nothing while the
// server gives no length. A body longer than its bound ends the transfer at once, and so does an
// address after redirects that the update does not trust. Awaited on the main thread.
class UpdateDownloader final {
public:
    using Progress = std::function<void(std::optional<double> fraction)>;

    UpdateDownloader(QString destination, Progress onProgress);

    // Where the body may come from once redirects are followed, and how long it may be.
    struct Bounds {
        qint64 maxBytes = 0;
        std::function<bool(const QUrl&)> trusts;
    };

    // Returns once the file lies at the destination; throws platform::UrlError (Cancelled after
    // cancel()) or UpdateFileError.
    QCoro::Task<void> run(QUrl url, Bounds bounds);
    // From any thread; the running transfer ends with UrlError::Cancelled.
    void cancel() { m_cancel.cancel(); }

    const QString& destination() const { return m_destination; }

    // The file's SHA-256 as lower-case hexadecimal, read in chunks of 1 MiB; throws UpdateFileError
    // (cannotRead). Blocking: run it on the update queue.
    static QString sha256OfFile(const QString& path);
    // The queue of the self-update's file work: writing, hashing, deleting large files.
    static platform::SerialQueue& fileQueue();

private:
    QString m_destination;
    Progress m_onProgress;
    platform::UrlCancelToken m_cancel;
};

} // namespace wyvra
