/*
 * Carries the profile details and the avatar to and from the backend, and prepares picture bytes
 * for storing. An avatar change is marked in the defaults before its request goes out, and the
 * mark is cleared after a success if the user and the kind of change are still the same;
 * resendPendingAvatarChange() repeats whatever is still marked. Downloaded pictures are checked
 * for address, size and decodability, the last on the worker queue. Picked photos are decoded,
 * shrunk and encoded again as PNG.
 */
#include "Wyvra/profile/ProfileSync.h"

#include "Wyvra/appgroup/SharedFilesProfileImage.h"
#include "Wyvra/appgroup/WyvraDataService.h"
#include "Wyvra/profile/ProfileRequests.h"
#include "Wyvra/sync/StickerSync.h"
#include "platform/defaults/Defaults.h"
#include "platform/network/UrlSession.h"

#include <QBuffer>
#include <QImageReader>
#include <QPainter>

#include <chrono>

using namespace Qt::StringLiterals;

namespace wyvra::ProfileSync {

namespace {

// Built from the current user scope at every call, so after a switch of user the same code reads
// and writes the other user's mark.
QString pendingKey() { return QString::fromLatin1(avatarPendingKeyPrefix) + WyvraDataService::userScope(); }

// "None" is stored as the absence of the key. The two words written here must match those
// pendingAvatarChange() compares with.
void setPending(AvatarChange change)
{
    auto defaults = platform::Defaults::standard();
    if (change == AvatarChange::none)
        defaults->remove(pendingKey());
    else
        defaults->setString(pendingKey(), change == AvatarChange::upload ? u"upload"_s : u"removal"_s);
}

bool decodes(const QByteArray& bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    QImageReader reader(&buffer);
    // canRead() only tells whether the format is recognised; the full read also turns away data
    // whose pixels cannot be decoded. QImageReader opens the closed buffer itself.
    return reader.canRead() && !reader.read().isNull();
}

} // namespace

platform::SerialQueue& worker()
{
    // Created on the first call and shared from then on by all callers.
    static platform::SerialQueue queue(u"com.orvane.wyvra.profile"_s);
    return queue;
}

QCoro::Task<std::optional<json::Value>> loadDetails()
{
    auto sending = ProfileRequests::sendForSuccess(QString::fromLatin1(detailsPath), "GET");
    const std::optional<QByteArray> body = co_await std::move(sending);
    if (!body)
        co_return std::nullopt;
    co_return ProfileRequests::object(*body);
}

QCoro::Task<void> adoptSavedNameIfNone()
{
    // With a name already on the device, or no user, no request is sent.
    if (WyvraDataService::profileDisplayName() || !WyvraDataService::currentUserId())
        co_return;
    const std::optional<QString> user = WyvraDataService::currentUserId();
    auto loading = loadDetails();
    const std::optional<json::Value> details = co_await std::move(loading);
    // The answer counts only for the user who asked, and only while the device still has no name.
    if (!details || WyvraDataService::currentUserId() != user || WyvraDataService::profileDisplayName())
        co_return;
    const std::optional<QString> name = json::textMember(*details, "displayName");
    // Trimming serves the blank test only; the name is stored with the spaces it came with.
    if (name && !name->trimmed().isEmpty())
        WyvraDataService::setProfileName(*name);
}

QCoro::Task<std::optional<QByteArray>> saveDetails(json::Value body)
{
    auto sending = ProfileRequests::sendForSuccess(QString::fromLatin1(detailsPath), "PUT", std::move(body));
    co_return co_await std::move(sending);
}

QCoro::Task<bool> sendShareInformation(bool share)
{
    const json::Value body = {{"shareInformation", share}};
    auto sending = ProfileRequests::sendForSuccess(QString::fromLatin1(detailsPath), "PUT", body);
    const std::optional<QByteArray> answer = co_await std::move(sending);
    // Whether an answer came is all that counts; its content is not looked at.
    co_return answer.has_value();
}

bool isAllowedPictureUrl(const QUrl& url)
{
    if (!url.isValid() || url.host().isEmpty())
        return false;
    return url.scheme().compare(u"https"_s, Qt::CaseInsensitive) == 0 || LibrarySync::isAllowedImageUrl(url);
}

QCoro::Task<std::optional<QByteArray>> downloadPicture(QString address)
{
    // Strict parsing makes a malformed address invalid, where the tolerant mode would try to
    // repair it; the next check then refuses it.
    const QUrl url(address, QUrl::StrictMode);
    if (!isAllowedPictureUrl(url))
        co_return std::nullopt;
    platform::UrlRequest request(url);
    // Each redirect target passes the same test as the first address, so a redirect cannot lead to
    // a place that would be refused as a start.
    request.allowsRedirect = [](const QUrl& next) { return isAllowedPictureUrl(next); };
    request.kind = platform::UrlRequestKind::Image;
    // The limit is 10,485,760 bytes. The size is tested again on the finished body, where exactly
    // that many bytes still pass.
    request.maxBodyBytes = pictureLimitBytes;
    platform::UrlDataResult answer;
    try {
        auto downloading = platform::UrlSession::shared().data(std::move(request));
        answer = co_await std::move(downloading);
    } catch (...) {
        co_return std::nullopt;
    }
    // Only a picture is kept: an error page or a huge body never lands in the picture file.
    if (!answer.response.isSuccess() || answer.body.isEmpty() || answer.body.size() > pictureLimitBytes)
        co_return std::nullopt;
    // QByteArray shares its data, so capturing `bytes` in the job below does not duplicate the
    // picture.
    QByteArray bytes = std::move(answer.body);
    auto working = worker().run([bytes] { return decodes(bytes); });
    const bool image = co_await std::move(working);
    if (!image)
        co_return std::nullopt;
    co_return bytes;
}

AvatarChange pendingAvatarChange()
{
    // A missing value or an unknown word matches neither comparison and so means that nothing is
    // pending.
    const std::optional<QString> stored = platform::Defaults::standard()->string(pendingKey());
    if (stored == u"upload"_s)
        return AvatarChange::upload;
    if (stored == u"removal"_s)
        return AvatarChange::removal;
    return AvatarChange::none;
}

QCoro::Task<void> uploadAvatar(QByteArray png)
{
    // Marked before sending, so a failed request, or the program ending during the wait, leaves
    // the change on record.
    setPending(AvatarChange::upload);
    const json::Value body = {{"imageBase64", QString::fromLatin1(png.toBase64())}, {"mimeType", u"image/png"_s}};
    // Taken before the wait: if another user is signed in when the answer arrives, that user's
    // mark must stay.
    const QString scope = WyvraDataService::userScope();
    auto sending = ProfileRequests::sendForSuccess(QString::fromLatin1(avatarPath), "PUT", body);
    const std::optional<QByteArray> answer = co_await std::move(sending);
    // A later change (or another user) owns the mark by now.
    if (answer && scope == WyvraDataService::userScope() && pendingAvatarChange() == AvatarChange::upload)
        setPending(AvatarChange::none);
}

QCoro::Task<void> deleteAvatar()
{
    setPending(AvatarChange::removal);
    const QString scope = WyvraDataService::userScope();
    auto sending = ProfileRequests::sendForSuccess(QString::fromLatin1(avatarPath), "DELETE");
    const std::optional<QByteArray> answer = co_await std::move(sending);
    // If an upload was started during the wait, the mark now says upload and is left for that
    // upload to clear.
    if (answer && scope == WyvraDataService::userScope() && pendingAvatarChange() == AvatarChange::removal)
        setPending(AvatarChange::none);
}

QCoro::Task<void> resendPendingAvatarChange()
{
    switch (pendingAvatarChange()) {
    case AvatarChange::none:
        break;
    case AvatarChange::upload: {
        // The stored file is read afresh, so the picture sent is the current one. With no file
        // there is nothing to upload, and the mark is dropped.
        const std::optional<QByteArray> png = WyvraDataService::loadProfileImage();
        if (!png) {
            setPending(AvatarChange::none);
            break;
        }
        auto uploading = uploadAvatar(*png);
        co_await std::move(uploading);
        break;
    }
    case AvatarChange::removal: {
        auto removing = deleteAvatar();
        co_await std::move(removing);
        break;
    }
    }
}

QSizeF fittedSize(QSizeF size, qreal side)
{
    // Also keeps a zero width or height out of the divisions below.
    if (size.isEmpty())
        return size;
    // The 1.0 prevents enlarging. With side 256, 1024x512 gives min(1, 0.25, 0.5) = 0.25 and so
    // 256x128, while 100x50 stays as it is.
    const qreal scale = std::min({1.0, side / size.width(), side / size.height()});
    return size * scale;
}

QImage fitImage(const QImage& image, qreal side, qreal scale)
{
    // A photo's pixels count as logical pixels; the result is drawn at the screen's scale.
    const QSizeF target = fittedSize(QSizeF(image.size()), side);
    // Very thin pictures could round to zero pixels: 2000x1 with side 256 and scale 2 gives 512 by
    // 0.256, which is raised to 512x1.
    const QSize pixels(std::max(1, int(std::lround(target.width() * scale))), std::max(1, int(std::lround(target.height() * scale))));
    QImage fitted = image.scaled(pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // Lets 512 pixels at scale 2 count as 256 logical ones when the image is drawn.
    fitted.setDevicePixelRatio(scale);
    return fitted;
}

std::optional<QByteArray> profilePicturePNG(const QByteArray& bytes, qreal scale)
{
    QBuffer buffer;
    buffer.setData(bytes);
    QImageReader reader(&buffer);
    // Must be set before read(); otherwise a photo that relies on its orientation tag would be
    // stored turned.
    reader.setAutoTransform(true);
    const QImage image = reader.read();
    if (image.isNull())
        return std::nullopt;
    QByteArray png;
    QBuffer out(&png);
    out.open(QIODevice::WriteOnly);
    if (!fitImage(image, 256, scale).save(&out, "PNG"))
        return std::nullopt;
    return png;
}

} // namespace wyvra::ProfileSync
