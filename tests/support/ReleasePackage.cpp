/*
 * Makes signed release folders, packages and manifests for tests. signFolder() hashes what the
 * folder holds and writes the list and its signature into it, pack() archives the folder, and
 * manifest() hashes the finished archive and signs that hash with version and build. They belong
 * in this order, since each works on what the step before left on disk. The signature itself comes
 * from the caller's function.
 */
#include "tests/support/ReleasePackage.h"

#include "Wyvra/update/UpdateRules.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace wyvra::testing::ReleasePackage {

namespace {

// Gives the target as stored in the link, relative or not, without resolving it. readlink() adds
// no terminating zero, so its byte count cuts the buffer; on failure it returns -1 and the result
// is empty.
QByteArray linkText(const QString& path)
{
    QByteArray target(4096, '\0');
    const ssize_t size = ::readlink(QFile::encodeName(path).constData(), target.data(), size_t(target.size()));
    return target.left(size > 0 ? size : 0);
}

// Lower-case hex. A file that cannot be opened gives the digest of zero bytes, not an empty
// string.
QString fileSha256(const QString& path)
{
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (file.open(QIODevice::ReadOnly))
        hash.addData(&file);
    return QString::fromLatin1(hash.result().toHex());
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(bytes);
}

} // namespace

void signFolder(const QString& folder, const QString& version, const QString& build, const Signer& sign)
{
    QJsonArray files;
    // System is needed for links whose target does not exist, which Qt leaves out otherwise.
    // Linked folders are listed but not entered.
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    QStringList paths;
    while (it.hasNext())
        paths << it.next();
    // The iterator follows the file system's order; sorting makes equal folders give equal lists.
    paths.sort();
    for (const QString& path : paths) {
        const QString relative = QDir(folder).relativeFilePath(path);
        // The list cannot contain its own hash, and skipping both files lets a folder be signed
        // again.
        if (relative == u"release.json"_s || relative == u"release.json.sig"_s)
            continue;
        // lstat() describes the link itself; stat() would follow it and the link branch would not
        // be reached.
        struct stat info {};
        ::lstat(QFile::encodeName(path).constData(), &info);
        // Folders match neither branch and are not listed. The mode is stored as a decimal number:
        // 0755 becomes 493.
        if (S_ISLNK(info.st_mode))
            files.append(QJsonObject{{u"path"_s, relative}, {u"link"_s, QString::fromUtf8(linkText(path))}});
        else if (S_ISREG(info.st_mode))
            files.append(QJsonObject{{u"path"_s, relative}, {u"sha256"_s, fileSha256(path)},
                                     {u"mode"_s, int(info.st_mode & 07777)}});
    }
    // The signature covers these exact bytes, so the same array is both written and signed.
    const QByteArray list =
        QJsonDocument(QJsonObject{{u"version"_s, version}, {u"build"_s, build}, {u"files"_s, files}}).toJson(QJsonDocument::Compact);
    writeFile(folder + u"/release.json"_s, list);
    writeFile(folder + u"/release.json.sig"_s, sign(list).toLatin1());
}

bool pack(const QString& folder, const QString& package)
{
    archive* out = archive_write_new();
    archive_write_set_format_pax_restricted(out);
    archive_write_add_filter_xz(out);
    bool ok = archive_write_open_filename(out, QFile::encodeName(package).constData()) == ARCHIVE_OK;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    while (ok && it.hasNext()) {
        const QString path = it.next();
        struct stat info {};
        ::lstat(QFile::encodeName(path).constData(), &info);
        archive_entry* entry = archive_entry_new();
        archive_entry_copy_stat(entry, &info);
        // Owner and group become 0, so the ids of the account that runs the tests stay out of the
        // package.
        archive_entry_set_uid(entry, 0);
        archive_entry_set_gid(entry, 0);
        archive_entry_set_pathname(entry, QFile::encodeName(QDir(folder).relativeFilePath(path)).constData());
        if (S_ISLNK(info.st_mode))
            archive_entry_set_symlink(entry, linkText(path).constData());
        ok = archive_write_header(out, entry) == ARCHIVE_OK;
        if (ok && S_ISREG(info.st_mode)) {
            QFile file(path);
            ok = file.open(QIODevice::ReadOnly);
            for (qint64 read = 0; ok && (read = file.read(buffer.data(), buffer.size())) > 0;)
                ok = archive_write_data(out, buffer.constData(), size_t(read)) == read;
        }
        archive_entry_free(entry);
    }
    // Closing stands first so that it runs even after an earlier failure; it also writes what is
    // still buffered, so its own result counts.
    ok = archive_write_close(out) == ARCHIVE_OK && ok;
    archive_write_free(out);
    return ok;
}

QJsonObject manifest(const QString& package, const QString& version, const QString& build, const QUrl& url,
                     const Signer& sign)
{
    const QString digest = fileSha256(package);
    return QJsonObject{
        {u"available"_s, true},
        {u"url"_s, url.toString()},
        {u"size"_s, QFileInfo(package).size()},
        {u"version"_s, version},
        {u"build"_s, build},
        {u"notes"_s, QJsonArray{}},
        {u"sha256"_s, digest},
        {u"signature"_s, sign(UpdateRules::signedText(version, build, digest))},
    };
}

} // namespace wyvra::testing::ReleasePackage
