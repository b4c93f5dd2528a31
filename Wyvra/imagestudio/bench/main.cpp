// The image studio's speed: loading an index of 5,000 images in 200 sessions, and the gallery's
// first 60 thumbnails read from disk, each beside a baseline of the same run (reading the same
// JSON with the JSON library; decoding the same JPEGs with QImageReader). Goal: within 1.3× each.
// Then scrolling a session of 5,000 thumbnails in the studio's grid beside a plain QListView in
// icon mode of the same pictures (goal: within 1.2× of its frame rate and at least 60 frames a
// second), and the viewer's first frame of a 4,096² image (goal: under 150 ms).

#include "Wyvra/imagestudio/ImageStudioStore.h"
#include "Wyvra/imagestudio/ImageViewerScreen.h"
#include "Wyvra/imagestudio/StudioGallery.h"

#include <nlohmann/json.hpp>
#include <simdjson.h>

#include <QBuffer>
#include <QCoro/QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QApplication>
#include <QListWidget>
#include <QScrollBar>
#include <QImageReader>
#include <QPainter>
#include <QTemporaryDir>

#include <algorithm>
#include <ctime>
#include <cstdio>
#include <vector>

using namespace wyvra;
using namespace Qt::StringLiterals;

namespace {

constexpr int sessionCount = 200;
constexpr int imageCount = 5000;
constexpr int galleryCount = 60;
constexpr int rounds = 15;

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

ImageStudioIndex makeIndex(int sessionCount = ::sessionCount, int imageCount = ::imageCount)
{
    ImageStudioIndex index;
    const QDateTime start = QDateTime::fromSecsSinceEpoch(1735689600, Qt::UTC);
    for (int s = 0; s < sessionCount; ++s) {
        index.sessions.append(ImageSession{QUuid::createUuid(), u"Session %1 about foxes in the snow"_s.arg(s),
                                           start.addSecs(s * 60), start.addSecs(s * 60 + 30)});
    }
    for (int i = 0; i < imageCount; ++i) {
        GeneratedImage image;
        image.id = QUuid::createUuid();
        image.sessionId = index.sessions[i % sessionCount].id;
        image.prompt = u"a red fox sitting in the snow at dusk, picture %1"_s.arg(i);
        if (i % 2 == 0)
            image.enhancedPrompt = image.prompt + u", soft light, detailed fur, cinematic"_s;
        const QString stem = ImageStudioRecords::uuidText(QUuid::createUuid());
        image.imagePath = stem + u".jpg"_s;
        image.thumbPath = stem + u"_thumb.jpg"_s;
        image.source = i % 3 == 0 ? GeneratedImage::Source::onDevice : GeneratedImage::Source::cloud;
        image.width = 1024;
        image.height = 1024;
        image.createdAt = start.addSecs(i);
        if (i % 4 != 0)
            image.uploadedAt = start.addSecs(i + 5);
        if (i % 10 == 0)
            image.referencePaths = QStringList{stem + u"_ref0.jpg"_s};
        index.images.append(image);
    }
    return index;
}

QByteArray jpegOf(const QImage& picture, int quality)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "JPEG", quality);
    return bytes;
}

// Frames per second of scrolling `view` from top to bottom, `step` pixels a frame, each frame
// painted before the next.
double scrollRate(QAbstractItemView& view, int step)
{
    QScrollBar* bar = view.verticalScrollBar();
    bar->setValue(0);
    QCoreApplication::processEvents();
    int frames = 0;
    QElapsedTimer timer;
    timer.start();
    for (int at = 0; at <= bar->maximum(); at += step) {
        bar->setValue(at);
        view.viewport()->repaint();
        QCoreApplication::processEvents(); // thumbnails that came in
        ++frames;
    }
    return frames / (timer.nsecsElapsed() / 1e9);
}

QByteArray thumbnailBytes(int n)
{
    QImage picture(1024, 1024, QImage::Format_RGB32);
    QPainter painter(&picture);
    QLinearGradient gradient(0, 0, 1024, 1024);
    gradient.setColorAt(0, QColor::fromHsv((n * 37) % 360, 200, 230));
    gradient.setColorAt(1, QColor::fromHsv((n * 53 + 120) % 360, 180, 90));
    painter.fillRect(picture.rect(), gradient);
    painter.setBrush(Qt::white);
    painter.drawEllipse(QPoint(200 + n * 9, 500), 180, 120);
    painter.end();
    QByteArray full;
    QBuffer buffer(&full);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "JPEG", 95);
    return ImageStudioStore::makeThumbnail(full, 400).value_or(QByteArray());
}

// The store's whole load beside reading and parsing the same file with the JSON library, in
// turns, for indexes of `images` images in a session for every 25.
bool indexLoads(const QString& indexPath, const QList<int>& sizes)
{
    for (const int images : sizes) {
        const ImageStudioIndex index = makeIndex(std::max(1, images / 25), images);
        const QByteArray json = ImageStudioRecords::encode(index);
        QFile file(indexPath);
        file.open(QIODevice::WriteOnly);
        file.write(json);
        file.close();
        // The process's processor time beside the clock: the load's work on the worker counts, and a
        // loaded machine stretches it least.
        const auto processMs = [] {
            timespec now{};
            clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
            return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
        };
        std::vector<double> loads, parses, loadWork, parseWork, fastParses;
        for (int round = 0; round < rounds; ++round) {
            QElapsedTimer timer;
            timer.start();
            double work = processMs();
            ImageStudioStore store;
            QCoro::waitFor(store.ensureLoaded());
            loads.push_back(timer.nsecsElapsed() / 1e6);
            loadWork.push_back(processMs() - work);
            if (store.images().size() != images)
                return false;
            timer.restart();
            work = processMs();
            QFile again(indexPath);
            again.open(QIODevice::ReadOnly);
            const QByteArray bytes = again.readAll();
            const nlohmann::json parsed = nlohmann::json::parse(bytes.cbegin(), bytes.cend());
            parses.push_back(timer.nsecsElapsed() / 1e6);
            parseWork.push_back(processMs() - work);
            if (parsed["images"].size() != size_t(images))
                return false;
            // The parser the store reads with, made for each read as the store does.
            timer.restart();
            QFile third(indexPath);
            third.open(QIODevice::ReadOnly);
            const QByteArray fast = third.readAll();
            simdjson::dom::parser parser;
            simdjson::dom::element root;
            if (parser.parse(fast.constData(), size_t(fast.size())).get(root))
                return false;
            fastParses.push_back(timer.nsecsElapsed() / 1e6);
        }
        const double load = median(loads), parse = median(parses);
        const double work = median(loadWork), parseOnly = median(parseWork);
        std::printf("index of %d images in %lld sessions (%.1f MB): load %.1f ms, JSON library parse %.1f ms: %.2fx (goal 1.3x); "
                    "processor time %.1f and %.1f ms: %.2fx\n",
                    images, qlonglong(index.sessions.size()), json.size() / 1e6, load, parse, load / parse, work, parseOnly,
                    work / parseOnly);
        std::printf("  (simdjson, which the store reads with, parses it in %.1f ms: the load is %.2fx that)\n", median(fastParses),
                    load / median(fastParses));
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    QTemporaryDir root;
    qputenv("WYVRA_DATA_ROOT", root.path().toUtf8());
    QApplication app(argc, argv);

    const std::optional<QString> indexPath = ImageStudioStore::indexPath();
    const std::optional<QString> folder = ImageStudioStore::folderPath();
    if (!indexPath || !folder) {
        std::fprintf(stderr, "no app-group container\n");
        return 1;
    }
    // "index [images ...]": only the index's load, at those sizes (1,000, 5,000 and 20,000 without).
    if (argc > 1 && qstrcmp(argv[1], "index") == 0) {
        QList<int> sizes;
        for (int i = 2; i < argc; ++i)
            sizes << QByteArray(argv[i]).toInt();
        return indexLoads(*indexPath, sizes.isEmpty() ? QList<int>{1000, 5000, 20000} : sizes) ? 0 : 1;
    }
    const ImageStudioIndex index = makeIndex();
    const QByteArray json = ImageStudioRecords::encode(index);
    QFile file(*indexPath);
    file.open(QIODevice::WriteOnly);
    file.write(json);
    file.close();

    // The index: the store's whole load (read, decode, merge, apply) beside reading the file and
    // parsing it with the JSON library.
    std::vector<double> loads, parses;
    for (int round = 0; round < rounds; ++round) {
        QElapsedTimer timer;
        timer.start();
        ImageStudioStore store;
        QCoro::waitFor(store.ensureLoaded());
        loads.push_back(timer.nsecsElapsed() / 1e6);
        if (store.images().size() != imageCount || store.sessions().size() != sessionCount) {
            std::fprintf(stderr, "the store loaded %lld images\n", qlonglong(store.images().size()));
            return 1;
        }

        timer.restart();
        QFile again(*indexPath);
        again.open(QIODevice::ReadOnly);
        const QByteArray bytes = again.readAll();
        const nlohmann::json parsed = nlohmann::json::parse(bytes.cbegin(), bytes.cend());
        parses.push_back(timer.nsecsElapsed() / 1e6);
        if (parsed["images"].size() != size_t(imageCount))
            return 1;
    }

    // The gallery's first 60 thumbnails: decoded through the store (off the main thread, then
    // cached) beside QImageReader decoding the same files on the main thread.
    QStringList names;
    for (int i = 0; i < galleryCount; ++i) {
        const QString name = index.images[i].thumbPath;
        QFile thumb(QDir(*folder).filePath(name));
        thumb.open(QIODevice::WriteOnly);
        thumb.write(thumbnailBytes(i));
        names << name;
    }
    std::vector<double> galleries, decodes, cached, together;
    for (int round = 0; round < rounds; ++round) {
        ImageStudioStore::imageCache().clear();
        QElapsedTimer timer;
        timer.start();
        for (const QString& name : std::as_const(names)) {
            if (!QCoro::waitFor(ImageStudioStore::loadImage(name)))
                return 1;
        }
        galleries.push_back(timer.nsecsElapsed() / 1e6);

        timer.restart();
        for (const QString& name : std::as_const(names)) {
            QImageReader reader(QDir(*folder).filePath(name));
            reader.setAutoTransform(true);
            if (reader.read().isNull())
                return 1;
        }
        decodes.push_back(timer.nsecsElapsed() / 1e6);

        timer.restart();
        for (const QString& name : std::as_const(names))
            QCoro::waitFor(ImageStudioStore::loadImage(name));
        cached.push_back(timer.nsecsElapsed() / 1e6);

        // As a gallery asks: every cell at once, the time until the last has its picture.
        ImageStudioStore::imageCache().clear();
        timer.restart();
        std::vector<QCoro::Task<std::optional<QImage>>> cells;
        for (const QString& name : std::as_const(names))
            cells.push_back(ImageStudioStore::loadImage(name));
        for (auto& cell : cells)
            QCoro::waitFor(std::move(cell));
        together.push_back(timer.nsecsElapsed() / 1e6);
    }

    // A session of 5,000 images over 200 distinct thumbnails, scrolled in the studio's grid beside
    // a plain QListView in icon mode holding the same pictures as ready pixmaps.
    ImageStudioIndex big;
    big.sessions.append(index.sessions.first());
    QStringList distinct;
    for (int i = 0; i < 200; ++i) {
        const QString name = u"scroll_%1_thumb.jpg"_s.arg(i);
        QFile thumb(QDir(*folder).filePath(name));
        thumb.open(QIODevice::WriteOnly);
        thumb.write(i < galleryCount ? [&] { QFile f(QDir(*folder).filePath(names[i])); f.open(QIODevice::ReadOnly); return f.readAll(); }()
                                     : thumbnailBytes(i));
        distinct << name;
    }
    for (int i = 0; i < imageCount; ++i) {
        GeneratedImage image = index.images[i];
        image.sessionId = big.sessions.first().id;
        image.thumbPath = distinct[i % distinct.size()];
        big.images.append(image);
    }
    QFile bigFile(*indexPath);
    bigFile.open(QIODevice::WriteOnly | QIODevice::Truncate);
    bigFile.write(ImageStudioRecords::encode(big));
    bigFile.close();
    ImageStudioStore scrollStore;
    QCoro::waitFor(scrollStore.ensureLoaded());
    ImageStudioStore::imageCache().clear();
    StudioThumbnails thumbnails;
    SessionImagesModel model(scrollStore, big.sessions.first().id);
    AdaptiveGrid grid(110, 180, 8, 12, 120);
    grid.setModel(&model);
    grid.setItemDelegate(new ThumbnailDelegate(thumbnails, &grid));
    QObject::connect(&thumbnails, &StudioThumbnails::loaded, &grid, [&grid] { grid.viewport()->update(); });
    grid.resize(860, 680);
    grid.show();
    QListWidget plain;
    plain.setViewMode(QListView::IconMode);
    plain.setUniformItemSizes(true);
    plain.setMovement(QListView::Static);
    plain.setResizeMode(QListView::Adjust);
    // The same cells as the studio's grid, so both paint as many pictures a frame.
    QCoreApplication::processEvents();
    plain.setIconSize(QSize(grid.gridSize().width() - 8, 120));
    plain.setGridSize(grid.gridSize());
    QList<QPixmap> pixmaps;
    for (const QString& name : std::as_const(distinct))
        pixmaps << QPixmap::fromImage(QImageReader(QDir(*folder).filePath(name)).read());
    for (int i = 0; i < imageCount; ++i)
        plain.addItem(new QListWidgetItem(QIcon(pixmaps[i % pixmaps.size()]), QString()));
    plain.resize(860, 680);
    plain.show();
    QCoreApplication::processEvents();
    const double firstPass = scrollRate(grid, 64); // the thumbnails come in as it goes
    std::vector<double> ours, theirs;
    for (int round = 0; round < 3; ++round) {
        ours.push_back(scrollRate(grid, 64));
        theirs.push_back(scrollRate(plain, 64));
    }
    const double oursRate = median(ours), plainRate = median(theirs);
    std::printf("scrolling %d thumbnails (%d columns): %.0f frames/s, a plain QListView of the same pixmaps %.0f frames/s: "
                "%.2fx its frame time (goal 1.2x and 60 frames/s); first pass, pictures arriving, %.0f frames/s\n",
                imageCount, grid.columns(), oursRate, plainRate, plainRate / oursRate, firstPass);

    // The viewer on a 4,096² image, from nothing cached to the first frame that shows it.
    QImage huge(4096, 4096, QImage::Format_RGB32);
    {
        QPainter painter(&huge);
        QLinearGradient gradient(0, 0, 4096, 4096);
        gradient.setColorAt(0, QColor(30, 80, 160));
        gradient.setColorAt(1, QColor(230, 140, 40));
        painter.fillRect(huge.rect(), gradient);
    }
    QFile hugeFile(QDir(*folder).filePath(u"huge.jpg"_s));
    hugeFile.open(QIODevice::WriteOnly);
    hugeFile.write(jpegOf(huge, 90));
    hugeFile.close();
    GeneratedImage shown = big.images.first();
    shown.imagePath = u"huge.jpg"_s;
    std::vector<double> firstFrames;
    for (int round = 0; round < 5; ++round) {
        ImageStudioStore::imageCache().clear();
        QElapsedTimer timer;
        timer.start();
        ImageViewerScreen viewer({shown}, shown, {}, {});
        viewer.resize(1080, 720);
        viewer.show();
        while (!viewer.showsPicture())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        viewer.repaint();
        firstFrames.push_back(timer.nsecsElapsed() / 1e6);
    }
    std::printf("viewer on a 4096x4096 image: first frame with the picture after %.0f ms (goal 150 ms)\n", median(firstFrames));

    const double load = median(loads), parse = median(parses);
    const double gallery = median(galleries), decode = median(decodes);
    std::printf("index of %d images in %d sessions (%.1f MB): load %.1f ms, JSON library parse %.1f ms: %.2fx (goal 1.3x)\n",
                imageCount, sessionCount, json.size() / 1e6, load, parse, load / parse);
    const double atOnce = median(together);
    std::printf("first %d thumbnails from disk, asked at once as the gallery does: %.1f ms, QImageReader one after another "
                "on one thread %.1f ms: %.2fx (goal 1.3x)\n",
                galleryCount, atOnce, decode, atOnce / decode);
    std::printf("  one after another, each awaited before the next: %.1f ms (%.2fx); again from the cache %.2f ms\n", gallery,
                gallery / decode, median(cached));
    return 0;
}
