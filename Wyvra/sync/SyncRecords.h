#pragma once

#include "platform/json/Field.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>
#include <tuple>

// The backend's answers to the library sync's reads, as the sync reads them: whole or not at all
// (one bad element fails its envelope). Dates stay text; syncDate reads them.
namespace wyvra::LibrarySync {

struct RemoteDocument {
    std::optional<QString> clientUuid;
    QString title;
    QString body;
    QString format; // "rich" (the HTML subset) or "plain"
    std::optional<QString> type;
    QString createdAt;
    QString updatedAt;
    std::optional<qint64> inkRev;
    std::optional<QString> inkUpdatedAt;
    std::optional<double> canvasHeight;
    std::optional<QString> ink;

    friend bool operator==(const RemoteDocument&, const RemoteDocument&) = default;
    static constexpr auto jsonFields = std::tuple{
        json::field("clientUuid", &RemoteDocument::clientUuid),
        json::field("title", &RemoteDocument::title),
        json::field("body", &RemoteDocument::body),
        json::field("format", &RemoteDocument::format),
        json::field("type", &RemoteDocument::type),
        json::field("createdAt", &RemoteDocument::createdAt),
        json::field("updatedAt", &RemoteDocument::updatedAt),
        json::field("inkRev", &RemoteDocument::inkRev),
        json::field("inkUpdatedAt", &RemoteDocument::inkUpdatedAt),
        json::field("canvasHeight", &RemoteDocument::canvasHeight),
        json::field("ink", &RemoteDocument::ink)};
};

struct RemoteSticker {
    std::optional<QString> clientUuid;
    std::optional<QString> prompt;
    std::optional<QString> mimeType;
    std::optional<QString> imageUrl;
    std::optional<QString> imageBase64;
    QString createdAt;

    friend bool operator==(const RemoteSticker&, const RemoteSticker&) = default;
    static constexpr auto jsonFields = std::tuple{
        json::field("clientUuid", &RemoteSticker::clientUuid),
        json::field("prompt", &RemoteSticker::prompt),
        json::field("mimeType", &RemoteSticker::mimeType),
        json::field("imageUrl", &RemoteSticker::imageUrl),
        json::field("imageBase64", &RemoteSticker::imageBase64),
        json::field("createdAt", &RemoteSticker::createdAt)};
};

// GET /documents/by-uuid/<UUID>
struct DocumentEnvelope {
    RemoteDocument document;
    static constexpr auto jsonFields = std::tuple{json::field("document", &DocumentEnvelope::document)};
};

// GET /documents
struct DocumentsEnvelope {
    QList<RemoteDocument> documents;
    static constexpr auto jsonFields = std::tuple{json::field("documents", &DocumentsEnvelope::documents)};
};

// The list of GET /documents, read as json::decode<DocumentsEnvelope> reads it (the same records
// from the same bytes, and nothing where it fails), but with simdjson: the list runs to megabytes
// and every pass reads it whole.
std::optional<QList<RemoteDocument>> decodeDocumentList(const QByteArray& body);

// GET /stickers?withImages=1
struct StickersEnvelope {
    QList<RemoteSticker> stickers;
    static constexpr auto jsonFields = std::tuple{json::field("stickers", &StickersEnvelope::stickers)};
};

// An internet date-time ("2024-05-01T10:20:30Z", "…30.123Z", "…30+05:30"); nothing for any other
// text, a date alone included.
std::optional<QDateTime> syncDate(const QString& text);
std::optional<QDateTime> syncDate(const std::optional<QString>& text);
// The same date as milliseconds since 1970 (UTC), without making a date of it.
std::optional<qint64> syncMilliseconds(const QString& text);
// Milliseconds since 1970 as the server writes its dates ("2024-05-01T10:20:30.123Z").
QString syncDateText(qint64 milliseconds);

} // namespace wyvra::LibrarySync
