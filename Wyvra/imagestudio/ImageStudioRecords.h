#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <optional>

// The image studio's records: sessions, the images in them, the body of the index file and its
// journal, and their JSON form. Plain values, compared member by member.
namespace wyvra {

struct ImageSession {
    QUuid id;
    QString title;        // empty: no title yet
    QDateTime createdAt;  // UTC
    QDateTime updatedAt;  // last activity; the session order uses it

    friend bool operator==(const ImageSession&, const ImageSession&) = default;
};

struct GeneratedImage {
    enum class Source { cloud, onDevice };

    QUuid id;
    QUuid sessionId;
    QString prompt;
    std::optional<QString> enhancedPrompt;
    QString imagePath; // bare file name in the studio folder
    QString thumbPath; // bare file name; equal to imagePath when there is no thumbnail
    Source source = Source::cloud;
    qint64 width = 0;
    qint64 height = 0;
    QDateTime createdAt;
    std::optional<QDateTime> uploadedAt;
    std::optional<QStringList> referencePaths;

    friend bool operator==(const GeneratedImage&, const GeneratedImage&) = default;

    // "cloud" / "onDevice", as the index stores them.
    static QString sourceText(Source source);
    static std::optional<Source> sourceFromText(const QString& text);
};

// A local deletion the device remembers, so that neither the server's copy, nor a journal, nor a
// later restore brings the image or the session back; `sent` once the server took the DELETE.
struct StudioTombstone {
    enum class Kind { image, session };
    QUuid id;
    Kind kind = Kind::image;
    bool sent = false;

    friend bool operator==(const StudioTombstone&, const StudioTombstone&) = default;
};

struct ImageStudioIndex {
    QList<ImageSession> sessions;
    QList<GeneratedImage> images;
    QList<StudioTombstone> tombstones; // "tombstones", written only when there are any

    friend bool operator==(const ImageStudioIndex&, const ImageStudioIndex&) = default;
};

namespace ImageStudioRecords {

// Compact JSON: the keys in their writing order, absent optionals left out, UUIDs upper-case,
// dates as whole seconds with "Z".
QByteArray encode(const ImageStudioIndex& index);
// All or nothing: a missing required key, a wrong type, a malformed UUID or date or an unknown
// source gives nothing. Unknown keys are ignored; a null optional reads as absent.
std::optional<ImageStudioIndex> decode(const QByteArray& bytes);
// Bytes with this much room left after them are decoded without being copied first.
inline constexpr qsizetype parsingPadding = 64;

// 2025-03-01T09:30:05Z; the fraction cut off.
QString dateText(const QDateTime& date);
std::optional<QDateTime> dateFromText(const QString& text);
// 36 characters with hyphens, upper-case.
QString uuidText(const QUuid& id);
// Either case; nothing for anything else (no braces).
std::optional<QUuid> uuidFromText(const QString& text);

// Stable sorts: sessions by updatedAt, newest first; images by createdAt, oldest first.
void sortSessions(QList<ImageSession>& sessions);
void sortImages(QList<GeneratedImage>& images);
// The first image of each id, in order.
QList<GeneratedImage> deduplicated(const QList<GeneratedImage>& images);

// A name read from the shared index may be joined to the studio folder only when it is a bare file
// name: not empty, no separator, not "." or "..".
bool isBareFileName(const QString& name);

} // namespace ImageStudioRecords

} // namespace wyvra
