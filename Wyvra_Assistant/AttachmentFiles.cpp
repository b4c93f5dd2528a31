/*
 * Tells photos from documents by file name, turns photos into JPEG bytes of limited side and makes
 * previews from such bytes. A photo passes from readScaled, which shrinks it while decoding, to
 * encodeJPEG, which steps through the qualities. The table of document kinds feeds both the MIME
 * lookup and the dialog filters, so a new kind needs one row.
 */
#include "Wyvra_Assistant/AttachmentFiles.h"

#include <QBuffer>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>
#include <QMimeDatabase>

using namespace Qt::StringLiterals;

namespace wyvra::assistant::AttachmentFiles {

namespace {

struct DocumentKind {
    const char* extension;
    const char* mime;
};

constexpr DocumentKind documentKinds[] = {
    {"pdf", "application/pdf"},
    {"txt", "text/plain"},
    {"text", "text/plain"},
    {"md", "text/markdown"},
    {"markdown", "text/markdown"},
    {"csv", "text/csv"},
    {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
};

// The image no larger than `side` on its longer side, never enlarged, turned upright.
QImage readScaled(QImageReader& reader, int side)
{
    reader.setAutoTransform(true);
    // A size the format cannot tell is invalid, and the image is then read unscaled. Otherwise,
    // with a side of 1000, 4000 x 3000 becomes 1000 x 750; the square box gives the same scale
    // whether or not the image is turned afterwards.
    const QSize size = reader.size();
    if (size.isValid() && std::max(size.width(), size.height()) > side)
        reader.setScaledSize(size.scaled(side, side, Qt::KeepAspectRatio));
    return reader.read();
}

} // namespace

bool isPhoto(const QString& path)
{
    const QString suffix = QFileInfo(path).suffix();
    if (suffix.isEmpty())
        return false;
    // Matches the name only, so the file need not exist or be readable; its content is not
    // examined.
    const QMimeType type = QMimeDatabase().mimeTypeForFile(path, QMimeDatabase::MatchExtension);
    return type.isValid() && type.name().startsWith(u"image/"_s);
}

std::optional<QString> documentMIMEType(const QString& path)
{
    const QString extension = QFileInfo(path).suffix().toLower();
    for (const DocumentKind& kind : documentKinds)
        if (extension == QLatin1StringView(kind.extension))
            return QString::fromLatin1(kind.mime);
    return std::nullopt;
}

std::optional<QByteArray> encodeJPEG(const QImage& image, qsizetype largest)
{
    for (int quality : jpegQualities) {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, "jpeg");
        writer.setQuality(quality);
        if (!writer.write(image))
            return std::nullopt;
        // Too large a result moves on to the next quality, but the last one is returned whatever
        // its size, so `largest` is a goal, not a guarantee.
        if (bytes.size() > largest && quality != jpegQualities[std::size(jpegQualities) - 1])
            continue;
        return bytes;
    }
    return std::nullopt;
}

std::optional<QByteArray> downscaledJPEG(const QString& path)
{
    QImageReader reader(path);
    const QImage image = readScaled(reader, longestPhotoSide);
    if (image.isNull())
        return std::nullopt;
    return encodeJPEG(image);
}

QImage thumbnail(const QByteArray& jpeg)
{
    QBuffer buffer;
    buffer.setData(jpeg);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    QImage image = readScaled(reader, thumbnailSide);
    if (!image.isNull())
        image.setDevicePixelRatio(2.0);
    return image;
}

QStringList allowedNameFilters()
{
    QStringList photos;
    for (const QByteArray& format : QImageReader::supportedImageFormats())
        photos << u"*."_s + QString::fromLatin1(format);
    QStringList documents;
    for (const DocumentKind& kind : documentKinds)
        documents << u"*."_s + QString::fromLatin1(kind.extension);
    return {u"Photos and files (%1 %2)"_s.arg(photos.join(u' '), documents.join(u' ')),
            u"Photos (%1)"_s.arg(photos.join(u' ')), u"Files (%1)"_s.arg(documents.join(u' '))};
}

} // namespace wyvra::assistant::AttachmentFiles
