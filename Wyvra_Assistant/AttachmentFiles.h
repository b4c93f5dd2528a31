#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QStringList>

#include <optional>

// The files the user may ask Wyvra about: photos, re-encoded as JPEG, and a few document kinds sent
// as they are. Safe on any thread.
namespace wyvra::assistant::AttachmentFiles {

inline constexpr int longestPhotoSide = 1536;
inline constexpr qsizetype largestPhotoBytes = 1'500'000;
inline constexpr int jpegQualities[] = {80, 60, 45};
inline constexpr int thumbnailSide = 64;
inline constexpr qint64 largestDocumentBytes = 10'485'760;
inline constexpr auto photoMIMEType = "image/jpeg";

// Whether the file's name makes it a photo (any image type the desktop knows by the extension).
bool isPhoto(const QString& path);
// The document kind's MIME type by the lower-cased extension; nothing for other kinds.
std::optional<QString> documentMIMEType(const QString& path);
// The photo at most 1536 on its longer side, turned upright, as JPEG: quality 80, else 60 when
// that is over 1,500,000 bytes, else 45 whatever its size. Nothing when it cannot be read or written.
std::optional<QByteArray> downscaledJPEG(const QString& path);
// The image as JPEG at the first quality whose result is at most `largest` bytes; the last
// quality's result whatever its size. Nothing when the encoder fails.
std::optional<QByteArray> encodeJPEG(const QImage& image, qsizetype largest = largestPhotoBytes);
// At most 64 pixels on the longer side, shown at half its pixel size; null when unreadable.
QImage thumbnail(const QByteArray& jpeg);
// The file dialog's filter: photos and the document kinds.
QStringList allowedNameFilters();

} // namespace wyvra::assistant::AttachmentFiles
