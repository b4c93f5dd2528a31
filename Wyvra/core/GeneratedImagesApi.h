#pragma once

#include "Wyvra/core/GeneratedImageDTO.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include <optional>

// The backend's copy of the user's generated images, for the image studio: list, upload, delete
// an image or a session, rename a session, fetch a file. Nothing here throws, repeats or shows
// anything: a failure is false or nothing and the caller decides.
//
// Ids go into the path as one percent-encoded segment each; an id that cannot be one ("", ".",
// "..") sends nothing and fails.
namespace wyvra::BackendClient {

inline constexpr auto generatedImagesPath = "/api/v1/generated-images";

// GET of a list of images at `path` (e.g. generatedImagesPath). Sent without "Authorization" when
// no token is stored; its answers pass the revocation check.
QCoro::Task<std::optional<GeneratedImagesResponse>> getGeneratedImages(QString path);
QCoro::Task<std::optional<QList<GeneratedImageDTO>>> listGeneratedImages();

// Empty texts among the optional ones are left out of the body like absent ones.
QCoro::Task<bool> uploadGeneratedImage(QString clientUuid, QString sessionId, std::optional<QString> sessionTitle,
                                       std::optional<QString> prompt, std::optional<QString> enhancedPrompt,
                                       std::optional<QString> aspectRatio, QString source, QString mimeType,
                                       std::optional<int> width, std::optional<int> height, qint64 clientCreatedAt,
                                       QByteArray imageData);
QCoro::Task<bool> deleteGeneratedImage(QString clientUuid);
QCoro::Task<bool> deleteImageSession(QString sessionId);
QCoro::Task<bool> renameImageSession(QString sessionId, QString title);

// The file's bytes as the backend sent them (possibly empty) for a 2xx answer, else nothing.
QCoro::Task<std::optional<QByteArray>> downloadGeneratedImage(QString imageId);

} // namespace wyvra::BackendClient
