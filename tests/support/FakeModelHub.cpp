/*
 * Serves file listings and downloads of in-memory repositories through three routes on a
 * FakeBackend. The tree route builds JSON from the listed files; the resolve route serves bytes or
 * redirects to /cdn-lfs, and both download paths end in file(). Listed files and served bytes are
 * stored apart, so a test can make them disagree. Statuses, throttles, cuts and recorded transfers
 * are keyed by file name alone, so files of the same name in different repositories share them.
 */
#include "tests/support/FakeModelHub.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QUrlQuery>

namespace wyvra::testing {

FakeModelHub::FakeModelHub(quint16 port)
    : m_backend(port)
{
    // The lazy first group lets a repository name contain slashes: /api/models/org/tiny/tree/main
    // gives org/tiny and main. The revision has to be a single path segment.
    m_backend.on("GET", QRegularExpression(QStringLiteral("^/api/models/(.+?)/tree/([^/]+)$")))
        .handle([this](const FakeBackend::Request& request) {
            static const QRegularExpression pattern(QStringLiteral("^/api/models/(.+?)/tree/([^/]+)$"));
            const auto match = pattern.match(request.path);
            m_revisions.append(match.captured(2));
            return listing(match.captured(1));
        });
    m_backend.on("GET", QRegularExpression(QStringLiteral("^/(.+?)/resolve/([^/]+)/(.+)$")))
        .handle([this](const FakeBackend::Request& request) {
            static const QRegularExpression pattern(QStringLiteral("^/(.+?)/resolve/([^/]+)/(.+)$"));
            const auto match = pattern.match(request.path);
            // The revision is only recorded; it does not select content, so any revision serves
            // the same files. It is noted before the lookup, so requests that end in 404 count
            // too.
            m_revisions.append(match.captured(2));
            const QString name = QUrl::fromPercentEncoding(match.captured(3).toUtf8());
            if (m_redirect) {
                // Large files come from a storage host, as the real hub sends them.
                FakeBackend::Response moved;
                moved.status = 302;
                QUrlQuery query;
                query.addQueryItem(QStringLiteral("repo"), match.captured(1));
                query.addQueryItem(QStringLiteral("name"), name);
                // The relative Location brings the client back to this backend, where /cdn-lfs
                // reads repo and name from the query. file() has not run yet, so the redirect
                // records no transfer and uses up no cut, and an unknown name gets its 404 only
                // from the second request.
                moved.headers.append({QByteArray("Location"), "/cdn-lfs?" + query.toString(QUrl::FullyEncoded).toLatin1()});
                return moved;
            }
            return file(match.captured(1), name, request.header("Range"));
        });
    m_backend.on("GET", "/cdn-lfs").handle([this](const FakeBackend::Request& request) {
        return file(request.queryItem(QStringLiteral("repo")), request.queryItem(QStringLiteral("name")), request.header("Range"));
    });
}

QByteArray FakeModelHub::gitBlobId(const QByteArray& bytes)
{
    // Git hashes a header before the content: for the two bytes {} the input is "blob 2", a zero
    // byte, then {}. The zero is added as a char because a string literal would end at it.
    return QCryptographicHash::hash("blob " + QByteArray::number(bytes.size()) + '\0' + bytes, QCryptographicHash::Sha1)
        .toHex();
}

QByteArray FakeModelHub::sha256(const QByteArray& bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

void FakeModelHub::addRepository(const QString& repository, QList<File> files)
{
    // A second call for the same repository replaces the listed files but merges the served bytes,
    // so names from the earlier call can still be downloaded. Extra listing entries stay as well.
    Repository& stored = m_repositories[repository];
    for (const File& file : files)
        stored.served.insert(file.name, file.bytes);
    stored.files = std::move(files);
}

void FakeModelHub::addFolder(const QString& repository, const QString& folder)
{
    QList<File> files;
    // Subfolders are not entered, and a file that cannot be opened is left out without an error. A
    // folder that yields no files still creates a repository, whose listing is empty rather than a
    // 404.
    for (const QFileInfo& entry : QDir(folder).entryInfoList(QDir::Files, QDir::Name)) {
        QFile file(entry.filePath());
        if (file.open(QIODevice::ReadOnly))
            files.append({entry.fileName(), file.readAll(), entry.suffix() == QLatin1StringView("safetensors")});
    }
    addRepository(repository, files);
}

void FakeModelHub::serveOtherBytes(const QString& repository, const QString& name, QByteArray bytes)
{
    m_repositories[repository].served.insert(name, std::move(bytes));
}

void FakeModelHub::addListingEntry(const QString& repository, QByteArray jsonObject)
{
    m_repositories[repository].extraEntries.append(std::move(jsonObject));
}

void FakeModelHub::throttle(const QString& name, qsizetype bytesPerTick, int msPerTick)
{
    m_throttles.insert(name, {bytesPerTick, msPerTick});
}

void FakeModelHub::cutTransfers(const QString& name, qsizetype bytes, int times)
{
    m_cuts.insert(name, {bytes, times});
}

FakeBackend::Response FakeModelHub::listing(const QString& repository) const
{
    FakeBackend::Response response;
    if (!m_repositories.contains(repository)) {
        response.status = 404;
        response.body = R"({"error":"Repository not found"})";
        return response;
    }
    // In a const method QHash's operator[] returns a copy, which this reference keeps alive until
    // the function ends.
    const Repository& stored = m_repositories[repository];
    QByteArrayList entries;
    for (const File& file : stored.files) {
        QJsonObject entry{{QStringLiteral("type"), QStringLiteral("file")},
                          {QStringLiteral("path"), file.name},
                          {QStringLiteral("size"), qint64(file.bytes.size())},
                          {QStringLiteral("oid"), QString::fromLatin1(gitBlobId(file.bytes))}};
        // For a large file the second insert of oid replaces the one set above. It hashes one
        // fixed text, so all large files share that oid and only the SHA-256 under lfs tells their
        // contents apart.
        if (file.large) {
            entry.insert(QStringLiteral("lfs"), QJsonObject{{QStringLiteral("oid"), QString::fromLatin1(sha256(file.bytes))},
                                                            {QStringLiteral("size"), qint64(file.bytes.size())},
                                                            {QStringLiteral("pointerSize"), 134}});
            // A large file's blob is its pointer, not its bytes.
            entry.insert(QStringLiteral("oid"), QString::fromLatin1(gitBlobId("version https://git-lfs\n")));
        }
        entries.append(QJsonDocument(entry).toJson(QJsonDocument::Compact));
    }
    // Extra entries are joined in unparsed, so a malformed one makes the whole listing malformed.
    entries += stored.extraEntries;
    response.body = '[' + entries.join(',') + ']';
    return response;
}

FakeBackend::Response FakeModelHub::file(const QString& repository, const QString& name, const QByteArray& range)
{
    FakeBackend::Response response;
    const auto repo = m_repositories.constFind(repository);
    if (repo == m_repositories.constEnd() || !repo->served.contains(name)) {
        response.status = 404;
        response.body = R"({"error":"Entry not found"})";
        return response;
    }
    // A status set by answerWith() comes before range handling, and returning here leaves the
    // transfer log and the cuts untouched.
    if (m_statuses.contains(name)) {
        response.status = m_statuses.value(name);
        response.body = R"({"error":"unavailable"})";
        return response;
    }
    const QByteArray bytes = repo->served.value(name);
    qsizetype start = 0;
    static const QRegularExpression rangePattern(QStringLiteral("^bytes=(\\d+)-$"));
    const auto match = rangePattern.match(QString::fromLatin1(range));
    // For a file of 10 bytes, bytes=4- gives status 206, Content-Range bytes 4-9/10, a body of 6
    // bytes and the transfer "4-". A start at or past the end gives 416, which for an empty file
    // includes bytes=0-. A range with an end, such as bytes=0-3, does not match and gets the whole
    // file.
    if (match.hasMatch()) {
        start = match.captured(1).toLongLong();
        if (start >= bytes.size()) {
            response.status = 416;
            return response;
        }
        response.status = 206;
        response.headers.append({QByteArray("Content-Range"), "bytes " + QByteArray::number(start) + '-'
                                                      + QByteArray::number(bytes.size() - 1) + '/'
                                                      + QByteArray::number(bytes.size())});
    }
    m_transfers[name].append(QString::number(start) + QLatin1Char('-'));
    response.body = bytes.mid(start);
    response.headers.append({QByteArray("Content-Type"), QByteArray("application/octet-stream")});
    if (const auto throttle = m_throttles.constFind(name); throttle != m_throttles.constEnd()) {
        response.bytesPerTick = throttle->first;
        response.interval = std::chrono::milliseconds(throttle->second);
    }
    // The iterator is mutable so that the countdown stays in m_cuts. The limit counts body bytes
    // of this response, so a cut of 3 on a transfer starting at 4 breaks off at file offset 7.
    if (auto cut = m_cuts.find(name); cut != m_cuts.end() && cut->times > 0) {
        --cut->times;
        response.drop = FakeBackend::Response::Drop::midBody;
        response.dropAfterBodyBytes = cut->bytes;
    }
    return response;
}

} // namespace wyvra::testing
