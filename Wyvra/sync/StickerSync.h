#pragma once

#include "Wyvra/appgroup/Stickers.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QUrl>
#include <QUuid>

#include <optional>

// The user's stickers mirrored to the backend: each saved sticker uploaded, all of them once per
// user, and stickers that only the server has downloaded and added. Deleted stickers are
// remembered per user, so the server's copy does not bring them back.
namespace wyvra::LibrarySync {

inline constexpr auto stickersBulkPushedKeyPrefix = "wyvra_stickers_bulk_pushed_v1_";
inline constexpr auto deletedStickersKeyPrefix = "wyvra_stickers_deleted_v1_";
inline constexpr qsizetype deletedStickersKept = 5000;
inline constexpr qint64 stickerImageLimit = 10 * 1024 * 1024;

// The upload's four keys; "mimeType" follows the file name's ".png" (exactly), else JPEG.
QJsonObject stickerUploadBody(const WyvraDataService::StickerEntry& sticker, const QByteArray& image);
// Uploads the sticker; true when the backend took it (2xx).
QCoro::Task<bool> pushSticker(WyvraDataService::StickerEntry sticker);
// Uploads every sticker once per user; done only when every upload was taken.
QCoro::Task<void> bulkPushStickers();
// Adds the server's stickers this device has not got and did not delete, newest first.
QCoro::Task<void> pullStickers();

// Deletes the sticker here and remembers it as deleted for the user.
void deleteSticker(const QUuid& id);
bool isDeletedSticker(const QUuid& id);

// Whether a server-given image address may be fetched: the backend's own scheme, host and port
// (so https wherever the backend is https), nothing else.
bool isAllowedImageUrl(const QUrl& url);
// The image at the address, at most stickerImageLimit bytes, only when it is a PNG or a JPEG;
// redirects are followed only within the allowed addresses.
QCoro::Task<std::optional<QByteArray>> fetchStickerImage(QUrl url);
// "png", "jpeg" or nothing, by the bytes' signature.
std::optional<QString> imageKind(const QByteArray& bytes);

} // namespace wyvra::LibrarySync
