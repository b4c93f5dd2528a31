// The studio folder's files: full images, thumbnails, reference images; the decoded-image cache.

#include "Wyvra/imagestudio/ImageStudioStore.h"

#include "Wyvra/appgroup/ContainerFile.h"
#include "Wyvra/appgroup/WyvraDataService.h"
#include "platform/tasks/LongWorkPool.h"

#include <QBuffer>
#include <QCoro/QCoroFuture>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>
#include <QSaveFile>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <cmath>

using namespace Qt::StringLiterals;

namespace wyvra {

namespace {

// Keeps the studio's pictures as files in one folder per user scope and holds decoded ones in
// memory. A write encodes or takes bytes, saves them whole under a new uuid stem, then derives a
// thumbnail from the same bytes. Reads, loads and removals are coroutines that settle the folder
// first and hand the blocking file work to the long-work pool. The decoded-image cache is shared
// by callers and pool threads, so its methods lock one mutex; it drops the least recently used
// entries when a count or cost limit is passed.
bool saveWhole(const QString& path, const QByteArray& bytes)
{
    QSaveFile file(path);
    if (!ContainerFile::openOwnerOnly(file))
        return false;
    // A short write counts as a failure; cancelling leaves whatever stood at the path before
    // untouched.
    if (file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        return false;
    }
    // QSaveFile writes to a temporary file and renames it here, so a reader meets the old content
    // or the new, not half of it.
    return file.commit();
}

std::optional<QByteArray> encoded(const QImage& image, const char* format, int quality)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    // A negative quality keeps the writer's default, which is how the PNG call uses it.
    if (quality >= 0)
        writer.setQuality(quality);
    if (!writer.write(image))
        return std::nullopt;
    return bytes;
}

// The stored thumbnail's name, or the full image's when none could be stored.
QString storeThumbnail(const QByteArray& bytes, const QString& folder, const QString& stem, const QString& imageName)
{
    // The longest side is held to 400 pixels. A failure here doesn't fail the write: the caller
    // gets the full image's name, so thumbPath and imagePath can be equal.
    const std::optional<QByteArray> thumbnail = ImageStudioStore::makeThumbnail(bytes, 400);
    const QString name = stem + u"_thumb.jpg"_s;
    if (thumbnail && saveWhole(QDir(folder).filePath(name), *thumbnail))
        return name;
    return imageName;
}

QString newStem()
{
    return ImageStudioRecords::uuidText(QUuid::createUuid());
}

} // namespace

// The folder name carries the user scope, so another scope gets another folder. mkpath accepts a
// folder that already exists and makes it anew after removeLocalData has taken it away.
std::optional<QString> ImageStudioStore::folderPath()
{
    const std::optional<QString> container = WyvraDataService::containerPath();
    if (!container)
        return std::nullopt;
    const QString folder = QDir(*container).filePath(u"wyvra_generated_images_%1"_s.arg(WyvraDataService::userScope()));
    QDir().mkpath(folder);
    return folder;
}

namespace {

// The file of `name` in `folder`, when it is there. Touches nothing shared, so workers may ask.
std::optional<QString> fileIn(const std::optional<QString>& folder, const QString& name)
{
    if (!folder || !ImageStudioRecords::isBareFileName(name))
        return std::nullopt;
    const QString path = QDir(*folder).filePath(name);
    if (!QFileInfo(path).isFile())
        return std::nullopt;
    return path;
}

} // namespace

// The name is checked first because folderPath creates the folder as a side effect; a refused name
// leaves the disk alone.
std::optional<QString> ImageStudioStore::folderFor(const QString& name)
{
    return ImageStudioRecords::isBareFileName(name) ? folderPath() : std::nullopt;
}

std::optional<QString> ImageStudioStore::existingFilePath(const QString& name)
{
    return fileIn(folderFor(name), name);
}

// Takes the folder from the caller so that it can run on a worker. The full image must be stored
// for a result; the thumbnail may fail.
std::optional<ImageStudioStore::WrittenImage> ImageStudioStore::writeImage(const QImage& image, const QString& folder)
{
    if (image.isNull())
        return std::nullopt;
    const QString stem = newStem();
    // The pixel format decides, not whether any pixel is transparent.
    const bool alpha = image.hasAlphaChannel() && image.format() != QImage::Format_Alpha8;
    // A fully opaque ARGB32 image therefore still becomes a PNG, while an RGB32 one becomes a JPEG
    // at quality 95.
    const std::optional<QByteArray> bytes = alpha ? encoded(image, "png", -1) : encoded(image, "jpeg", 95);
    if (!bytes)
        return std::nullopt;
    const QString imageName = stem + (alpha ? u".png"_s : u".jpg"_s);
    if (!saveWhole(QDir(folder).filePath(imageName), *bytes))
        return std::nullopt;
    return WrittenImage{imageName, storeThumbnail(*bytes, folder, stem, imageName), image.width(), image.height(), stem};
}

std::optional<ImageStudioStore::WrittenImage> ImageStudioStore::writeDownloadedImage(const QByteArray& bytes,
                                                                                    const QString& mimeType)
{
    const std::optional<QString> folder = folderPath();
    if (!folder)
        return std::nullopt;
    const QString stem = newStem();
    // The bytes are stored as received, not encoded again. An exact image/png gives .png and every
    // other type gives .jpg.
    const QString imageName = stem + (mimeType == u"image/png"_s ? u".png"_s : u".jpg"_s);
    if (!saveWhole(QDir(*folder).filePath(imageName), bytes))
        return std::nullopt;
    // This decode serves only to measure the picture, with its orientation applied, so a photo
    // turned by 90 degrees reports its upright sides.
    QBuffer buffer;
    buffer.setData(bytes);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    const QImage decoded = reader.read();
    // A body that can't be decoded is still kept, with both sides 0.
    const qint64 width = decoded.isNull() ? 0 : decoded.width();
    const qint64 height = decoded.isNull() ? 0 : decoded.height();
    return WrittenImage{imageName, storeThumbnail(bytes, *folder, stem, imageName), width, height, stem};
}

QStringList ImageStudioStore::writeReferenceImages(const QList<QByteArray>& images, const QString& stem,
                                                   const QString& folder)
{
    QStringList names;
    // The number is the position in the input, so a failed write leaves a gap: with three images
    // and the second failing, the names end in _ref0 and _ref2.
    for (qsizetype i = 0; i < images.size(); ++i) {
        const QString name = stem + u"_ref"_s + QString::number(i) + u".jpg"_s;
        if (saveWhole(QDir(folder).filePath(name), images[i]))
            names.append(name);
    }
    return names;
}

std::optional<QByteArray> ImageStudioStore::makeThumbnail(const QByteArray& bytes, int maxPixelSize)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    // Asks for the size without decoding the pixels; a format that can't tell it gets no
    // thumbnail.
    QSize size = reader.size();
    if (!size.isValid() || size.isEmpty() || maxPixelSize < 1)
        return std::nullopt;
    const qint64 longest = std::max(size.width(), size.height());
    // Smaller pictures are not enlarged. 4000x3000 at a limit of 400 gives a scale of 0.1 and
    // 400x300; 8000x5 gives 400 by 0.25, which rounds to 0 and is raised to 1.
    if (longest > maxPixelSize) {
        // Scaling happens before the orientation is applied, so the raw sides are scaled.
        const double scale = double(maxPixelSize) / double(longest);
        size = QSize(std::max(1, int(std::lround(size.width() * scale))), std::max(1, int(std::lround(size.height() * scale))));
        reader.setScaledSize(size);
    }
    QImage thumbnail = reader.read();
    if (thumbnail.isNull())
        return std::nullopt;
    if (thumbnail.hasAlphaChannel()) {
        // JPEG has no alpha: lay the picture on white rather than black.
        QImage flat(thumbnail.size(), QImage::Format_RGB32);
        flat.fill(Qt::white);
        QPainter painter(&flat);
        painter.drawImage(0, 0, thumbnail);
        painter.end();
        thumbnail = flat;
    }
    return encoded(thumbnail, "jpeg", 80);
}

QCoro::Task<std::optional<QByteArray>> ImageStudioStore::readImageData(QString name)
{
    // The folder is found here: the user's scope is read from the app group, which is not for workers.
    std::optional<QString> folder = folderFor(name);
    // The job holds copies and no pointer to the store, so it can finish even if the store has
    // gone.
    auto job = [name, folder = std::move(folder)]() -> std::optional<QByteArray> {
        const std::optional<QString> path = fileIn(folder, name);
        if (!path)
            return std::nullopt;
        QFile file(*path);
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        QByteArray bytes = file.readAll();
        // A read that broke off midway is reported as no data rather than as a truncated picture.
        if (file.error() != QFileDevice::NoError)
            return std::nullopt;
        return bytes;
    };
    QFuture<std::optional<QByteArray>> reading = QtConcurrent::run(&platform::longWorkPool(), std::move(job));
    co_return co_await reading;
}

QCoro::Task<void> ImageStudioStore::removeFiles(QSet<QString> names, std::optional<QString> folder)
{
    if (names.isEmpty())
        co_return;
    // A caller that has waited since writing passes its own folder, because the scope, and with it
    // folderPath, may have changed by then.
    if (!folder)
        folder = folderPath();
    if (!folder)
        co_return;
    const QString path = *folder;
    auto job = [names, path] {
        const QDir dir(path);
        for (const QString& name : names) {
            // Names that aren't bare are skipped, and a file already gone is no error, since the
            // result of the removal is ignored.
            if (ImageStudioRecords::isBareFileName(name))
                QFile::remove(dir.filePath(name));
        }
    };
    QFuture<void> removing = QtConcurrent::run(&platform::longWorkPool(), std::move(job));
    co_await removing;
}

QCoro::Task<std::optional<QImage>> ImageStudioStore::loadImage(QString name)
{
    if (std::optional<QImage> cached = imageCache().image(name))
        co_return cached;
    std::optional<QString> folder = folderFor(name);
    auto job = [name, folder = std::move(folder)]() -> std::optional<QImage> {
        const std::optional<QString> path = fileIn(folder, name);
        if (!path)
            return std::nullopt;
        QFile file(*path);
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        // The cost is the size of the file on disk, not of the decoded pixels, which usually take
        // far more memory.
        const qint64 cost = file.size();
        QImageReader reader(&file);
        reader.setAutoTransform(true);
        const QImage image = reader.read();
        if (image.isNull())
            return std::nullopt;
        // Runs on the pool thread. Two loads of one name at the same time both decode, and the
        // later insert replaces the earlier.
        imageCache().insert(name, image, cost);
        return image;
    };
    QFuture<std::optional<QImage>> loading = QtConcurrent::run(&platform::longWorkPool(), std::move(job));
    co_return co_await loading;
}

StudioImageCache& ImageStudioStore::imageCache()
{
    static StudioImageCache cache;
    return cache;
}

void ImageStudioStore::removeLocalData()
{
    // Both paths are settled before the job is queued, so it works on the scope in force at the
    // call. The call returns without waiting for the removal.
    const std::optional<QString> folder = folderPath();
    const std::optional<QString> index = indexPath();
    platform::longWorkPool().start([folder, index] {
        if (folder)
            QDir(*folder).removeRecursively();
        if (index) {
            QFile::remove(*index);
            for (const QString& copy : corruptCopies(*index))
                QFile::remove(copy);
            QFile::remove(journalPath(*index));
        }
    });
}

// --- The cache

std::optional<QImage> StudioImageCache::image(const QString& name)
{
    std::lock_guard lock(m_mutex);
    const auto found = m_entries.find(name);
    if (found == m_entries.end())
        return std::nullopt;
    // Splicing moves the entry to the front as most recently used and keeps list iterators valid,
    // so the one held in m_entries still points to it.
    m_order.splice(m_order.begin(), m_order, *found);
    return (*found)->second.first;
}

void StudioImageCache::insert(const QString& name, const QImage& image, qint64 cost)
{
    std::lock_guard lock(m_mutex);
    // The old entry goes first so that its cost isn't counted twice; it goes even when the new
    // image proves too large to keep.
    if (const auto found = m_entries.find(name); found != m_entries.end()) {
        m_cost -= (*found)->second.second;
        m_order.erase(*found);
        m_entries.erase(found);
    }
    if (cost > maxCost)
        return; // would push everything else out and still not fit
    m_order.emplace_front(name, std::make_pair(image, cost));
    m_entries.insert(name, m_order.begin());
    m_cost += cost;
    // Evicts from the least recently used end. With a limit of 100 and entries costing 60 (oldest)
    // and 30, adding 50 makes 140; dropping the oldest leaves 80.
    while (m_order.size() > size_t(maxEntries) || m_cost > maxCost) {
        m_cost -= m_order.back().second.second;
        // The key is read from the list's last node, so the map entry has to go before the node
        // does.
        m_entries.remove(m_order.back().first);
        m_order.pop_back();
    }
}

qsizetype StudioImageCache::count() const
{
    std::lock_guard lock(m_mutex);
    return m_entries.size();
}

qint64 StudioImageCache::totalCost() const
{
    std::lock_guard lock(m_mutex);
    return m_cost;
}

// Unlike image(), this doesn't count as a use and leaves the order as it is.
bool StudioImageCache::contains(const QString& name) const
{
    std::lock_guard lock(m_mutex);
    return m_entries.contains(name);
}

void StudioImageCache::clear()
{
    std::lock_guard lock(m_mutex);
    m_entries.clear();
    m_order.clear();
    m_cost = 0;
}

} // namespace wyvra
