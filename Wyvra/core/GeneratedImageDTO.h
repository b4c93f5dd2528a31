#pragma once

#include "platform/json/Field.h"

#include <QList>
#include <QString>

#include <optional>
#include <tuple>

namespace wyvra::BackendClient {

// One generated image as the backend keeps a copy of it.
struct GeneratedImageDTO {
    QString id;                            // the backend's id; names the image's file
    QString clientUuid;                    // the id the application gave the image
    QString sessionId;                     // the image-studio session holding it
    std::optional<QString> sessionTitle;
    std::optional<QString> prompt;
    std::optional<QString> enhancedPrompt; // the refined prompt, when one was used
    std::optional<QString> aspectRatio;
    QString source;                        // "on_device" or "cloud"
    QString mimeType;                      // "image/png" or "image/jpeg"
    std::optional<int> width;
    std::optional<int> height;
    std::optional<qint64> byteSize;        // set by the backend
    std::optional<qint64> clientCreatedAt; // milliseconds since 1970, as the client sent it
    QString createdAt;                     // the backend's texts, kept as they came
    QString updatedAt;

    static constexpr auto jsonFields = std::tuple{
        json::field("id", &GeneratedImageDTO::id),
        json::field("clientUuid", &GeneratedImageDTO::clientUuid),
        json::field("sessionId", &GeneratedImageDTO::sessionId),
        json::field("sessionTitle", &GeneratedImageDTO::sessionTitle),
        json::field("prompt", &GeneratedImageDTO::prompt),
        json::field("enhancedPrompt", &GeneratedImageDTO::enhancedPrompt),
        json::field("aspectRatio", &GeneratedImageDTO::aspectRatio),
        json::field("source", &GeneratedImageDTO::source),
        json::field("mimeType", &GeneratedImageDTO::mimeType),
        json::field("width", &GeneratedImageDTO::width),
        json::field("height", &GeneratedImageDTO::height),
        json::field("byteSize", &GeneratedImageDTO::byteSize),
        json::field("clientCreatedAt", &GeneratedImageDTO::clientCreatedAt),
        json::field("createdAt", &GeneratedImageDTO::createdAt),
        json::field("updatedAt", &GeneratedImageDTO::updatedAt)};

    friend bool operator==(const GeneratedImageDTO&, const GeneratedImageDTO&) = default;
};

// The body of the list call: every image, without paging.
struct GeneratedImagesResponse {
    QList<GeneratedImageDTO> images;

    static constexpr auto jsonFields = std::tuple{json::field("images", &GeneratedImagesResponse::images)};
};

} // namespace wyvra::BackendClient
