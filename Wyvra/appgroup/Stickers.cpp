/*
 * Manages a user's sticker list and the image files it names. List changes go through the locked
 * read-modify-write of SharedFiles, while images are separate files written whole under fresh
 * names. The two are linked only by the file name in an entry, so an image is saved first and its
 * returned name put into the entry, and on deletion the list is written before the image goes.
 * Names coming back from the list are resolved and checked before a file is read or deleted.
 */
#include "Wyvra/appgroup/Stickers.h"

#include "Wyvra/appgroup/ContainerFile.h"
#include "Wyvra/appgroup/SharedFiles.h"
#include "Wyvra/appgroup/WyvraDataService.h"
#include "platform/log/Log.h"
#include "platform/time/Clock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace wyvra::WyvraDataService {

namespace {

QString stickersFile()
{
    return SharedFiles::perUserName(QString::fromLatin1(stickersFilePrefix), u".json"_s);
}

// Refuses separators, the null character and ".." anywhere, so even "a..b.png" is turned down.
// This looks at the text alone; links are dealt with in resolvedImagePath().
bool isPlainFileName(const QString& name)
{
    return !name.isEmpty() && name != u"."_s && !name.contains(u".."_s) && !name.contains(u'/')
        && !name.contains(u'\\') && !name.contains(QChar(0));
}

// Where a sticker image named by the shared file is, after resolving links; nothing when the file
// does not exist or the name would reach anything but a file directly in the images folder. The
// keyboard extension writes that file too, so its names are outside input.
std::optional<QString> resolvedImagePath(const QString& folder, const QString& fileName)
{
    if (!isPlainFileName(fileName)) {
        log::error(log::appgroup(), u"[WyvraDataService] ignoring a sticker image name that is not a plain file name"_s);
        return std::nullopt;
    }
    // The folder is resolved as well, because it is compared with a resolved path: if a parent
    // directory were a link, the unresolved form would not match.
    const QString resolvedFolder = QFileInfo(folder).canonicalFilePath();
    const QFileInfo candidate(QDir(folder).filePath(fileName));
    // exists() follows links and is false for a dangling one. The second test sends such a link on
    // to the check below, where its empty resolved path gets it logged instead of passing as a
    // missing file.
    if (!candidate.exists() && !candidate.isSymLink())
        return std::nullopt;
    const QString resolved = candidate.canonicalFilePath();
    // With the folder /c/img, a link there to /c/other/x.png resolves to the parent /c/other and
    // is refused. isFile() also rules out a subfolder.
    if (resolvedFolder.isEmpty() || resolved.isEmpty() || QFileInfo(resolved).path() != resolvedFolder
        || !QFileInfo(resolved).isFile()) {
        log::error(log::appgroup(), u"[WyvraDataService] ignoring a sticker image that lies outside its folder"_s);
        return std::nullopt;
    }
    return resolved;
}

// Gives the bare file name, the form StickerEntry::imagePath holds, and only after the file is
// committed.
std::optional<QString> saveStickerImage(const QByteArray& bytes, const QString& extension)
{
    const QString name = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + extension;
    const auto folder = stickerImagesDirectory();
    if (!folder)
        return std::nullopt;
    // QSaveFile writes to a temporary file and renames it on commit(), so a half-written image
    // does not appear under the final name.
    QSaveFile file(QDir(*folder).filePath(name));
    if (!ContainerFile::openOwnerOnly(file))
        return std::nullopt;
    // commit() does not notice buffered bytes that never reached the disk; flush() does.
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        file.cancelWriting(); // the temporary file goes with `file`
        return std::nullopt;
    }
    if (!file.commit())
        return std::nullopt;
    return name;
}

} // namespace

StickerEntry::StickerEntry(QString title, QString content, QString emoji, std::optional<QString> imagePath)
    : id(QUuid::createUuid())
    , title(std::move(title))
    , content(std::move(content))
    , emoji(std::move(emoji))
    , imagePath(std::move(imagePath))
    , createdAt(platform::Clock::now())
{
}

std::optional<QString> stickersFileURL()
{
    return ContainerFile::path(stickersFile());
}

QList<StickerEntry> loadStickers()
{
    return SharedFiles::load<StickerEntry>(stickersFile());
}

bool saveStickers(const QList<StickerEntry>& stickers)
{
    return SharedFiles::save(stickersFile(), stickers);
}

bool addSticker(const StickerEntry& sticker)
{
    // The sticker is put in front of the list as just read under the lock, so stickers another
    // program added meanwhile stay.
    return SharedFiles::change<StickerEntry>(stickersFile(), [&sticker](QList<StickerEntry>& stickers) {
        stickers.prepend(sticker);
    });
}

void deleteSticker(const QUuid& id)
{
    // Filled inside the change and used after it, when the list's lock has been released.
    std::optional<QString> image;
    const bool saved = SharedFiles::change<StickerEntry>(stickersFile(), [&](QList<StickerEntry>& stickers) {
        // The image name must be copied out before removeIf(), which destroys the entry and
        // invalidates the iterator.
        const auto first = std::find_if(stickers.cbegin(), stickers.cend(),
                                        [&id](const StickerEntry& sticker) { return sticker.id == id; });
        if (first != stickers.cend())
            image = first->imagePath;
        stickers.removeIf([&id](const StickerEntry& sticker) { return sticker.id == id; });
    });
    // Only once the list no longer names it, so that a failed save leaves a whole sticker.
    if (saved && image)
        deleteStickerImage(*image);
}

std::optional<QString> stickerImagesDirectory()
{
    const auto container = containerPath();
    if (!container)
        return std::nullopt;
    // The user scope is part of the folder name, so each user's images are kept apart.
    const QString folder = QDir(*container).filePath(QString::fromLatin1(stickerImagesFolderPrefix) + userScope());
    // Succeeds too when the folder already exists, so repeated calls do no harm.
    QDir().mkpath(folder);
    return folder;
}

std::optional<QString> saveStickerPNG(const QByteArray& bytes)
{
    return saveStickerImage(bytes, u".png"_s);
}

std::optional<QString> saveStickerJPEG(const QByteArray& bytes)
{
    return saveStickerImage(bytes, u".jpg"_s);
}

std::optional<QByteArray> loadStickerImage(const QString& fileName)
{
    const auto folder = stickerImagesDirectory();
    if (!folder)
        return std::nullopt;
    return loadStickerImage(*folder, fileName);
}

std::optional<QByteArray> loadStickerImage(const QString& folder, const QString& fileName)
{
    const auto path = resolvedImagePath(folder, fileName);
    if (!path)
        return std::nullopt;
    QFile file(*path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

void deleteStickerImage(const QString& fileName)
{
    const auto folder = stickerImagesDirectory();
    if (!folder)
        return;
    // A refused name and a missing file both give no path, so nothing is deleted for either.
    if (const auto path = resolvedImagePath(*folder, fileName))
        QFile::remove(*path);
}

} // namespace wyvra::WyvraDataService
