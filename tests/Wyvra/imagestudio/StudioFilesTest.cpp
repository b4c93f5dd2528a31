/*
 * Checks how the image store puts pictures, thumbnails, reference images and its index on disk,
 * reads them back and removes them. Many tests call the store's static functions on the fixture's
 * folder and then look at the resulting files: name, format, size, mode or bytes. Callers pass
 * bare file names, which the store ties to its own folder, and one test tries names that lead out
 * of it. The image cache is tested both behind loadImage() and as an object of its own.
 */
#include "tests/Wyvra/imagestudio/StudioFixture.h"
#include "tests/support/FileModes.h"

#include <QBuffer>
#include <QImageReader>
#include <QImageWriter>

using namespace Qt::StringLiterals;

namespace wyvra {
namespace {

using testing::await;

// Gives the size as a viewer would show it. The picture is decoded because the reader's own size()
// leaves the orientation out. Bytes that can't be decoded give a null image of 0x0, so the
// comparison in the test fails.
QSize pictureSize(const QByteArray& bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    return reader.read().size();
}

QByteArray encodedPicture(QSize size, const char* format = "png")
{
    QImage picture(size, QImage::Format_RGB32);
    picture.fill(Qt::darkGreen);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter(&buffer, format).write(picture);
    return bytes;
}

class StudioFiles : public testing::StudioFixture {};

TEST_F(StudioFiles, ThePixelFormatChoosesTheFileFormat)
{
    struct Case {
        const char* name;
        QImage::Format format;
        const char* extension;
        const char* fileFormat;
    };
    // The presence of an alpha channel decides, not its content: the ARGB32 picture is filled with
    // solid red and still becomes a PNG.
    const Case cases[] = {
        {"opaque", QImage::Format_RGB32, ".jpg", "jpeg"},
        {"opaque 24-bit", QImage::Format_RGB888, ".jpg", "jpeg"},
        {"alpha, every pixel opaque", QImage::Format_ARGB32, ".png", "png"},
        {"premultiplied alpha", QImage::Format_ARGB32_Premultiplied, ".png", "png"},
    };
    const QString dir = *ImageStudioStore::folderPath();
    for (const Case& c : cases) {
        QImage picture(300, 200, c.format);
        picture.fill(Qt::red);
        const auto written = ImageStudioStore::writeImage(picture, dir);
        ASSERT_TRUE(written) << c.name;
        EXPECT_TRUE(written->imageName.endsWith(QLatin1StringView(c.extension))) << c.name;
        EXPECT_TRUE(written->imageName.startsWith(written->stem));
        // The thumbnail is a JPEG beside a PNG as well, so it carries no transparency. Both names
        // share one stem.
        EXPECT_EQ(written->thumbName, written->stem + u"_thumb.jpg"_s);
        EXPECT_EQ(written->width, 300);
        EXPECT_EQ(written->height, 200);
        EXPECT_EQ(QImageReader(inFolder(written->imageName)).format(), c.fileFormat) << c.name;
        EXPECT_EQ(QImageReader(inFolder(written->thumbName)).format(), "jpeg");
        EXPECT_EQ(QImageReader(inFolder(written->thumbName)).size(), QSize(300, 200)) << "never enlarged";
    }
}

TEST_F(StudioFiles, TheIndexAndTheImagesAreReadableByTheirOwnerOnly)
{
    // Under this umask a plainly created file would get 0644, so a mode of 0600 has to come from
    // the store itself.
    const testing::ScopedUmask usual(022);
    // Hides the fixture's store of the same name; this one is made after the umask is set.
    ImageStudioStore store;
    await(store.ensureLoaded());
    const ImageSession made = await(store.createSession());
    QImage picture(64, 48, QImage::Format_RGB32);
    picture.fill(Qt::red);
    const std::optional<GeneratedImage> added = await(store.addImage(picture, u"a red field"_s, std::nullopt, GeneratedImage::Source::cloud, made.id, {}));
    ASSERT_TRUE(added);
    ASSERT_TRUE(storedIndex());
    EXPECT_EQ(testing::fileMode(indexFile()), 0600);
    const QStringList files = QDir(folder()).entryList(QDir::Files);
    // With no files the loop below would check nothing and pass.
    ASSERT_FALSE(files.isEmpty());
    for (const QString& name : files)
        EXPECT_EQ(testing::fileMode(inFolder(name)), 0600) << name.toStdString();
}

TEST_F(StudioFiles, ThumbnailsKeepTheirProportionsWithinFourHundredPixels)
{
    struct Case {
        QSize picture;
        QSize thumbnail;
    };
    // The longer side comes down to 400 and the other follows: 1024 * 400 / 1536 = 266.7, rounded
    // to 267, and 100 * 400 / 2000 = 20. A picture that already fits keeps its size.
    for (const Case& c : {Case{{1024, 1536}, {267, 400}}, Case{{300, 200}, {300, 200}}, Case{{2000, 100}, {400, 20}},
                          Case{{400, 400}, {400, 400}}}) {
        const auto thumbnail = ImageStudioStore::makeThumbnail(encodedPicture(c.picture), 400);
        ASSERT_TRUE(thumbnail);
        EXPECT_EQ(pictureSize(*thumbnail), c.thumbnail) << c.picture.width() << "x" << c.picture.height();
    }
    EXPECT_FALSE(ImageStudioStore::makeThumbnail("not a picture", 400));
}

TEST_F(StudioFiles, ThumbnailsApplyTheOrientation)
{
    // A JPEG of 60x20 whose EXIF orientation (6) turns it upright as 20x60.
    QImage picture(60, 20, QImage::Format_RGB32);
    picture.fill(Qt::blue);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setTransformation(QImageIOHandler::TransformationRotate90);
    ASSERT_TRUE(writer.write(picture));
    // Upright, 20x60 is halved to fit 30 and gives 10x30. Without the turn the result would be
    // 30x10.
    const auto thumbnail = ImageStudioStore::makeThumbnail(bytes, 30);
    ASSERT_TRUE(thumbnail);
    EXPECT_EQ(pictureSize(*thumbnail), QSize(10, 30));
}

TEST_F(StudioFiles, DownloadedBytesKeepTheirBytesAndTakeTheirNameFromTheMimeType)
{
    const QByteArray png = encodedPicture({50, 40});
    // The MIME type is compared exactly: capitals or an added parameter lead to .jpg although the
    // bytes are a PNG. The content has no say in the name.
    for (const auto& [mime, extension] : {std::pair{u"image/png"_s, u".png"_s}, std::pair{u"IMAGE/PNG"_s, u".jpg"_s},
                                          std::pair{u"image/jpeg"_s, u".jpg"_s}, std::pair{u"image/png; q=1"_s, u".jpg"_s}}) {
        const auto written = ImageStudioStore::writeDownloadedImage(png, mime);
        ASSERT_TRUE(written);
        EXPECT_TRUE(written->imageName.endsWith(extension)) << qPrintable(mime);
        EXPECT_EQ(read(inFolder(written->imageName)), png);
        EXPECT_EQ(written->width, 50);
    }
    const auto garbage = ImageStudioStore::writeDownloadedImage("not a picture", u"image/jpeg"_s);
    // Bytes that can't be decoded are stored all the same, with a size of 0x0. There is no
    // thumbnail to make, so thumbName repeats imageName, and code that handles both must expect
    // the same file twice.
    ASSERT_TRUE(garbage);
    EXPECT_EQ(garbage->width, 0);
    EXPECT_EQ(garbage->height, 0);
    EXPECT_EQ(garbage->thumbName, garbage->imageName);
    EXPECT_EQ(read(inFolder(garbage->imageName)), "not a picture");
}

TEST_F(StudioFiles, AFailedReferenceLeavesAGapInItsNumbers)
{
    const QString dir = *ImageStudioStore::folderPath();
    QDir().mkpath(inFolder(u"STEM_ref1.jpg"_s)); // a folder where the second one should go
    const QStringList names =
        ImageStudioStore::writeReferenceImages({QByteArray("zero"), QByteArray("one"), QByteArray("two")}, u"STEM"_s, dir);
    // The number is the position in the input, not a count of files written, so the third image
    // stays ref2. The failed one is left out, which makes the result shorter than the input.
    EXPECT_EQ(names, (QStringList{u"STEM_ref0.jpg"_s, u"STEM_ref2.jpg"_s}));
    EXPECT_EQ(read(inFolder(u"STEM_ref2.jpg"_s)), "two");
    EXPECT_TRUE(ImageStudioStore::writeReferenceImages({}, u"STEM"_s, dir).isEmpty());
}

TEST_F(StudioFiles, NamesFromTheSharedIndexStayInsideTheFolder)
{
    // A real file one level above the image folder, so the refusals below are due to the name and
    // not to a missing file.
    write(QDir(containerPath()).filePath(u"secret.txt"_s), "secret");
    write(inFolder(u"kept.jpg"_s), "kept");
    EXPECT_FALSE(ImageStudioStore::existingFilePath(u"../secret.txt"_s));
    EXPECT_FALSE(await(ImageStudioStore::readImageData(u"../secret.txt"_s)));
    EXPECT_FALSE(ImageStudioStore::existingFilePath(u"missing.jpg"_s));
    EXPECT_EQ(await(ImageStudioStore::readImageData(u"kept.jpg"_s)), QByteArray("kept"));
    // The names that lead outside come first and kept.jpg must still go, so a refused name is
    // skipped and doesn't end the removal.
    await(ImageStudioStore::removeFiles({u"../secret.txt"_s, u".."_s, u"kept.jpg"_s}, std::nullopt));
    EXPECT_TRUE(QFileInfo::exists(QDir(containerPath()).filePath(u"secret.txt"_s)));
    EXPECT_FALSE(QFileInfo::exists(inFolder(u"kept.jpg"_s)));
    EXPECT_TRUE(QFileInfo::exists(folder()));
}

TEST_F(StudioFiles, TheCacheServesRepeatsAndKeepsItsLimits)
{
    const QString dir = *ImageStudioStore::folderPath();
    const auto written = ImageStudioStore::writeImage(opaque(), dir);
    ASSERT_TRUE(written);
    const auto first = await(ImageStudioStore::loadImage(written->imageName));
    ASSERT_TRUE(first);
    // The first load filled the cache. With the file gone, the next answer can come only from
    // memory.
    QFile::remove(inFolder(written->imageName));
    EXPECT_TRUE(await(ImageStudioStore::loadImage(written->imageName))) << "served from the cache";
    const qsizetype before = ImageStudioStore::imageCache().count();
    EXPECT_FALSE(await(ImageStudioStore::loadImage(u"missing.jpg"_s)));
    // A failed load adds no entry.
    EXPECT_EQ(ImageStudioStore::imageCache().count(), before);

    StudioImageCache cache;
    const QImage small(2, 2, QImage::Format_RGB32);
    // The caller states the cost, so tiny pictures will do. 70 entries of cost 10 meet the limit
    // of 60 entries: 0 to 9 leave, 10 to 69 stay.
    for (int i = 0; i < 70; ++i)
        cache.insert(QString::number(i), small, 10);
    EXPECT_EQ(cache.count(), 60);
    EXPECT_FALSE(cache.contains(u"0"_s)) << "the least recently used goes first";
    EXPECT_TRUE(cache.contains(u"69"_s));
    // Entry 10 is the oldest one left; reading it makes it the newest, so it outlives the next
    // insert.
    cache.image(u"10"_s);
    // Leaves a cost of 100 for the others, which is ten entries of 10. Together with this one at
    // most 11 remain.
    cache.insert(u"big"_s, small, StudioImageCache::maxCost - 100);
    EXPECT_LE(cache.totalCost(), StudioImageCache::maxCost);
    EXPECT_TRUE(cache.contains(u"big"_s));
    EXPECT_TRUE(cache.contains(u"10"_s)) << "recently read";
    EXPECT_LE(cache.count(), 11);
    // An entry that costs more than the whole limit isn't kept at all.
    cache.insert(u"huge"_s, small, StudioImageCache::maxCost + 1);
    EXPECT_FALSE(cache.contains(u"huge"_s));
}

TEST_F(StudioFiles, RemovingLocalDataTakesTheScopesFilesOnly)
{
    write(inFolder(u"a.jpg"_s), "a");
    write(indexFile(), "{}");
    write(journalFile(), "{}");
    write(indexFile() + u".corrupt-12"_s, "x");
    // Belongs to another scope but lies in the same container, so the removal has to tell the two
    // apart by name.
    const QString other = QDir(containerPath()).filePath(u"wyvra_image_sessions_u7.json"_s);
    write(other, "{}");
    store.removeLocalData();
    // Removal can go on after removeLocalData() returns. The wait watches only the journal and the
    // folder, so the checks after it rely on the index and its corrupt copy being gone by then; an
    // order that took those last could fail here.
    ASSERT_TRUE(testing::waitUntil([&] { return !QFileInfo::exists(journalFile()) && !QFileInfo::exists(folder()); }));
    EXPECT_FALSE(QFileInfo::exists(indexFile()));
    EXPECT_FALSE(QFileInfo::exists(indexFile() + u".corrupt-12"_s));
    EXPECT_TRUE(QFileInfo::exists(other));
}

} // namespace
} // namespace wyvra
