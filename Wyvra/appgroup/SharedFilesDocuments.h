#pragma once

#include "platform/json/Field.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QUuid>

#include <functional>
#include <optional>
#include <tuple>

// Summaries of the user's documents in wyvra_docs_sync_<scope>.json, mirrored from the document
// database for the voice features and the keyboard extension.
namespace wyvra::WyvraDataService {

inline constexpr auto docsSyncFilePrefix = "wyvra_docs_sync_";

struct DocumentSummary {
    QUuid id;        // the document's id in the document database
    QString title;
    QString content; // the whole plain text
    QString type;    // as the database stores it: note, essay, summary, code, custom, notebook, sketch
    QDateTime updatedAt;

    friend bool operator==(const DocumentSummary&, const DocumentSummary&) = default;

    static constexpr auto jsonFields = std::tuple{
        json::field("id", &DocumentSummary::id),
        json::field("title", &DocumentSummary::title),
        json::field("content", &DocumentSummary::content),
        json::field("type", &DocumentSummary::type),
        json::field("updatedAt", &DocumentSummary::updatedAt)};
};

// "wyvra_docs_sync_" + the user scope of the moment + ".json".
QString docsSyncFileName();
std::optional<QString> docsSyncFileURL();
// Every summary that decodes; empty when the file is missing or unreadable.
QList<DocumentSummary> loadDocumentSummaries();
// The document database's write: the whole list, most recently updated first, replacing whatever
// the file holds (the database is the whole truth). False when nothing was written.
bool saveDocumentSummaries(const QList<DocumentSummary>& summaries);
// The same into the named file, for a write queued earlier that must land in the scope of its time.
bool saveDocumentSummaries(const QString& fileName, const QList<DocumentSummary>& summaries);
// The same with each summary already encoded (`encodedAt` gives the JSON object of summary i of
// `count`), for a writer that keeps each summary's encoding between writes. The array is written
// into the file piece by piece, never put together in memory.
bool saveEncodedDocumentSummaries(const QString& fileName, qsizetype count,
                                  const std::function<const QByteArray&(qsizetype)>& encodedAt);

} // namespace wyvra::WyvraDataService
