/*
 * Decides whether a folder on disk is exactly what a signed list describes. Both folder checks
 * start in signedList(), which verifies the signature over the list's raw bytes before parsing
 * them. verify() then turns the list into a map by path, lets scan() build the same kind of map
 * from the disk, and compares the two; signedRelease() stops after the list. A refusal is an empty
 * result without a reason, and no state is kept between calls.
 */
#include "Wyvra_Updater/ReleaseFolder.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>

#include <sodium.h>
#include <climits>
#include <sys/stat.h>
#include <unistd.h>

#include <array>

using namespace Qt::StringLiterals;

namespace wyvra::updater::ReleaseFolder {

namespace {

// 4,194,304 bytes. A longer list is read only up to here, and the signature made over the whole of
// it then doesn't match.
constexpr qint64 maxListBytes = 4 << 20;

// Exactly `length` bytes or nothing. Characters outside Latin-1 turn into other ones in
// toLatin1(), which the comparison with the original text catches. Without an ignore list or an
// end pointer, libsodium refuses spaces, line breaks and trailing text; a 32-byte key is therefore
// 44 characters, padding included.
std::optional<QByteArray> strictBase64(const QString& text, size_t length)
{
    const QByteArray ascii = text.toLatin1();
    if (QString::fromLatin1(ascii) != text)
        return std::nullopt;
    QByteArray raw(qsizetype(length), '\0');
    size_t decoded = 0;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(raw.data()), length, ascii.constData(), size_t(ascii.size()),
                          nullptr, &decoded, nullptr, sodium_base64_VARIANT_ORIGINAL)
            != 0
        || decoded != length)
        return std::nullopt;
    return raw;
}

struct Entry {
    QString sha256; // files
    int mode = 0;
    QString link;   // links
    bool isLink = false;
};

// What the tree holds: files and links by path relative to the folder; nothing when it holds
// anything else (a device, a pipe) or a file cannot be read.
std::optional<QMap<QString, Entry>> scan(const QString& folder)
{
    QMap<QString, Entry> found;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = QDir(folder).relativeFilePath(path);
        if (relative == QLatin1StringView(listName) || relative == QLatin1StringView(signatureName))
            continue;
        struct stat info {};
        if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
            return std::nullopt;
        Entry entry;
        if (S_ISLNK(info.st_mode)) {
            entry.isLink = true;
            QByteArray target(PATH_MAX, '\0');
            const ssize_t size = ::readlink(QFile::encodeName(path).constData(), target.data(), size_t(target.size()));
            if (size < 0)
                return std::nullopt;
            // readlink() adds no terminator; its return value is the target's length.
            entry.link = QFile::decodeName(target.left(size));
        } else if (S_ISREG(info.st_mode)) {
            const auto digest = sha256OfFile(path);
            if (!digest)
                return std::nullopt;
            entry.sha256 = *digest;
            // The set-user-id, set-group-id and sticky bits are part of the comparison: a file
            // listed with 0755 doesn't match 04755 on disk.
            entry.mode = int(info.st_mode & 07777);
        } else if (S_ISDIR(info.st_mode)) {
            // The iterator goes into folders by itself but not through links to folders; the list
            // describes only files and links.
            continue;
        } else {
            return std::nullopt;
        }
        found.insert(relative, entry);
    }
    return found;
}

} // namespace

bool verifySignature(const QByteArray& data, const QString& signature, const QString& publicKey)
{
    // Needed before other libsodium calls; repeating it is harmless, as it returns 1 when the
    // library is already set up.
    if (sodium_init() < 0)
        return false;
    const auto key = strictBase64(publicKey, crypto_sign_PUBLICKEYBYTES);
    // The strict decoder would refuse the line break that may end a signature file, hence the
    // trim.
    const auto raw = strictBase64(signature.trimmed(), crypto_sign_BYTES);
    if (!key || !raw)
        return false;
    return crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(raw->constData()),
                                       reinterpret_cast<const unsigned char*>(data.constData()),
                                       static_cast<unsigned long long>(data.size()),
                                       reinterpret_cast<const unsigned char*>(key->constData()))
           == 0;
}

QByteArray packageSignedText(const QString& version, const QString& build, const QString& sha256)
{
    // Version 1.2 and build 34 give the lines wyvra-update, 1.2, 34 and the digest. This text
    // isn't JSON, so a signature made for a package can't pass for one over a release list.
    return "wyvra-update\n" + version.toUtf8() + '\n' + build.toUtf8() + '\n' + sha256.toLower().toUtf8() + '\n';
}

std::optional<QString> sha256OfFile(const QString& path)
{
    if (sodium_init() < 0)
        return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    crypto_hash_sha256_state state;
    crypto_hash_sha256_init(&state);
    QByteArray piece(1 << 20, Qt::Uninitialized);
    // Memory use stays at one piece whatever the file's size: 2.5 MiB takes reads of 1, 1 and 0.5
    // MiB, then a read of 0 ends the loop. An empty file has a digest too.
    for (;;) {
        const qint64 read = file.read(piece.data(), piece.size());
        if (read < 0)
            return std::nullopt;
        if (read == 0)
            break;
        crypto_hash_sha256_update(&state, reinterpret_cast<const unsigned char*>(piece.constData()),
                                  static_cast<unsigned long long>(read));
    }
    std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
    crypto_hash_sha256_final(&state, digest.data());
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest.data()), qsizetype(digest.size())).toHex());
}

namespace {

// The folder's list when its signature verifies and it names a version and files.
std::optional<QJsonObject> signedList(const QString& folder, const QString& publicKey)
{
    if (publicKey.isEmpty())
        return std::nullopt;
    struct stat top {};
    // lstat() doesn't follow a link, so the program folder itself has to be a real folder.
    if (::lstat(QFile::encodeName(folder).constData(), &top) != 0 || !S_ISDIR(top.st_mode))
        return std::nullopt;
    QFile list(folder + u'/' + QLatin1StringView(listName));
    QFile signature(folder + u'/' + QLatin1StringView(signatureName));
    if (!list.open(QIODevice::ReadOnly) || !signature.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = list.read(maxListBytes);
    if (!verifySignature(bytes, QString::fromLatin1(signature.read(256)), publicKey))
        return std::nullopt;
    const QJsonObject release = QJsonDocument::fromJson(bytes).object();
    if (!release.value(u"version"_s).isString() || !release.value(u"files"_s).isArray())
        return std::nullopt;
    return release;
}

} // namespace

std::optional<Release> signedRelease(const QString& folder, const QString& publicKey)
{
    const auto release = signedList(folder, publicKey);
    if (!release)
        return std::nullopt;
    return Release{release->value(u"version"_s).toString(), release->value(u"build"_s).toString()};
}

std::optional<Release> verify(const QString& folder, const QString& publicKey)
{
    const auto signedRelease = signedList(folder, publicKey);
    if (!signedRelease)
        return std::nullopt;
    const QJsonObject& release = *signedRelease;

    QMap<QString, Entry> listed;
    for (const QJsonValue& value : release.value(u"files"_s).toArray()) {
        const QJsonObject item = value.toObject();
        const QString path = item.value(u"path"_s).toString();
        Entry entry;
        if (item.contains(u"link"_s)) {
            entry.isLink = true;
            entry.link = item.value(u"link"_s).toString();
        } else {
            entry.sha256 = item.value(u"sha256"_s).toString().toLower();
            // The list holds the mode as a plain number, 493 for 0755. A missing one becomes -1,
            // which no file on disk can match.
            entry.mode = item.value(u"mode"_s).toInt(-1);
        }
        if (path.isEmpty() || listed.contains(path))
            return std::nullopt;
        listed.insert(path, entry);
    }
    const auto found = scan(folder);
    // Equal counts plus every listed path found below mean that nothing extra lies in the tree.
    // With a and b listed but a and c on disk, the counts agree and the lookup of b fails.
    if (!found || found->size() != listed.size())
        return std::nullopt;
    for (auto it = listed.begin(); it != listed.end(); ++it) {
        const auto there = found->constFind(it.key());
        if (there == found->constEnd() || there->isLink != it->isLink)
            return std::nullopt;
        if (it->isLink ? there->link != it->link : (there->sha256 != it->sha256 || there->mode != it->mode))
            return std::nullopt;
    }
    return Release{release.value(u"version"_s).toString(), release.value(u"build"_s).toString()};
}

} // namespace wyvra::updater::ReleaseFolder
