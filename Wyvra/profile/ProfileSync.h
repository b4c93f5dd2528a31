#pragma once

#include "platform/json/JsonValue.h"
#include "platform/time/SerialQueue.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QImage>
#include <QSizeF>
#include <QString>
#include <QUrl>

#include <optional>

// The profile's exchanges with the backend: its details, the share switch, the picture. Every
// call is silent: it answers what it got, or nothing.
namespace wyvra::ProfileSync {

inline constexpr auto detailsPath = "/api/v1/user/profile-details";
inline constexpr auto avatarPath = "/api/v1/user/avatar";
inline constexpr auto avatarPendingKeyPrefix = "wyvra_profile_avatar_pending_"; // standard defaults, per user
inline constexpr qint64 pictureLimitBytes = 10 * 1024 * 1024;

// The queue that decodes pictures and reads picked files, away from the window.
platform::SerialQueue& worker();

// GET of the details: the answer's object when it was 2xx.
QCoro::Task<std::optional<json::Value>> loadDetails();
// After a sign-in on a device that holds no name for the user: the name saved on the backend's
// profile details, stored as the device's name (which the sidebar shows). A device name wins.
QCoro::Task<void> adoptSavedNameIfNone();
// PUT of a partial record: the answer's body when it was 2xx.
QCoro::Task<std::optional<QByteArray>> saveDetails(json::Value body);
// PUT of the switch alone: whether the backend took it.
QCoro::Task<bool> sendShareInformation(bool share);

// Where the picture may come from, redirects included: the backend's own origin (as sticker
// images), or any host over https.
bool isAllowedPictureUrl(const QUrl& url);
// The backend's picture at `address` (a plain GET, no token): its bytes when the answer was 2xx,
// not empty, at most pictureLimitBytes and an image. The read stops at the limit; an address or
// redirect that is not allowed is never contacted.
QCoro::Task<std::optional<QByteArray>> downloadPicture(QString address);

// A picture change the backend has not confirmed yet; it is sent again when the page appears.
enum class AvatarChange { none, upload, removal };
AvatarChange pendingAvatarChange();
// PUT of the picture file as PNG (the change stays pending until a 2xx answer).
QCoro::Task<void> uploadAvatar(QByteArray png);
// DELETE of the picture (pending until a 2xx answer).
QCoro::Task<void> deleteAvatar();
// Sends the pending change again, if any.
QCoro::Task<void> resendPendingAvatarChange();

// The picture fitted into a square of `side` logical pixels (its own pixels counting as logical
// ones, never enlarged), drawn at `scale`.
QSizeF fittedSize(QSizeF size, qreal side);
QImage fitImage(const QImage& image, qreal side, qreal scale);
// A picked photo made into the PNG the page stores (decoded with its orientation applied,
// fitted to 256); nothing when the bytes are no image.
std::optional<QByteArray> profilePicturePNG(const QByteArray& bytes, qreal scale);

} // namespace wyvra::ProfileSync
