#pragma once

#include "platform/network/UrlCancelToken.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QUrl>

#include <exception>
#include <functional>

namespace wyvra {

namespace platform {
class UrlSession;
}

// One file of a model repository as the hub lists it, with what the downloaded copy must match.
struct HubFile {
    QString name;      // a plain file name in the repository's top folder
    qint64 size = 0;
    QByteArray blobId; // the git blob id (SHA-1, hex)
    QByteArray sha256; // hex; set for files the hub stores as large files, which are checked by it
};

// A failure of the hub or of what it sent that is not a transport failure (those are
// platform::UrlError): an HTTP error status, a listing we cannot use, a file that does not match.
class HubError final : public std::exception {
public:
    enum class Kind { status, listing, mismatch, storage };
    HubError(Kind kind, QString message);

    Kind kind() const { return m_kind; }
    const QString& message() const { return m_message; }
    const char* what() const noexcept override { return m_what.constData(); }

private:
    Kind m_kind;
    QString m_message;
    QByteArray m_what;
};

// The model hub's HTTP interface, as far as the on-device models need it: the file listing of a
// repository at a revision (GET /api/models/<repo>/tree/<revision>) and the download of one file
// by name (GET /<repo>/resolve/<revision>/<name>). Files land in
// <download base>/models/<owner>/<name>/, which is also where the runtime reads them.
//
// Only weights (*.safetensors), JSON files (configuration, tokenizer) and chat templates
// (*.jinja) in the repository's top folder are fetched; a name with a path, a hidden name or
// one of another kind is never written. Each file is checked against the listing (size, then the
// SHA-256 of a large file or the git blob id of a small one) before it takes its name; a
// partial file (<name>.part) is resumed with a range request, within a run after a dropped
// connection and by the next run after a cancel. File writes and checks run off the calling
// thread. Use from the main thread.
class HubClient final {
public:
    // Fraction of the listed bytes that are downloaded and checked, 0 to 1; 1 only once every
    // file is in place.
    using Progress = std::function<void(double fraction)>;

    // An empty host or base follows the settings on every call: platform::Hosts::modelHub() and
    // this program's caches folder.
    explicit HubClient(QUrl host = {}, QString downloadBase = {});

    // The client the service uses (tests put their own in place; nothing puts the default back).
    static HubClient& shared();
    static HubClient* install(HubClient* client);

    QUrl host() const;
    QString downloadBase() const;
    // <download base>/models/<repository>, whether or not it exists.
    QString localFolder(const QString& repository) const;

    // A name of one of the three kinds, without a path, not hidden.
    static bool isAcceptedName(const QString& name);

    // The most a listing may bring; a longer one ends with UrlError::DataLengthExceedsMaximum.
    static constexpr qint64 maxListingBytes = 16 * 1024 * 1024;

    // The files of the repository at the revision that would be downloaded. Throws
    // platform::UrlError or HubError.
    QCoro::Task<QList<HubFile>> listFiles(QString repository, QString revision, platform::UrlCancelToken cancel = {}) const;
    // The files of the hub's listing (its tree JSON) that would be downloaded. Throws HubError.
    static QList<HubFile> filesOfListing(const QByteArray& listing, const QString& repository);

    // Brings every listed file into the repository's folder and gives the folder. Throws
    // platform::UrlError (UrlError::Cancelled when the token is cancelled) or HubError; what was
    // downloaded stays for the next run.
    QCoro::Task<QString> download(QString repository, QString revision, Progress progress,
                                  platform::UrlCancelToken cancel = {}) const;

private:
    // Brings one file into <name>.part, resuming what is there.
    QCoro::Task<void> fetch(HubFile file, QString repository, QString revision, QString folder,
                            std::function<void(qint64 bytes)> received, platform::UrlCancelToken cancel) const;
    // One request for the rest of the file; false when the part must start over.
    QCoro::Task<bool> transfer(HubFile file, QUrl url, QString part, qint64 offset,
                               std::function<void(qint64 bytes)> received, platform::UrlCancelToken cancel) const;

    QUrl m_host;
    QString m_downloadBase;
};

} // namespace wyvra
