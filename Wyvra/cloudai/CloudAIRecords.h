#pragma once

#include "platform/json/Field.h"

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <tuple>

// The plain records of cloud AI answers. Each is filled and read by the operation named beside it.
namespace wyvra::CloudAIService {

// A one-shot answer and the suggestions made of it (completeOnce).
struct CloudAIResult {
    QString text;
    QStringList suggestions;
};

// An attachment to ask about: its server ids, and the photo or the document's text (attachment ask).
struct AskAttachment {
    QList<int> serverIDs;
    std::optional<QByteArray> imageJPEG;
    std::optional<QString> documentText;
    QString name;
};

// A cloud image; no image when the returned bytes are not a picture we can read.
struct ImageResult {
    std::optional<QImage> image;
    std::optional<QString> enhancedPrompt; // as the backend rewrote the prompt; trimmed, never empty
};

// The outcome of a key test.
struct ValidationResult {
    bool valid = false;
    int latencyMs = 0;
    std::optional<QString> error;
};

struct WebReadResult {
    QString title;
    QString url;
    QString context;
    QStringList sources;
    bool truncated = false;

    static constexpr auto jsonFields = std::tuple{
        json::field("title", &WebReadResult::title),
        json::field("url", &WebReadResult::url),
        json::field("context", &WebReadResult::context),
        json::field("sources", &WebReadResult::sources),
        json::field("truncated", &WebReadResult::truncated)};
};

struct NearbyPlace {
    QString name;
    QString category;
    double lat = 0;
    double lng = 0;
    int distanceM = 0;

    static constexpr auto jsonFields = std::tuple{
        json::field("name", &NearbyPlace::name),
        json::field("category", &NearbyPlace::category),
        json::field("lat", &NearbyPlace::lat),
        json::field("lng", &NearbyPlace::lng),
        json::field("distanceM", &NearbyPlace::distanceM)};
};

struct NearbyResult {
    QList<NearbyPlace> places;
    double lat = 0;
    double lng = 0;
};

// The backend's answers behind nearby places and the information tools.
struct NearbyResponse {
    QString query;
    double lat = 0;
    double lng = 0;
    QList<NearbyPlace> places;

    static constexpr auto jsonFields = std::tuple{
        json::field("query", &NearbyResponse::query),
        json::field("lat", &NearbyResponse::lat),
        json::field("lng", &NearbyResponse::lng),
        json::field("places", &NearbyResponse::places)};
};

struct InfoTextResponse {
    QString text;

    static constexpr auto jsonFields = std::tuple{json::field("text", &InfoTextResponse::text)};
};

} // namespace wyvra::CloudAIService
