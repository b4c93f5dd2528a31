/*
 * Turns each operation on the backend's stored images into one call of the shared request helpers.
 * Changes (upload, delete, rename) go through sendJSON, so they need a stored token and report
 * only success or failure. Reads go through getDecoded or detail::authorisedGet, which also run
 * without a token. Ids enter a path only through pathWithId, before anything is sent, so an id it
 * refuses ends the call there.
 */
#include "Wyvra/core/GeneratedImagesApi.h"

#include "Wyvra/core/BackendRequests.h"
#include "platform/json/JsonValue.h"
#include "platform/network/Urls.h"

#include <chrono>
#include <tuple>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace wyvra::BackendClient {

namespace {

// What an upload sends: the image's own fields and its bytes, but no `id` and no `byteSize`,
// which the backend sets.
struct UploadBody {
    QString clientUuid;
    QString sessionId;
    std::optional<QString> sessionTitle;
    std::optional<QString> prompt;
    std::optional<QString> enhancedPrompt;
    std::optional<QString> aspectRatio;
    QString source;
    QString mimeType;
    std::optional<int> width;
    std::optional<int> height;
    qint64 clientCreatedAt = 0;
    // Holds the raw bytes until the body is written. Base64 makes 4 characters of every 3 bytes,
    // so a 3 MB image becomes about 4 MB of text.
    QByteArray imageBase64; // written as standard Base64 without line breaks

    // Maps members to the body's keys; a new member has to be listed here as well to be sent.
    static constexpr auto jsonFields = std::tuple{
        json::field("clientUuid", &UploadBody::clientUuid),
        json::field("sessionId", &UploadBody::sessionId),
        json::field("sessionTitle", &UploadBody::sessionTitle),
        json::field("prompt", &UploadBody::prompt),
        json::field("enhancedPrompt", &UploadBody::enhancedPrompt),
        json::field("aspectRatio", &UploadBody::aspectRatio),
        json::field("source", &UploadBody::source),
        json::field("mimeType", &UploadBody::mimeType),
        json::field("width", &UploadBody::width),
        json::field("height", &UploadBody::height),
        json::field("clientCreatedAt", &UploadBody::clientCreatedAt),
        json::field("imageBase64", &UploadBody::imageBase64)};
};

// An empty text is left out like an absent one; blanks are sent as they are.
std::optional<QString> unlessEmpty(std::optional<QString> text)
{
    if (text && text->isEmpty())
        return std::nullopt;
    return text;
}

// The images path + below + the id as one encoded path segment + suffix; nothing for an id that
// cannot be one.
std::optional<QString> pathWithId(QLatin1StringView below, const QString& id, QLatin1StringView suffix = {})
{
    // Only the id is encoded, since the slashes in below and suffix must stay separators. With
    // "/", the id "42" and "/file" the result is "/api/v1/generated-images/42/file".
    const std::optional<QString> segment = platform::encodePathSegment(id);
    if (!segment)
        return std::nullopt;
    QString path = QLatin1StringView(generatedImagesPath);
    path += below;
    path += *segment;
    path += suffix;
    return path;
}

} // namespace

QCoro::Task<std::optional<GeneratedImagesResponse>> getGeneratedImages(QString path)
{
    // Not a coroutine itself: it can return getDecoded's task directly because the path is moved
    // into that coroutine's own parameter.
    return getDecoded<GeneratedImagesResponse>(std::move(path));
}

QCoro::Task<std::optional<QList<GeneratedImageDTO>>> listGeneratedImages()
{
    std::optional<GeneratedImagesResponse> response = co_await getGeneratedImages(QString::fromLatin1(generatedImagesPath));
    if (!response)
        co_return std::nullopt;
    // An empty list is a successful answer without images; only nothing means that the call
    // failed, and callers have to keep the two apart.
    co_return std::move(response->images);
}

QCoro::Task<bool> uploadGeneratedImage(QString clientUuid, QString sessionId, std::optional<QString> sessionTitle,
                                       std::optional<QString> prompt, std::optional<QString> enhancedPrompt,
                                       std::optional<QString> aspectRatio, QString source, QString mimeType,
                                       std::optional<int> width, std::optional<int> height, qint64 clientCreatedAt,
                                       QByteArray imageData)
{
    // The initialisers must follow the order in which UploadBody declares its members. Only the
    // optional texts pass through unlessEmpty; an empty sessionId or source is sent as it is.
    const UploadBody upload{
        .clientUuid = std::move(clientUuid),
        .sessionId = std::move(sessionId),
        .sessionTitle = unlessEmpty(std::move(sessionTitle)),
        .prompt = unlessEmpty(std::move(prompt)),
        .enhancedPrompt = unlessEmpty(std::move(enhancedPrompt)),
        .aspectRatio = unlessEmpty(std::move(aspectRatio)),
        .source = std::move(source),
        .mimeType = std::move(mimeType),
        .width = width,
        .height = height,
        .clientCreatedAt = clientCreatedAt,
        .imageBase64 = std::move(imageData),
    };
    json::Result<json::Value> body = json::toJson(upload);
    if (!body)
        co_return false;
    // The body carries the whole image, and the call gets 120 s where the other changes get 20 s.
    co_return co_await sendJSON(QString::fromLatin1(generatedImagesPath), "POST", std::move(body).value(), 120s);
}

QCoro::Task<bool> deleteGeneratedImage(QString clientUuid)
{
    // Takes the id the application gave the image, not the backend's id that
    // downloadGeneratedImage puts in its path.
    const std::optional<QString> path = pathWithId("/by-uuid/"_L1, clientUuid);
    if (!path)
        co_return false;
    co_return co_await sendJSON(*path, "DELETE", std::nullopt, 20s);
}

QCoro::Task<bool> deleteImageSession(QString sessionId)
{
    // renameImageSession uses the same path; only the method, DELETE or PATCH, tells the two
    // apart.
    const std::optional<QString> path = pathWithId("/sessions/"_L1, sessionId);
    if (!path)
        co_return false;
    co_return co_await sendJSON(*path, "DELETE", std::nullopt, 20s);
}

QCoro::Task<bool> renameImageSession(QString sessionId, QString title)
{
    const std::optional<QString> path = pathWithId("/sessions/"_L1, sessionId);
    if (!path)
        co_return false;
    // The title is set as a JSON value, not pasted into text, so quotes in it are escaped on
    // writing. An empty title is sent too.
    json::Value body = json::Value::object();
    body["title"] = title.toStdString();
    co_return co_await sendJSON(*path, "PATCH", std::move(body), 20s);
}

QCoro::Task<std::optional<QByteArray>> downloadGeneratedImage(QString imageId)
{
    const std::optional<QString> path = pathWithId("/"_L1, imageId, "/file"_L1);
    if (!path)
        co_return std::nullopt;
    // With the check skipped, a 401 here gives nothing and records no revocation, unlike in
    // getGeneratedImages.
    co_return co_await detail::authorisedGet(*path, 60s, detail::RevocationCheck::skipped);
}

} // namespace wyvra::BackendClient
