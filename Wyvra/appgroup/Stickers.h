#pragma once

#include "platform/json/Field.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringView>
#include <QUuid>

#include <optional>
#include <tuple>

// The signed-in user's stickers, shared with the keyboard extension: the list in
// wyvra_stickers_<scope>.json (newest first) and one image file per sticker in the folder
// wyvra_sticker_images_<scope>. Without a container, locations are nothing, loads are empty and
// changes do nothing; failures are not reported.
namespace wyvra::WyvraDataService {

inline constexpr auto stickersFilePrefix = "wyvra_stickers_";
inline constexpr auto stickerImagesFolderPrefix = "wyvra_sticker_images_";
// The emoji the application's own writers give a sticker (U+2B50, a star).
inline constexpr QStringView defaultStickerEmoji = u"\u2B50";

struct StickerEntry {
    QUuid id;
    QString title;
    QString content; // empty from the application's own writers
    QString emoji;
    std::optional<QString> imagePath; // a file name in the sticker images folder, not a path
    QDateTime createdAt;

    StickerEntry() = default;
    // A new sticker: a fresh id, created now.
    StickerEntry(QString title, QString content, QString emoji, std::optional<QString> imagePath);

    friend bool operator==(const StickerEntry&, const StickerEntry&) = default;

    static constexpr auto jsonFields = std::tuple{
        json::field("id", &StickerEntry::id),
        json::field("title", &StickerEntry::title),
        json::field("content", &StickerEntry::content),
        json::field("emoji", &StickerEntry::emoji),
        json::field("imagePath", &StickerEntry::imagePath),
        json::field("createdAt", &StickerEntry::createdAt)};
};

std::optional<QString> stickersFileURL();
// Every sticker that decodes, newest first; empty when the file is missing or unreadable.
QList<StickerEntry> loadStickers();
// Replaces the list, unless the file holds something that could not be read; true when written.
bool saveStickers(const QList<StickerEntry>& stickers);
// Inserts the sticker first; true when the list was written with it.
bool addSticker(const StickerEntry& sticker);
// Removes every sticker with this id and, once the list is saved, the first one's image. The list
// is written also when nothing matched (a missing file becomes an empty list).
void deleteSticker(const QUuid& id);

// The folder of sticker images, created with its parents on every request (a failure to create
// it is ignored); nothing without a container.
std::optional<QString> stickerImagesDirectory();
// Stores the bytes under a fresh "<UUID>.png" / "<UUID>.jpg" name and gives that name.
std::optional<QString> saveStickerPNG(const QByteArray& bytes);
std::optional<QString> saveStickerJPEG(const QByteArray& bytes);
// The image's bytes. A name from the shared file is taken only when it is a plain file name whose
// resolved path lies directly in the folder.
std::optional<QByteArray> loadStickerImage(const QString& fileName);
// The same from a folder stickerImagesDirectory() gave; any thread (it reads no settings).
std::optional<QByteArray> loadStickerImage(const QString& folder, const QString& fileName);
// Deletes the image under the same rule; a missing file is not an error.
void deleteStickerImage(const QString& fileName);

} // namespace wyvra::WyvraDataService
