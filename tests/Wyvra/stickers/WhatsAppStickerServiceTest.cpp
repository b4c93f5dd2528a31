/*
 * Exports sticker lists to WhatsApp through a recording hand-off and checks what reaches it: the
 * question whether WhatsApp can be opened, the pack on the clipboard and the link that opens it.
 * The fixture stores real PNG files in an app-group container, because the export reads the
 * pictures from their paths. Failing exports are compared by kind and count and must leave no pack
 * behind. Further tests call the size search directly with noise, which compresses badly, and one
 * uses the real hand-off with the system clipboard.
 */
#include "Wyvra/stickers/WhatsAppStickerService.h"

#include "Wyvra/appgroup/WyvraDataService.h"
#include "platform/tasks/LongWorkPool.h"
#include "tests/support/AppGroupFixture.h"
#include "Wyvra/stickers/StickerImageProcessor.h"
#include "tests/support/Await.h"
#include "tests/support/ProgramModulesMissing.h"

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QImageWriter>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMimeData>
#include <QPainter>
#include <QRandomGenerator>
#include <QTimer>

#include <QSemaphore>
#include <QThreadPool>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace wyvra {
namespace {

namespace Data = WyvraDataService;
namespace WhatsApp = WhatsAppStickerService;
using Kind = WhatsApp::ExportError::Kind;

// Notes each question and each opened link, but only the last clipboard item. A test sets
// installed to false to play a device without WhatsApp; the question is still recorded then.
class RecordingHandOff final : public WhatsApp::HandOff {
public:
    bool installed = true;
    QList<QUrl> asked;
    QList<QUrl> opened;
    QString type;
    QByteArray pack;
    std::chrono::seconds lifetime{0};

    bool canOpen(const QUrl& url) override
    {
        asked.append(url);
        return installed;
    }
    void open(const QUrl& url) override { opened.append(url); }
    void putOnClipboard(const QString& itemType, const QByteArray& bytes, std::chrono::seconds itemLifetime) override
    {
        type = itemType;
        pack = bytes;
        lifetime = itemLifetime;
    }
};

QByteArray png(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter(&buffer, "png").write(image);
    return bytes;
}

QImage flat(QSize size, const QColor& colour)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(colour);
    return image;
}

// Each pixel takes 32 random bits, alpha included. The format is not premultiplied, so each such
// value is a valid colour. Random data hardly compresses, which is what the size tests need, and
// the seed makes the sizes repeatable.
QImage noise(QSize size, quint32 seed)
{
    QImage image(size, QImage::Format_ARGB32);
    QRandomGenerator random(seed);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            image.setPixel(x, y, random.generate());
    return image;
}

class WhatsAppExportTest : public testing::AppGroupFixture {
protected:
    WhatsAppExportTest()
    {
        Data::setCurrentUserId(u"7"_s);
        // The installed hand-off is a member of the fixture, so the destructor has to take it out
        // again before the member is destroyed.
        WhatsApp::HandOff::install(&handOff);
    }
    ~WhatsAppExportTest() override { WhatsApp::HandOff::install(nullptr); }

    // A sticker whose image file is stored (or, without an image, only named).
    Data::StickerEntry sticker(const QString& emoji, std::optional<QImage> image, bool named = true)
    {
        // Gives three kinds of entry: with an image, a stored file and its path; without one but
        // named, a path to a file that does not exist; not named, no path at all. The last kind is
        // seen to have no picture from the entry alone, the second only when its file is read.
        Data::StickerEntry entry(u"Sticker"_s, QString(), emoji, std::nullopt);
        if (image)
            entry.imagePath = Data::saveStickerPNG(png(*image));
        else if (named)
            entry.imagePath = u"MISSING.png"_s;
        return entry;
    }
    QList<Data::StickerEntry> stickers(int count)
    {
        QList<Data::StickerEntry> list;
        // The emoji is the index, so the order of the pack can be read back from it. The hue moves
        // by 10 degrees per sticker, so up to 36 pictures differ in colour.
        for (int i = 0; i < count; ++i)
            list.append(sticker(QString::number(i), flat({8, 8}, QColor::fromHsv(i * 10 % 360, 200, 200))));
        return list;
    }

    // Runs the export to its end and turns a thrown ExportError into a value; nullopt means
    // success. The long limit leaves time for encoding a full pack.
    std::optional<WhatsApp::ExportError> exportFailure(const QList<Data::StickerEntry>& list)
    {
        try {
            testing::await(WhatsApp::exportToWhatsApp(list), std::chrono::seconds(120));
        } catch (const WhatsApp::ExportError& error) {
            return error;
        }
        return std::nullopt;
    }

    RecordingHandOff handOff;
};

TEST(WhatsAppExportErrorTest, EachFailureHasItsSentence)
{
    // The number to add is 3 less the count, so 2 asks for 1 more and 1 for 2 more. A count of 0
    // has a sentence of its own without numbers.
    const struct {
        WhatsApp::ExportError error;
        QString text;
    } cases[] = {
        {WhatsApp::ExportError(Kind::notEnoughStickers, 0),
         u"WhatsApp packs need at least 3 image stickers. Create some stickers first, then add them to WhatsApp."_s},
        {WhatsApp::ExportError(Kind::notEnoughStickers, 2),
         u"WhatsApp packs need at least 3 image stickers — you have 2. Add 1 more, then try again."_s},
        {WhatsApp::ExportError(Kind::notEnoughStickers, 1),
         u"WhatsApp packs need at least 3 image stickers — you have 1. Add 2 more, then try again."_s},
        {WhatsApp::ExportError(Kind::tooManyStickers), u"WhatsApp supports a maximum of 30 stickers per pack."_s},
        {WhatsApp::ExportError(Kind::failedToGenerateTrayIcon), u"We couldn't prepare the pack's cover image. Please try again."_s},
        {WhatsApp::ExportError(Kind::stickerTooLarge),
         u"One or more stickers couldn't be compressed under WhatsApp's 100 KB limit. Try simpler or less detailed images."_s},
        {WhatsApp::ExportError(Kind::whatsappNotInstalled),
         u"WhatsApp isn't installed on this device, so there's nowhere to add the pack."_s},
        {WhatsApp::ExportError(Kind::unavailable), u"Adding stickers to WhatsApp isn't available in this version."_s},
        {WhatsApp::ExportError(Kind::unknown), u"We couldn't add the pack to WhatsApp. Please try again."_s},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.error.errorDescription(), c.text);
}

TEST_F(WhatsAppExportTest, TooFewStickersWithImagesStopBeforeAnythingElse)
{
    QList<Data::StickerEntry> list{sticker(u"a"_s, flat({8, 8}, Qt::red)), sticker(u"b"_s, flat({8, 8}, Qt::blue))};
    // These five have no path, so the list has seven entries but only two count. That asked stays
    // empty shows that the check comes before the question about WhatsApp.
    for (int i = 0; i < 5; ++i)
        list.append(sticker(u"c"_s, std::nullopt, false));
    const auto failure = exportFailure(list);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->kind(), Kind::notEnoughStickers);
    EXPECT_EQ(failure->count(), 2);
    EXPECT_TRUE(handOff.asked.isEmpty());
    EXPECT_TRUE(handOff.pack.isEmpty());
}

TEST_F(WhatsAppExportTest, WithoutWhatsAppNothingIsWrittenOrOpened)
{
    handOff.installed = false;
    const auto failure = exportFailure(stickers(3));
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->kind(), Kind::whatsappNotInstalled);
    // The question was asked once, and the answer no must end the export before anything is put on
    // the clipboard or opened.
    EXPECT_EQ(handOff.asked, QList<QUrl>{QUrl(u"whatsapp://stickerPack"_s)});
    EXPECT_TRUE(handOff.pack.isEmpty());
    EXPECT_TRUE(handOff.opened.isEmpty());
}

TEST_F(WhatsAppExportTest, WithoutTheEncodersModuleTheExportSaysItIsNotAvailable)
{
    // The pictures are stored before the modules go missing, so the failure below comes from the
    // encoder and not from preparing the list.
    const auto list = stickers(3);
    testing::ProgramModulesMissing missing;
    EXPECT_EQ(WhatsApp::webPEncode(flat({64, 64}, Qt::red), 0.8), std::nullopt);
    const auto failure = exportFailure(list);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->kind(), Kind::unavailable);
    EXPECT_TRUE(handOff.pack.isEmpty());
    EXPECT_TRUE(handOff.opened.isEmpty());
}

TEST_F(WhatsAppExportTest, UnusableFilesAreCountedAfterTheImageWork)
{
    // With one of three files missing, two pictures remain, which is below the minimum. In the
    // second case three of four remain, which is enough, but the cover is made from the first
    // entry and that one has no file.
    const struct {
        const char* name;
        QList<int> missing; // which of four entries have no readable picture
        Kind kind;
        int count;
    } cases[] = {
        {"one of three missing", {1}, Kind::notEnoughStickers, 2},
        {"the first missing, three others fine", {0}, Kind::failedToGenerateTrayIcon, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QList<Data::StickerEntry> list;
        const int total = c.kind == Kind::notEnoughStickers ? 3 : 4;
        // A missing file still has a path, so these entries pass the early check on paths and drop
        // out only when the files are read.
        for (int i = 0; i < total; ++i)
            list.append(c.missing.contains(i) ? sticker(u"x"_s, std::nullopt) : sticker(u"x"_s, flat({8, 8}, Qt::green)));
        const auto failure = exportFailure(list);
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->kind(), c.kind);
        EXPECT_EQ(failure->count(), c.count);
        EXPECT_TRUE(handOff.pack.isEmpty());
        EXPECT_TRUE(handOff.opened.isEmpty());
    }
}

TEST_F(WhatsAppExportTest, TheFilesAreReadByTheBackgroundTaskNotWhileTheCallerWaits)
{
    const QList<Data::StickerEntry> list = stickers(3);
    // The pool's one thread is held until the files are gone: only a read there misses them.
    QThreadPool& pool = platform::longWorkPool();
    // The pool is shared by the process, so its thread count is remembered here and put back at
    // the end.
    const int threads = pool.maxThreadCount();
    pool.setMaxThreadCount(1);
    QSemaphore held;
    QSemaphore release;
    // The job captures both semaphores by reference, so it has to be finished before this function
    // returns; waitForDone below sees to that.
    pool.start([&] {
        held.release();
        release.acquire();
    });
    // Waits until the blocking job really occupies the thread. Without this the export could get
    // the thread first and read the files before they are deleted.
    held.acquire();
    // A QCoro task starts running at the call, so the export goes as far as it can now, before the
    // loop below deletes its files.
    QCoro::Task<void> exporting = WhatsApp::exportToWhatsApp(list);
    for (const Data::StickerEntry& entry : list)
        Data::deleteStickerImage(*entry.imagePath);
    release.release();
    std::optional<WhatsApp::ExportError> failure;
    try {
        testing::await(std::move(exporting), std::chrono::seconds(120));
    } catch (const WhatsApp::ExportError& error) {
        failure = error;
    }
    pool.waitForDone();
    pool.setMaxThreadCount(threads);
    ASSERT_TRUE(failure) << "the files were read before the task ran";
    EXPECT_EQ(failure->kind(), Kind::notEnoughStickers);
    // The entries still name their paths, so the early check let them through; a count of 0 shows
    // that the reading came after the deletion.
    EXPECT_EQ(failure->count(), 0);
}

TEST_F(WhatsAppExportTest, APackHoldsTheFirstThirtyWithOneEmojiEachAndItsCover)
{
    QList<Data::StickerEntry> list = stickers(35);
    // The pack takes one emoji per sticker: an empty one becomes the star, the flag is kept whole
    // although it is two code points, and the thumb keeps its skin tone while the x is dropped.
    list[0].emoji = QString();
    list[1].emoji = u"🇮🇳👍"_s;
    list[2].emoji = u"👍🏽x"_s;
    const auto failure = exportFailure(list);
    EXPECT_FALSE(failure) << (failure ? failure->errorDescription()->toStdString() : std::string());

    EXPECT_EQ(handOff.type, u"net.whatsapp.third-party.sticker-pack"_s);
    EXPECT_EQ(handOff.lifetime, std::chrono::seconds(300));
    EXPECT_EQ(handOff.opened, QList<QUrl>{QUrl(u"whatsapp://stickerPack"_s)});
    EXPECT_FALSE(handOff.pack.contains('\n') || handOff.pack.contains("\": ") || handOff.pack.contains(", ")) << "written compactly";
    const QJsonObject pack = QJsonDocument::fromJson(handOff.pack).object();
    EXPECT_EQ(pack.value(u"identifier"_s), u"com.orvane.wyvra.stickers"_s);
    EXPECT_EQ(pack.value(u"name"_s), u"Wyvra Stickers"_s);
    EXPECT_EQ(pack.value(u"publisher"_s), u"Wyvra"_s);
    const QByteArray tray = QByteArray::fromBase64(pack.value(u"tray_image"_s).toString().toLatin1());
    // The cover's limit is 36 × 1024 = 36864 bytes, measured on the decoded image and not on its
    // longer Base64 text.
    EXPECT_LE(tray.size(), 36864);
    EXPECT_EQ(QImage::fromData(tray, "png").size(), QSize(96, 96));

    const QJsonArray items = pack.value(u"stickers"_s).toArray();
    ASSERT_EQ(items.size(), 30);
    QStringList emojis;
    for (const QJsonValue& item : items) {
        const QByteArray image = QByteArray::fromBase64(item[u"image_data"_s].toString().toLatin1());
        // A WebP file is a RIFF container: four letters, a four-byte length, and then "WEBP" at
        // offset 8.
        EXPECT_TRUE(image.startsWith("RIFF") && image.mid(8, 4) == "WEBP");
        // The limit that the export keeps for a sticker is 70 × 1024 = 71680 bytes, below the 100
        // KB named in the error text.
        EXPECT_LE(image.size(), 71680);
        ASSERT_EQ(item[u"emojis"_s].toArray().size(), 1);
        emojis.append(item[u"emojis"_s][0].toString());
    }
    EXPECT_EQ(emojis.mid(0, 3), (QStringList{u"⭐"_s, u"🇮🇳"_s, u"👍🏽"_s}));
    // The thirtieth sticker has index 29 and the emoji text "29", of which only the first
    // character, "2", is taken.
    EXPECT_EQ(emojis.last(), u"29"_s.left(1)) << "the thirtieth in library order";
}

TEST(WhatsAppSizeSearchTest, TheLargestEncodingUnderTheLimitWins)
{
    // The candidates differ in detail and not in size: each one is 512 × 512, whatever it was
    // scaled to in between.
    const QList<QImage> all = WhatsApp::scaledCandidates(noise({512, 512}, 3));
    ASSERT_EQ(all.size(), 18);
    for (const QImage& candidate : all)
        EXPECT_EQ(candidate.size(), QSize(512, 512));
    // The fine, the middle and the coarse end are enough to see the search's choice.
    const QList<QImage> candidates{all[0], all[4], all[9], all[17]};

    const QList<double> qualities = WhatsApp::webPQualities();
    QList<qsizetype> sizes;
    // Encodes each chosen candidate at each quality, so the sorted list holds the sizes the search
    // can choose from and its answer can be checked against them.
    for (const QImage& candidate : candidates)
        for (double quality : qualities)
            sizes.append(WhatsApp::webPEncode(candidate, quality)->size());
    std::sort(sizes.begin(), sizes.end());
    QList<qsizetype> fitting70;
    for (qsizetype size : sizes)
        if (size <= 71680)
            fitting70.append(size);
    ASSERT_GE(fitting70.size(), 3) << "the coarse candidates fit";

    // A limit exactly at one encoding's size takes it; one byte below takes the next smaller.
    const qsizetype middle = fitting70[fitting70.size() / 2];
    // The limit itself is still allowed, so an encoding of exactly that size must be found.
    EXPECT_EQ(WhatsApp::webPData(candidates, qualities, middle)->size(), middle);
    // The list is sorted upwards, so the first hit from the back is the largest size below middle.
    // The strict comparison skips further encodings that have the same size as middle.
    const auto below = std::find_if(sizes.rbegin(), sizes.rend(), [&](qsizetype size) { return size < middle; });
    EXPECT_EQ(WhatsApp::webPData(candidates, qualities, middle - 1)->size(), *below);
    // One byte less than the smallest encoding leaves nothing to choose, and the search says so
    // with an empty result.
    EXPECT_FALSE(WhatsApp::webPData(candidates, qualities, sizes.first() - 1)) << "nothing fits";
    // Past 70 KiB the fixed limit decides, whatever the caller allows.
    const auto fitting = WhatsApp::webPData(candidates, qualities, 10'000'000);
    ASSERT_TRUE(fitting);
    EXPECT_LE(fitting->size(), 71680);
    EXPECT_EQ(fitting->size(), *std::find_if(sizes.rbegin(), sizes.rend(), [](qsizetype size) { return size <= 71680; }));
}

TEST(WhatsAppSizeSearchTest, TheCoverIsBroughtUnderItsLimit)
{
    const auto plain = WhatsApp::trayData(flat({96, 96}, Qt::red));
    ASSERT_TRUE(plain);
    const QImage noisy = noise({96, 96}, 5);
    // 96 × 96 pixels of four bytes are 36864 bytes, exactly the limit. Noise does not shrink, so
    // its PNG with headers comes out above it, and trayData has to find a coarser form.
    ASSERT_GT(WhatsApp::pngData(noisy)->size(), 36864) << "the first encoding does not fit";
    const auto coarser = WhatsApp::trayData(noisy);
    ASSERT_TRUE(coarser);
    EXPECT_LE(coarser->size(), 36864);
    // The cover must get smaller in bytes by losing detail, not by losing pixels.
    EXPECT_EQ(QImage::fromData(*coarser, "png").size(), QSize(96, 96));
}

TEST(WhatsAppSizeSearchTest, APictureIsFittedIntoTheSquareBeforeEncoding)
{
    // 512 × 341.33 from y = 85.33: edges may take a pixel of smoothing.
    const QImage square = StickerImageProcessor::render(flat({300, 200}, Qt::blue), 512);
    // The picture ends at 85.33 + 341.33 = 426.67. The rows 83 and 88, and 424 and 429, lie a few
    // pixels to either side of the two edges, clear of the smoothing.
    EXPECT_EQ(qAlpha(square.pixel(256, 83)), 0);
    EXPECT_EQ(qAlpha(square.pixel(256, 88)), 255);
    EXPECT_EQ(qAlpha(square.pixel(256, 424)), 255);
    EXPECT_EQ(qAlpha(square.pixel(256, 429)), 0);
    // The first column is already filled: render uses the full width and leaves no margin, unlike
    // fitToCanvas.
    EXPECT_EQ(qAlpha(square.pixel(0, 256)), 255);
}

TEST(WhatsAppHandOffTest, TheClipboardItemIsTakenBackOnlyWhileStillOurs)
{
    // This is the base class itself, not the recording one, so the test writes to the
    // application's real clipboard.
    WhatsApp::HandOff handOff;
    QClipboard* clipboard = QGuiApplication::clipboard();
    handOff.putOnClipboard(u"application/x-test-pack"_s, "pack", std::chrono::seconds(1));
    ASSERT_TRUE(clipboard->mimeData());
    EXPECT_EQ(clipboard->mimeData()->data(u"application/x-test-pack"_s), QByteArray("pack"));
    // The item is removed only after its lifetime of one second, and the wait lets events run
    // meanwhile. Its result is not used because the next line checks the same condition.
    testing::waitUntil([&] { return !clipboard->mimeData() || !clipboard->mimeData()->hasFormat(u"application/x-test-pack"_s); },
                     std::chrono::seconds(5));
    EXPECT_FALSE(clipboard->mimeData() && clipboard->mimeData()->hasFormat(u"application/x-test-pack"_s));

    handOff.putOnClipboard(u"application/x-test-pack"_s, "pack", std::chrono::seconds(1));
    clipboard->setText(u"the user copied something else"_s);
    QEventLoop loop;
    // Waits 1.5 seconds with a running event loop, longer than the item's one second, so the time
    // for taking it back has passed when the text is checked.
    QTimer::singleShot(1500, &loop, &QEventLoop::quit);
    loop.exec();
    EXPECT_EQ(clipboard->text(), u"the user copied something else"_s);
}

} // namespace
} // namespace wyvra
