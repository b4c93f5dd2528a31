/*
 * Mirrors stickers between the local store and the backend in coroutines built on makeRequest and
 * LibrarySync::send. Uploads read the image from the store and post it as base64. Downloads walk
 * the server's list, skip ids that are stored or remembered as deleted, take the image inline or
 * through fetchStickerImage, and store it once imageKind has recognised it. The bulk-upload marker
 * and the deleted list sit in the standard defaults under keys that end in the user scope. That
 * scope can change while a coroutine waits, so both passes capture it at the start and stop when
 * it differs afterwards.
 */
#include "Wyvra/sync/StickerSync.h"

#include "Wyvra/appgroup/BackendHeaders.h"
#include "Wyvra/appgroup/WyvraDataService.h"
#include "Wyvra/sync/SyncRecords.h"
#include "Wyvra/sync/SyncRequests.h"

#include "platform/defaults/Defaults.h"
#include "platform/json/Json.h"
#include "platform/network/UrlByteStream.h"
#include "platform/network/UrlError.h"
#include "platform/network/UrlSession.h"
#include "platform/time/Clock.h"

#include <QDir>
#include <QFile>
#include <QSet>

namespace wyvra::LibrarySync {

namespace {

std::optional<QByteArray> readStickerFile(const QString& name)
{
    const std::optional<QString> folder = WyvraDataService::stickerImagesDirectory();
    if (!folder)
        return std::nullopt;
    // The store's own reader: a plain file name directly in the folder, nothing else.
    return WyvraDataService::loadStickerImage(name);
}

// A missing key reads as an empty list. The scope is a parameter so that pullStickers can pass the
// one it captured before waiting.
QStringList deletedStickers(const QString& scope)
{
    return platform::Defaults::standard()->stringArray(scopedKey(deletedStickersKeyPrefix, scope)).value_or(QStringList());
}

} // namespace

QJsonObject stickerUploadBody(const WyvraDataService::StickerEntry& sticker, const QByteArray& image)
{
    // The name decides, not the bytes: "a.png" goes as image/png, while "a.PNG", "a.jpg" or a
    // sticker without a path goes as image/jpeg.
    const bool png = sticker.imagePath && sticker.imagePath->endsWith(QLatin1String(".png"));
    return QJsonObject{{QStringLiteral("clientUuid"), uuidText(sticker.id)},
                       {QStringLiteral("prompt"), sticker.title},
                       {QStringLiteral("mimeType"), png ? QStringLiteral("image/png") : QStringLiteral("image/jpeg")},
                       {QStringLiteral("imageBase64"), QString::fromLatin1(image.toBase64())}};
}

// Takes the sticker by value, so the coroutine keeps its own copy while it is suspended.
QCoro::Task<bool> pushSticker(WyvraDataService::StickerEntry sticker)
{
    if (!sticker.imagePath)
        co_return false;
    const std::optional<QByteArray> image = readStickerFile(*sticker.imagePath);
    if (!image)
        co_return false;
    std::optional<platform::UrlRequest> request = makeRequest(QStringLiteral("/stickers"), "POST", stickerUploadBody(sticker, *image));
    if (!request)
        co_return false;
    try {
        const platform::UrlDataResult reply = co_await LibrarySync::send(std::move(*request), true, true);
        co_return reply.response.isSuccess();
    } catch (const platform::UrlError&) {
        // LibrarySync::send has already told the back-off gate about a lost connection, so the
        // caller needs no more than false.
        co_return false;
    }
}

QCoro::Task<void> bulkPushStickers()
{
    const QString scope = WyvraDataService::userScope();
    const QString marker = scopedKey(stickersBulkPushedKeyPrefix, scope);
    if (platform::Defaults::standard()->boolValue(marker))
        co_return;
    // Starts true, so a user with no stickers, or none with an image path, is marked as done on
    // the first pass.
    bool allTaken = true;
    for (const WyvraDataService::StickerEntry& sticker : WyvraDataService::loadStickers()) {
        if (!sticker.imagePath)
            continue;
        const bool taken = co_await pushSticker(sticker);
        // The user changed during the upload. Going on would mix one user's stickers with
        // another's session, and the marker stays unset for the old scope.
        if (WyvraDataService::userScope() != scope)
            co_return;
        // One failure does not stop the loop, but it holds the marker back. With results true,
        // false, true, the next pass uploads all three again.
        allTaken = allTaken && taken;
    }
    // Only when every upload was taken: a failed one goes again with the next pass.
    if (allTaken)
        platform::Defaults::standard()->setBool(marker, true);
}

QCoro::Task<void> pullStickers()
{
    const QString scope = WyvraDataService::userScope();
    std::optional<platform::UrlRequest> request = makeRequest(QStringLiteral("/stickers?withImages=1"), "GET");
    if (!request)
        co_return;
    platform::UrlDataResult reply;
    try {
        reply = co_await LibrarySync::send(std::move(*request), true);
    } catch (const platform::UrlError&) {
        co_return;
    }
    // The scope is checked again because the reply belongs to the user who asked for it, who may
    // no longer be the current one.
    if (!reply.response.isSuccess() || WyvraDataService::userScope() != scope)
        co_return;
    auto envelope = json::decode<StickersEnvelope>(reply.body);
    if (!envelope)
        co_return;
    // Read after the reply, so a sticker saved while the request was under way already counts as
    // local.
    QSet<QUuid> local;
    for (const WyvraDataService::StickerEntry& sticker : WyvraDataService::loadStickers())
        local.insert(sticker.id);
    const QStringList deleted = deletedStickers(scope);
    for (const RemoteSticker& remote : envelope->stickers) {
        // The server's text is parsed and written again by uuidText before the lookup, so an id in
        // lower case still matches the upper-case entries of the deleted list. A record without a
        // readable id is skipped.
        const std::optional<QUuid> id = remote.clientUuid ? uuidFromText(*remote.clientUuid) : std::nullopt;
        if (!id || local.contains(*id) || deleted.contains(uuidText(*id)))
            continue;
        std::optional<QByteArray> bytes;
        if (remote.imageBase64) {
            // Aborting on errors makes damaged base64 yield nothing, which leaves the address
            // below as the second source, instead of a partly decoded image.
            auto decoded = QByteArray::fromBase64Encoding(remote.imageBase64->toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
            if (decoded)
                bytes = std::move(*decoded);
        }
        if (!bytes && remote.imageUrl) {
            const QUrl url(*remote.imageUrl, QUrl::StrictMode);
            if (url.isValid())
                bytes = co_await fetchStickerImage(url);
        }
        // Checked before anything is saved, since the download above may have waited and the store
        // calls below name no scope.
        if (WyvraDataService::userScope() != scope)
            co_return;
        // A sticker skipped here or below is not added, so a later pull finds it missing and tries
        // again. Inline data that decodes to zero bytes also ends here, without trying the
        // address.
        if (!bytes || bytes->isEmpty())
            continue;
        // Only image bytes are stored, under the suffix their signature names.
        const std::optional<QString> kind = imageKind(*bytes);
        if (!kind)
            continue;
        const std::optional<QString> name = *kind == QLatin1String("png") ? WyvraDataService::saveStickerPNG(*bytes)
                                                                          : WyvraDataService::saveStickerJPEG(*bytes);
        if (!name)
            continue;
        WyvraDataService::StickerEntry sticker;
        // Keeping the server's id is what lets the next pull recognise this sticker as local.
        sticker.id = *id;
        sticker.title = remote.prompt.value_or(QString());
        // The server's record carries no emoji, so the default one is used.
        sticker.emoji = WyvraDataService::defaultStickerEmoji.toString();
        sticker.imagePath = name;
        sticker.createdAt = syncDate(remote.createdAt).value_or(platform::Clock::now());
        WyvraDataService::addSticker(sticker);
    }
}

void deleteSticker(const QUuid& id)
{
    const QString key = scopedKey(deletedStickersKeyPrefix);
    QStringList deleted = platform::Defaults::standard()->stringArray(key).value_or(QStringList());
    const QString text = uuidText(id);
    // Removing before appending keeps the list free of duplicates and moves an id deleted again to
    // the newest end, where the trim below reaches it last.
    deleted.removeAll(text);
    deleted.append(text);
    // With 5001 entries, mid(1) drops the first one and keeps 5000.
    if (deleted.size() > deletedStickersKept)
        deleted = deleted.mid(deleted.size() - deletedStickersKept); // the oldest go first
    // Recorded before the sticker leaves the store, so the id is at no point both absent from the
    // store and unknown as deleted.
    platform::Defaults::standard()->setStringArray(key, deleted);
    WyvraDataService::deleteSticker(id);
}

bool isDeletedSticker(const QUuid& id)
{
    return deletedStickers(WyvraDataService::userScope()).contains(uuidText(id));
}

bool isAllowedImageUrl(const QUrl& url)
{
    const QUrl backend = WyvraDataService::backendBaseURL();
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("https") && scheme != QLatin1String("http"))
        return false;
    // An absent port counts as the scheme's default, so under https an address with port 443
    // written out equals a backend without one. An address that carries a user name or password is
    // refused.
    return url.isValid() && backend.isValid() && scheme == backend.scheme().toLower()
        && url.host().compare(backend.host(), Qt::CaseInsensitive) == 0 && url.port(scheme == QLatin1String("https") ? 443 : 80)
        == backend.port(scheme == QLatin1String("https") ? 443 : 80)
        && url.userInfo().isEmpty();
}

std::optional<QString> imageKind(const QByteArray& bytes)
{
    if (bytes.startsWith("\x89PNG\r\n\x1a\n"))
        return QStringLiteral("png");
    if (bytes.startsWith("\xFF\xD8\xFF"))
        return QStringLiteral("jpeg");
    return std::nullopt;
}

QCoro::Task<std::optional<QByteArray>> fetchStickerImage(QUrl url)
{
    if (!isAllowedImageUrl(url))
        co_return std::nullopt;
    platform::UrlRequest request(url);
    // Every redirect target passes the same test as the first address; otherwise a permitted
    // address could lead on to another host.
    request.allowsRedirect = [](const QUrl& next) { return isAllowedImageUrl(next); };
    request.maxBodyBytes = stickerImageLimit;
    QByteArray body;
    try {
        // Goes to the session directly and not through LibrarySync::send, so a failure here
        // neither moves the back-off gate nor sets the unanswered flag.
        platform::UrlDataResult answer = co_await platform::UrlSession::shared().data(std::move(request));
        if (!answer.response.isSuccess())
            co_return std::nullopt;
        body = std::move(answer.body);
    } catch (const platform::UrlError&) {
        co_return std::nullopt;
    }
    // A successful status does not prove that the body is an image, so the bytes are tested as
    // well. An empty body fails too.
    if (!imageKind(body))
        co_return std::nullopt;
    co_return body;
}

} // namespace wyvra::LibrarySync
