/*
 * Turns the user's stickers into one JSON pack, puts it on the clipboard and opens the link that
 * hands it over. exportToWhatsApp makes the cheap checks first, has packItems and packData build
 * the pack on a worker thread, then returns to the clipboard and the link. Each picture is encoded
 * by a search that trades detail and quality for bytes, with PNG as the fallback, while the cover
 * loses detail until its PNG fits. Failures travel as ExportError, whose kind picks the text the
 * user reads.
 */
#include "Wyvra/stickers/WhatsAppStickerService.h"

#include "Wyvra/stickers/StickerImageProcessor.h"
#include "Wyvra/stickers/StickerImaging.h"
#include "platform/tasks/LongWorkPool.h"
#include "platform/tasks/ParallelFor.h"

#include <QBuffer>
#include <QClipboard>
#include <QCoreApplication>
#include <QCoro/QCoroFuture>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QImageWriter>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMimeData>
#include <QPointer>
#include <QProcess>
#include <QTextBoundaryFinder>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <utility>

using namespace Qt::StringLiterals;

namespace wyvra::WhatsAppStickerService {

namespace {

using WyvraDataService::StickerEntry;

bool fitsWebP(qint64 bytes, qint64 maxBytes)
{
    // Base64 makes 4 characters of each started group of 3 bytes, so 71680 bytes become 4 * 23894
    // = 95576 characters, within the 98304 of pngStickerTarget.
    const qint64 base64 = 4 * ((bytes + 2) / 3);
    return bytes <= maxBytes && bytes <= webPStickerMaximum && bytes <= stickerHardMaximum && base64 <= pngStickerTarget;
}

bool fitsTray(qint64 bytes)
{
    return bytes <= trayMaximum && bytes <= trayHardMaximum;
}

// The first whole character (a flag or a skin-toned emoji stays one) of the emoji, else the star.
QString firstEmoji(const QString& emoji)
{
    const QString text = emoji.isEmpty() ? WyvraDataService::defaultStickerEmoji.toString() : emoji;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    // The boundary is counted in UTF-16 units, or is -1 when there is none. A flag is two
    // surrogate pairs, so end is 4 and both halves stay together.
    const qsizetype end = finder.toNextBoundary();
    return end > 0 ? text.left(end) : text;
}

// The item's picture, when its file could be read and decodes.
std::optional<QImage> stickerImage(const PackItem& item)
{
    if (!item.image)
        return std::nullopt;
    QImage image = StickerImageProcessor::normalizedOrientation(*item.image);
    if (image.isNull())
        return std::nullopt;
    return image;
}

} // namespace

// webPEncode scales these fractions to 0–100. With the 18 pictures of scaledCandidates, the 7
// steps make 126 encodings per sticker, and one more step would add 18.
const QList<double>& webPQualities()
{
    static const QList<double> qualities{0.85, 0.7, 0.55, 0.4, 0.28, 0.18, 0.1};
    return qualities;
}

// Runs from fine to coarse because the PNG fallback in stickerData stops at the first candidate
// that fits; in another order it could give up more detail than needed.
const QList<int>& stickerDetailSizes()
{
    static const QList<int> sizes{448, 384, 320, 288, 256, 224, 192, 160, 128, 112, 96, 80, 64, 48, 32, 24, 16};
    return sizes;
}

const QList<int>& trayDetailSizes()
{
    static const QList<int> sizes{80, 64, 48, 32, 24, 16};
    return sizes;
}

std::optional<QString> ExportError::errorDescription() const
{
    const char* context = "WhatsAppStickerService";
    switch (m_kind) {
    case Kind::notEnoughStickers:
        // A count of 0 gets a text without numbers. With 1 sticker, the text below says to add 3 -
        // 1 = 2 more.
        if (m_count == 0)
            return QCoreApplication::translate(context, "WhatsApp packs need at least 3 image stickers. Create some stickers first, "
                                                        "then add them to WhatsApp.");
        return QCoreApplication::translate(context, "WhatsApp packs need at least 3 image stickers — you have %1. Add %2 more, "
                                                    "then try again.")
            .arg(m_count)
            .arg(std::max(0, minimumStickers - m_count));
    case Kind::tooManyStickers:
        return QCoreApplication::translate(context, "WhatsApp supports a maximum of 30 stickers per pack.");
    case Kind::failedToGenerateTrayIcon:
        return QCoreApplication::translate(context, "We couldn't prepare the pack's cover image. Please try again.");
    case Kind::stickerTooLarge:
        return QCoreApplication::translate(context, "One or more stickers couldn't be compressed under WhatsApp's 100 KB limit. "
                                                    "Try simpler or less detailed images.");
    case Kind::whatsappNotInstalled:
        return QCoreApplication::translate(context, "WhatsApp isn't installed on this device, so there's nowhere to add the pack.");
    case Kind::unavailable:
        return QCoreApplication::translate(context, "Adding stickers to WhatsApp isn't available in this version.");
    case Kind::unknown:
        break;
    }
    return QCoreApplication::translate(context, "We couldn't add the pack to WhatsApp. Please try again.");
}

bool HandOff::canOpen(const QUrl& url)
{
    // A handler is a desktop file registered for the scheme; xdg-mime names it, or nothing.
    QProcess query;
    query.start(u"xdg-mime"_s, {u"query"_s, u"default"_s, u"x-scheme-handler/"_s + url.scheme()});
    // Blocks the calling thread for up to 3 seconds. A missing xdg-mime, a timeout, a crash or a
    // non-zero exit counts as no handler, which exportToWhatsApp reports as whatsappNotInstalled.
    if (!query.waitForFinished(3000) || query.exitStatus() != QProcess::NormalExit || query.exitCode() != 0)
        return false;
    return !query.readAllStandardOutput().trimmed().isEmpty();
}

void HandOff::open(const QUrl& url)
{
    QDesktopServices::openUrl(url);
}

void HandOff::putOnClipboard(const QString& type, const QByteArray& bytes, std::chrono::seconds lifetime)
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    auto* item = new QMimeData;
    item->setData(type, bytes);
    // Clipboard managers that honour it keep the pack out of their history (and off other devices).
    item->setData(u"x-kde-passwordManagerHint"_s, "secret");
    // The clipboard takes ownership of item, so it must not be deleted here.
    clipboard->setMimeData(item);
    // The lambda holds its own copies because the arguments are gone when it fires; with qApp as
    // context it does not run after the application object is destroyed.
    QTimer::singleShot(lifetime, qApp, [type, bytes] {
        QClipboard* board = QGuiApplication::clipboard();
        const QMimeData* current = board->mimeData();
        // Something else copied in the meantime must survive, so both the type and the exact bytes
        // have to match before clearing.
        if (current && current->hasFormat(type) && current->data(type) == bytes)
            board->clear();
    });
}

std::optional<QByteArray> pngData(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    if (!writer.write(image))
        return std::nullopt;
    return bytes;
}

std::optional<QByteArray> webPEncode(const QImage& image, double quality)
{
    if (image.isNull())
        return std::nullopt;
    // The encoder is given RGBA bytes with unmultiplied alpha and a quality out of 100, so 0.85
    // goes in as 85.
    return StickerImaging::encodeWebP(image.convertToFormat(QImage::Format_RGBA8888), float(quality * 100.0));
}

// Going through a smaller size drops fine detail, so the picture tends to compress better while
// its side stays 512. Each pass starts from the canvas itself, so losses do not pile up from size
// to size. The order, finest first, matters to webPData and stickerData.
QList<QImage> scaledCandidates(const QImage& canvas)
{
    QList<QImage> candidates{canvas};
    for (int side : stickerDetailSizes())
        candidates.append(StickerImageProcessor::render(StickerImageProcessor::render(canvas, side), stickerSide));
    return candidates;
}

std::optional<QByteArray> webPData(const QList<QImage>& candidates, const QList<double>& qualities, qint64 maxBytes)
{
    // Every pair is encoded (the search wants the largest that fits, so it cannot stop early); the
    // encodings are independent, so they run side by side and are compared in order afterwards.
    struct Job {
        // Points into candidates, which must stay alive and unchanged until parallelFor returns.
        const QImage* image;
        double quality;
    };
    QList<Job> jobs;
    for (const QImage& candidate : candidates)
        for (double quality : qualities)
            jobs.append({&candidate, quality});
    // This runs inside an export task on the pool: no waiting for work queued behind it.
    QList<std::optional<QByteArray>> encodings(jobs.size());
    // Taken once, before the work is spread, so that no worker goes through the list's detaching
    // accessor. Each index writes only its own slot, so the results need no lock.
    std::optional<QByteArray>* out = encodings.data();
    platform::parallelFor(jobs.size(), [&](qsizetype i) { out[i] = webPEncode(*jobs[i].image, jobs[i].quality); });
    std::optional<QByteArray> best;
    for (const std::optional<QByteArray>& encoding : encodings) {
        if (!encoding || !fitsWebP(encoding->size(), maxBytes))
            continue;
        // With a limit of 71680, encodings of 90000, 70000 and 52000 bytes give 70000. The strict
        // comparison keeps the earlier pair on a tie: the finer candidate, then the higher
        // quality.
        if (!best || encoding->size() > best->size())
            best = encoding;
    }
    return best;
}

std::optional<QByteArray> stickerData(const QImage& canvas)
{
    const QList<QImage> candidates = scaledCandidates(canvas);
    if (auto webP = webPData(candidates, webPQualities(), webPStickerMaximum))
        return webP;
    // Reached when no WebP fits or none could be encoded. From here the order of the candidates
    // decides, not the largest size.
    std::optional<QByteArray> smallest;
    for (const QImage& candidate : candidates) {
        std::optional<QByteArray> png = pngData(candidate);
        if (!png)
            continue;
        if (png->size() <= pngStickerTarget)
            return png;
        // Kept in case no PNG meets the target: 100000 bytes misses 98304 but still passes
        // packData's hard limit of 102400.
        if (!smallest || png->size() < smallest->size())
            smallest = std::move(png);
    }
    return smallest;
}

std::optional<QByteArray> trayData(const QImage& tray)
{
    if (auto png = pngData(tray); png && fitsTray(png->size()))
        return png;
    // Each size starts again from the full tray, and the first PNG that fits wins, so the cover
    // keeps as much detail as these steps allow.
    for (int side : trayDetailSizes()) {
        const QImage coarser = StickerImageProcessor::render(StickerImageProcessor::render(tray, side), traySide);
        if (auto png = pngData(coarser); png && fitsTray(png->size()))
            return png;
    }
    return std::nullopt;
}

// Keeps one item per entry, in order and even without a picture, so the first item is still the
// first entry when packData takes the cover from it.
QList<PackItem> packItems(const std::optional<QString>& folder, const QList<StickerEntry>& stickers)
{
    QList<PackItem> items;
    for (const StickerEntry& entry : stickers)
        items.append({entry.emoji, folder && entry.imagePath ? WyvraDataService::loadStickerImage(*folder, *entry.imagePath)
                                                            : std::nullopt});
    return items;
}

QByteArray packData(const QList<PackItem>& stickers)
{
    QJsonArray items;
    for (const PackItem& entry : stickers) {
        const std::optional<QImage> image = stickerImage(entry);
        if (!image)
            continue;
        const std::optional<QByteArray> bytes = stickerData(StickerImageProcessor::render(*image, stickerSide));
        // One sticker that cannot be brought under the hard limit ends the whole pack, whereas an
        // item without a usable picture is only left out.
        if (!bytes || bytes->size() > stickerHardMaximum)
            throw ExportError(ExportError::Kind::stickerTooLarge);
        items.append(QJsonObject{{u"image_data"_s, QString::fromLatin1(bytes->toBase64())},
                                 {u"emojis"_s, QJsonArray{firstEmoji(entry.emoji)}}});
    }
    // Counted again because exportToWhatsApp can only count paths, not pictures that decode. If 3
    // of 5 items fail to decode, the error carries 2.
    if (items.size() < minimumStickers)
        throw ExportError(ExportError::Kind::notEnoughStickers, int(items.size()));

    std::optional<QByteArray> tray;
    if (!stickers.isEmpty())
        if (const std::optional<QImage> cover = stickerImage(stickers.first()))
            tray = trayData(StickerImageProcessor::render(*cover, traySide));
    if (!tray)
        throw ExportError(ExportError::Kind::failedToGenerateTrayIcon);

    const QJsonObject pack{{u"identifier"_s, QString::fromLatin1(packIdentifier)},
                           {u"name"_s, QString::fromLatin1(packName)},
                           {u"publisher"_s, QString::fromLatin1(publisher)},
                           {u"tray_image"_s, QString::fromLatin1(tray->toBase64())},
                           {u"stickers"_s, items}};
    QByteArray document = QJsonDocument(pack).toJson(QJsonDocument::Compact);
    if (document.isEmpty())
        throw ExportError(ExportError::Kind::unknown);
    return document;
}

QCoro::Task<void> exportToWhatsApp(QList<StickerEntry> stickers)
{
    // Done before counting and cutting, so entries without a path take none of the 30 places: 40
    // entries with 5 such leave 35, of which the first 30 go on.
    stickers.removeIf([](const StickerEntry& entry) { return !entry.imagePath; });
    if (stickers.size() < minimumStickers)
        throw ExportError(ExportError::Kind::notEnoughStickers, int(stickers.size()));
    if (stickers.size() > maximumStickers)
        stickers.resize(maximumStickers);
    const QUrl link(QString::fromLatin1(stickerPackLink), QUrl::StrictMode);
    if (!link.isValid() || link.scheme().isEmpty())
        throw ExportError(ExportError::Kind::unknown);
    if (!HandOff::shared().canOpen(link))
        throw ExportError(ExportError::Kind::whatsappNotInstalled);
    // Without the encoder every sticker would go as PNG: say so rather than hand over a lesser pack.
    if (!StickerImaging::available())
        throw ExportError(ExportError::Kind::unavailable);

    // Reading the files, decoding, fitting and encoding happen on a worker thread; only the folder
    // (which follows the signed-in user) is looked up here.
    QFuture<std::pair<QByteArray, std::optional<ExportError>>> preparing =
        QtConcurrent::run(&platform::longWorkPool(), [folder = WyvraDataService::stickerImagesDirectory(),
                           stickers]() -> std::pair<QByteArray, std::optional<ExportError>> {
            // Errors cross the thread as a value, because QtConcurrent replaces exceptions that
            // are not QException with QUnhandledException and the kind and count would be lost.
            try {
                return {packData(packItems(folder, stickers)), std::nullopt};
            } catch (const ExportError& error) {
                return {{}, error};
            } catch (...) {
                return {{}, ExportError(ExportError::Kind::unknown)};
            }
        });
    auto prepared = co_await preparing;
    if (prepared.second)
        throw *prepared.second;
    // The pack must be on the clipboard before the link is opened, since the link itself carries
    // no data.
    HandOff::shared().putOnClipboard(QString::fromLatin1(pasteboardType), prepared.first, pasteboardLifetime);
    HandOff::shared().open(link);
}

} // namespace wyvra::WhatsAppStickerService
