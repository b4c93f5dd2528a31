#pragma once

#include "platform/network/UrlCancelToken.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class QFileDevice;

namespace wyvra {

namespace platform {
class UrlSession;
}

// One file of the hub's listing as the download uses it.
struct HFEntry {
    QString type;                  // "file"; other kinds are ignored
    std::optional<QString> path;
    std::optional<QString> rfilename;
    std::optional<qint64> size;
    std::optional<qint64> lfsSize;
    std::optional<QByteArray> oid;     // git blob id (SHA-1, hex)
    std::optional<QByteArray> lfsOid;  // SHA-256 of a large file, hex

    QString hubPath() const { return path.value_or(rfilename.value_or(QString())); }
    std::optional<qint64> expectedSize() const { return lfsSize ? lfsSize : size; }
};

// Where the model comes from and which of its files are wanted.
struct ModelSource {
    QUrl hub;          // scheme and host of the model hub
    QString repo;      // "owner/name"
    QString revision;  // a commit id: the listing and every file come from this one commit
    QString subfolder; // empty: the repository's top
    QStringList files; // paths below the subfolder that make the model; nothing else is fetched
};

// (fraction 0..1, bytes done, bytes in all, status line)
using ModelDownloadUpdate = std::function<void(double, qint64, qint64, QString)>;

// The most a model's listing may bring; a longer one ends with UrlError::DataLengthExceedsMaximum.
inline constexpr qint64 maxModelListingBytes = 16 * 1024 * 1024;

// Opens, for writing, the temporary file beside its destination that a model file arrives in;
// nothing when it cannot be created. Tests put a device in its place that refuses bytes as a full
// disk does.
using ModelFileOpener = std::function<std::unique_ptr<QFileDevice>(const QString& path)>;
ModelFileOpener& modelFileOpener();

// The listing's entries (throws DomainError "ImageGen" -5 when the body is not a list of entries).
QList<HFEntry> decodeHubListing(const QByteArray& body);

// Brings the model's files into `dir`, one after another with up to three attempts each, reporting
// progress at most once per MiB. A file counts only with exactly the listed size and the listed
// hash (SHA-256 of a large file, the git blob id of a small one); a file already in place that
// matches is kept. A full disk ends the download at once, without retrying; temporaries that an
// earlier run left (a killed program) are removed as it starts. Throws platform::UrlError
// (Cancelled when the token is cancelled) or DomainError "ImageGen" with the codes -1/status, -2,
// -4 (cut short), -5, -6 (not the listed file), -7 (disk full); what was finished stays.
// The record the download leaves once every file matched its listed size and hash: each file's
// path, size and hash. Only a folder holding it, with every file at its recorded size, is loaded.
inline constexpr auto verifiedListingName = ".wyvra-verified.json";
bool hasVerifiedListing(const QString& dir, const QStringList& files);

QCoro::Task<void> downloadModelFilesBackground(QString dir, ModelSource source, const platform::UrlSession& session,
                                               ModelDownloadUpdate onUpdate, platform::UrlCancelToken cancel);

} // namespace wyvra
