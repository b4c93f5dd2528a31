/*
 * Sets up the state that studio store tests start from and gives them short ways to plant and
 * inspect what the store keeps on disk. A test can write index or journal bytes first, let the
 * store load them, and then decode the same files again to compare them with the published lists.
 * The builders make records from small integers, so equal numbers give equal ids in memory and on
 * disk.
 */
#pragma once

#include "Wyvra/appgroup/WyvraDataService.h"
#include "Wyvra/imagestudio/ImageStudioStore.h"
#include "tests/support/AppGroupFixture.h"
#include "tests/support/Await.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTimeZone>

#include <memory>

namespace wyvra::testing {

// A signed-in user (id 42) with a fresh studio store of its own over a private app group.
class StudioFixture : public AppGroupFixture {
protected:
    // The image cache is static and outlives a single store, so it is emptied before and after
    // each test; otherwise a picture cached by one test could answer a load in the next.
    StudioFixture()
    {
        WyvraDataService::setCurrentUserId(QStringLiteral("42"));
        ImageStudioStore::imageCache().clear();
    }
    ~StudioFixture() override { ImageStudioStore::imageCache().clear(); }

    QString indexFile() const { return QDir(containerPath()).filePath(QStringLiteral("wyvra_image_sessions_u42.json")); }
    QString journalFile() const { return indexFile() + QStringLiteral(".pending"); }
    QString folder() const { return QDir(containerPath()).filePath(QStringLiteral("wyvra_generated_images_u42")); }
    QString inFolder(const QString& name) const { return QDir(folder()).filePath(name); }

    static void write(const QString& path, const QByteArray& bytes)
    {
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }
    static QByteArray read(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    std::optional<ImageStudioIndex> storedIndex() const { return ImageStudioRecords::decode(read(indexFile())); }
    std::optional<ImageStudioIndex> storedJournal() const { return ImageStudioRecords::decode(read(journalFile())); }

    static QDateTime at(qint64 seconds) { return QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC); }
    // The number is padded to twelve decimal digits, so id(7) ends in 000000000007 and a failed
    // comparison can be read back to its number.
    static QUuid id(int n) { return QUuid(QStringLiteral("00000000-0000-0000-0000-%1").arg(n, 12, 10, QLatin1Char('0'))); }

    static ImageSession session(int n, qint64 updated = 1000, const QString& title = QStringLiteral("Session"))
    {
        return ImageSession{id(n), title, at(updated), at(updated)};
    }
    // Only the record is built: no picture is written under imagePath, and the thumbnail shares
    // that path.
    static GeneratedImage image(int n, int sessionN, qint64 created = 1000, const QString& file = {})
    {
        GeneratedImage image;
        image.id = id(n);
        image.sessionId = id(sessionN);
        image.prompt = QStringLiteral("prompt %1").arg(n);
        image.imagePath = file.isEmpty() ? QStringLiteral("img%1.jpg").arg(n) : file;
        image.thumbPath = image.imagePath;
        image.width = 8;
        image.height = 8;
        image.createdAt = at(created);
        return image;
    }
    static QImage opaque(int width = 64, int height = 48)
    {
        QImage picture(width, height, QImage::Format_RGB32);
        picture.fill(QColor(40, 120, 200));
        return picture;
    }

    ImageStudioStore store;
};

} // namespace wyvra::testing
