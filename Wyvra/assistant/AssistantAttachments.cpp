/*
 * Turns a picked photo, file or camera image into an uploaded attachment. The three entry
 * coroutines do their reading and encoding on readingQueue, come back to check that this object
 * and the tab still exist, and hand a payload to uploadAttachment. That adds a chip under a
 * temporary negative id, runs the upload steps and then replaces the chip with a ready or a failed
 * one. Changes to the chips are announced through the tab's changed signal, which also makes this
 * object drop the bytes of failed chips that are gone.
 */
#include "Wyvra/assistant/AssistantAttachments.h"

#include "Wyvra/core/AttachmentService.h"
#include "platform/json/JsonValue.h"
#include "platform/time/Clock.h"
#include "platform/time/SerialQueue.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>
#include <QMimeDatabase>
#include <QPainter>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace wyvra {

namespace {

using Chip = AIAssistantTab::PendingAttachment;

// The outcome starts as unreadable, so an early return in readWhole reports a failure without
// setting anything. The jpeg is filled only when it was asked for and the bytes decoded as an
// image; a file can be read and still have none.
struct ReadFile {
    enum class Outcome { read, unreadable, tooLarge };
    Outcome outcome = Outcome::unreadable;
    QByteArray bytes;
    std::optional<QByteArray> jpeg;
};

// The whole file, its size checked before anything is read; a file that grows past the limit
// while it is read is refused all the same.
ReadFile readWhole(const QString& path)
{
    ReadFile result;
    const QFileInfo info(path);
    if (!info.isFile())
        return result;
    if (info.size() > AssistantAttachments::maxFileBytes) {
        result.outcome = ReadFile::Outcome::tooLarge;
        return result;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return result;
    // One byte more than the limit is asked for, so a file that grew after the size check shows
    // itself: 26214400 bytes pass, 26214401 are refused.
    result.bytes = file.read(AssistantAttachments::maxFileBytes + 1);
    if (result.bytes.size() > AssistantAttachments::maxFileBytes) {
        result.bytes.clear();
        result.outcome = ReadFile::Outcome::tooLarge;
        return result;
    }
    // An empty file counts as unreadable, as does one whose reading broke off; partial bytes are
    // cleared so that they cannot be uploaded.
    if (file.error() != QFileDevice::NoError || result.bytes.isEmpty()) {
        result.bytes.clear();
        return result;
    }
    result.outcome = ReadFile::Outcome::read;
    return result;
}

std::optional<QByteArray> jpegOfBytes(const QByteArray& bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    QImageReader reader(&buffer);
    // Applies the orientation stored in the picture to its pixels. The JPEG is written anew from
    // those pixels, so a photo taken sideways would otherwise stay sideways.
    reader.setAutoTransform(true);
    const QImage image = reader.read();
    if (image.isNull())
        return std::nullopt;
    return AssistantAttachments::jpegForUpload(image);
}

// The file read on the reading queue and, when asked and it reads, re-encoded as JPEG there too.
QCoro::Task<ReadFile> readOffMain(QString path, bool asJpeg)
{
    // The path is captured by value because the work runs later on another thread.
    auto work = [path, asJpeg] {
        ReadFile result = readWhole(path);
        if (asJpeg && result.outcome == ReadFile::Outcome::read)
            result.jpeg = jpegOfBytes(result.bytes);
        return result;
    };
    // Each task is made in a statement of its own and then awaited: GCC 12 may destroy a temporary
    // of an awaited full-expression twice.
    auto reading = AssistantAttachments::readingQueue().run(std::move(work));
    co_return co_await std::move(reading);
}

} // namespace

platform::SerialQueue& AssistantAttachments::readingQueue()
{
    // One queue shared by all instances, made on first use.
    static platform::SerialQueue queue(u"com.orvane.wyvra.assistant.attachments"_s);
    return queue;
}

AssistantAttachments::AssistantAttachments(AIAssistantTab& tab, QObject* parent)
    : QObject(parent)
    , m_tab(&tab)
{
    // Whoever changes the chips only has to emit changed; the kept bytes are then matched against
    // the chips still there.
    connect(&tab, &AIAssistantTab::changed, this, &AssistantAttachments::dropOrphanedPayloads);
}

// --- Texts

QString AssistantAttachments::photoUnreadableText()
{
    return tr("Couldn't read that photo. Please try another one.");
}

QString AssistantAttachments::cameraUnreadableText()
{
    return tr("Couldn't read that photo. Please try again.");
}

QString AssistantAttachments::fileUnreadableText()
{
    return tr("Couldn't read that file. Please try another one.");
}

QString AssistantAttachments::tooLargeText()
{
    // The division turns the limit back into megabytes, here 25, so the text follows maxFileBytes.
    return tr("That file is too large to attach. Choose one under %1 MB.").arg(maxFileBytes / (1024 * 1024));
}

QString AssistantAttachments::limitText()
{
    // The 3 is part of the text and has to change together with maxAttachments.
    return tr("You can attach up to 3 files per message.");
}

QString AssistantAttachments::attachFailedText()
{
    return tr("Couldn't attach this file. Please try again.");
}

// --- Helpers

QSize AssistantAttachments::uploadSize(QSize size)
{
    const int longer = std::max(size.width(), size.height());
    if (longer <= maxImageSide)
        return size;
    // 4000 by 3000 gives a scale of 0.512 and so 2048 by 1536. The lower bound of 1 is for very
    // thin images: 10000 by 2 would round to a height of 0, and an image without height cannot be
    // encoded.
    const double scale = double(maxImageSide) / longer;
    return QSize(std::max(1, int(std::lround(size.width() * scale))), std::max(1, int(std::lround(size.height() * scale))));
}

std::optional<QByteArray> AssistantAttachments::jpegForUpload(const QImage& image)
{
    if (image.isNull())
        return std::nullopt;
    const QSize target = uploadSize(image.size());
    // The aspect ratio is already settled by uploadSize; ignoring it here makes the result exactly
    // the target size.
    QImage drawn = target == image.size() ? image : image.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // JPEG has no transparency: what was see-through lies on white, as on a page.
    if (drawn.hasAlphaChannel()) {
        QImage flat(drawn.size(), QImage::Format_RGB32);
        flat.fill(Qt::white);
        // The painter is a temporary, so it has finished with flat before flat is assigned on the
        // next line.
        QPainter(&flat).drawImage(0, 0, drawn);
        drawn = flat;
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(jpegQuality);
    if (!writer.write(drawn) || bytes.isEmpty())
        return std::nullopt;
    return bytes;
}

QString AssistantAttachments::mimeTypeForPath(const QString& path)
{
    // By the extension alone: a name such as "README" says nothing of what the file holds.
    if (QFileInfo(path).suffix().isEmpty())
        return u"application/octet-stream"_s;
    // Matching by extension leaves the contents unopened, so this does no file reading on the
    // calling thread.
    const QMimeType type = QMimeDatabase().mimeTypeForFile(path, QMimeDatabase::MatchExtension);
    if (!type.isValid() || type.isDefault())
        return u"application/octet-stream"_s;
    return type.name();
}

QStringList AssistantAttachments::importableFileTypes()
{
    // The patterns in brackets are what the file dialog filters by, so a translation must leave
    // them as they are.
    static const QStringList types{
        tr("Images (*.png *.jpg *.jpeg *.gif *.webp *.bmp *.heic *.heif *.tif *.tiff)"),
        tr("PDF documents (*.pdf)"),
        tr("Plain text (*.txt *.text)"),
        tr("Comma-separated values (*.csv)"),
        tr("Audio (*.mp3 *.m4a *.wav *.ogg *.oga *.opus *.flac *.aac)"),
        tr("Markdown (*.md *.markdown)"),
        tr("Word documents (*.docx)"),
    };
    return types;
}

qint64 AssistantAttachments::temporaryId(qsizetype chipCount)
{
    const qint64 ms = platform::Clock::now().toMSecsSinceEpoch();
    // The count keeps apart chips added within the same millisecond: at 1000 ms the first chip
    // gets -1000 and the second, with one chip shown, -1001.
    return -ms - qint64(chipCount);
}

// --- The flows

QCoro::Task<void> AssistantAttachments::attachPhoto(QString path)
{
    QPointer<AssistantAttachments> self(this);
    auto reading = readOffMain(path, true);
    const ReadFile read = co_await std::move(reading);
    // While the coroutine was suspended this object may have been destroyed. self is tested first
    // because m_tab is a member and must not be touched in that case.
    if (!self || !m_tab)
        co_return;
    if (read.outcome == ReadFile::Outcome::tooLarge) {
        m_tab->flashSaveToast(tooLargeText());
        co_return;
    }
    // Covers both a file that could not be read and one that was read but is not a decodable
    // image.
    if (!read.jpeg) {
        m_tab->flashSaveToast(photoUnreadableText());
        co_return;
    }
    AttachmentPayload payload{*read.jpeg, u"photo.jpg"_s, u"image/jpeg"_s};
    auto upload = uploadAttachment(std::move(payload));
    co_await std::move(upload);
}

QCoro::Task<void> AssistantAttachments::attachFile(QString path)
{
    QPointer<AssistantAttachments> self(this);
    const QString mime = mimeTypeForPath(path);
    // Only files whose extension names an image type are decoded; others keep their bytes as they
    // are.
    auto reading = readOffMain(path, mime.startsWith(u"image/"_s));
    const ReadFile read = co_await std::move(reading);
    if (!self || !m_tab)
        co_return;
    if (read.outcome == ReadFile::Outcome::tooLarge) {
        m_tab->flashSaveToast(tooLargeText());
        co_return;
    }
    if (read.outcome != ReadFile::Outcome::read) {
        m_tab->flashSaveToast(fileUnreadableText());
        co_return;
    }
    const QFileInfo info(path);
    AttachmentPayload payload;
    if (read.jpeg) {
        // The name follows the new format: "trip.day1.png" becomes "trip.day1.jpg". A file called
        // just ".png" has no base name and becomes "photo.jpg".
        const QString base = info.completeBaseName();
        payload = {*read.jpeg, base.isEmpty() ? u"photo.jpg"_s : base + u".jpg"_s, u"image/jpeg"_s};
    } else {
        // Also the way for an image that was read but could not be decoded here: its original
        // bytes go up under its own name and type.
        payload = {read.bytes, info.fileName(), mime};
    }
    auto upload = uploadAttachment(std::move(payload));
    co_await std::move(upload);
}

QCoro::Task<void> AssistantAttachments::attachCameraPhoto(QImage image)
{
    QPointer<AssistantAttachments> self(this);
    // The lambda holds its own QImage, which shares the pixels, so the encoding does not depend on
    // this coroutine's argument.
    auto work = [image] { return jpegForUpload(image); };
    auto encoding = readingQueue().run(std::move(work));
    const std::optional<QByteArray> jpeg = co_await std::move(encoding);
    if (!self || !m_tab)
        co_return;
    if (!jpeg) {
        m_tab->flashSaveToast(cameraUnreadableText());
        co_return;
    }
    AttachmentPayload payload{*jpeg, u"photo.jpg"_s, u"image/jpeg"_s};
    auto upload = uploadAttachment(std::move(payload));
    co_await std::move(upload);
}

// Runs without suspending up to the first co_await, so the limit check and the new chip form one
// step: a second upload started meanwhile already counts this chip.
QCoro::Task<bool> AssistantAttachments::uploadAttachment(AttachmentPayload payload)
{
    if (!m_tab)
        co_return false;
    QPointer<AssistantAttachments> self(this);
    // This reference is used only before the first co_await; after that the tab may be gone and
    // m_tab is checked again.
    AIAssistantTab& tab = *m_tab;
    if (tab.pendingAttachments.size() >= maxAttachments) {
        tab.flashSaveToast(limitText());
        co_return false;
    }
    const qint64 temporary = temporaryId(tab.pendingAttachments.size());
    tab.pendingAttachments.append({temporary, payload.name, u"document"_s, Chip::Status::uploading, {}});
    announce();

    json::Value body = {{"name", payload.name}, {"mime", payload.mime}, {"sizeBytes", qint64(payload.data.size())}};
    if (tab.currentSessionId)
        body["sessionId"] = *tab.currentSessionId;

    QString failure;
    std::optional<AttachmentService::Meta> meta;
    // The steps depend on each other: the grant gives the address for the PUT and the id for the
    // ingest. An exception in one skips the rest, so meta is set only when all three succeeded.
    try {
        const AttachmentService service;
        platform::UrlRequest request =
            service.authorizedRequest(QString::fromLatin1(AttachmentService::uploadGrantPath), "POST", body);
        auto granting = service.sendDecoding<AttachmentService::UploadGrant>(std::move(request));
        const AttachmentService::UploadGrant grant = co_await std::move(granting);
        auto putting = service.upload(payload.data, grant.uploadUrl, payload.mime);
        co_await std::move(putting);
        auto ingesting = service.ingest(grant.attachmentId);
        meta = co_await std::move(ingesting);
    } catch (const AttachmentService::AttachmentError& error) {
        failure = error.sentence();
    } catch (...) {
        failure = attachFailedText();
    }
    if (!self || !m_tab)
        co_return false;

    if (meta) {
        // From here the chip carries the id from the ingest instead of the temporary one, and the
        // payload's name where the answer has none. The signal still reports the temporary id, by
        // which the upload began.
        const bool shown = replacePendingAttachment(
            {meta->id, meta->name.isEmpty() ? payload.name : meta->name, meta->kind, Chip::Status::ready, {}}, temporary);
        announce();
        Q_EMIT uploadEnded(temporary, shown);
        co_return true;
    }
    // A chip removed meanwhile stays removed, and nothing is kept for it.
    if (replacePendingAttachment({temporary, payload.name, u"document"_s, Chip::Status::failed, failure}, temporary))
        failedAttachmentPayloads.insert(temporary, std::move(payload));
    announce();
    Q_EMIT uploadEnded(temporary, false);
    co_return false;
}

bool AssistantAttachments::replacePendingAttachment(const Chip& chip, qint64 id)
{
    if (!m_tab)
        return false;
    for (Chip& shown : m_tab->pendingAttachments) {
        // The chip's own id is accepted too, so a chip already standing under the final id is
        // overwritten.
        if (shown.id == id || shown.id == chip.id) {
            shown = chip;
            return true;
        }
    }
    return false;
}

void AssistantAttachments::retryAttachmentChip(qint64 id)
{
    const auto found = failedAttachmentPayloads.constFind(id);
    if (found == failedAttachmentPayloads.cend() || !m_tab)
        return;
    // Copied out first, because erasing the entry ends the life of what the iterator points to.
    AttachmentPayload payload = *found;
    failedAttachmentPayloads.erase(found);
    // The failed chip leaves before the upload starts, which frees its place under the limit. The
    // retry appears as a new chip at the end, with a new temporary id.
    m_tab->pendingAttachments.removeIf([id](const Chip& chip) { return chip.id == id; });
    announce();
    // The returned task is dropped on purpose of no result being needed; a QCoro task starts at
    // once and runs on without a holder.
    uploadAttachment(std::move(payload));
}

void AssistantAttachments::removeAttachmentChip(qint64 id)
{
    if (!m_tab)
        return;
    // An upload still running for this chip is not stopped; when it ends it finds no chip to
    // replace.
    m_tab->pendingAttachments.removeIf([id](const Chip& chip) { return chip.id == id; });
    failedAttachmentPayloads.remove(id);
    announce();
}

void AssistantAttachments::announce()
{
    if (m_tab)
        Q_EMIT m_tab->changed();
}

void AssistantAttachments::dropOrphanedPayloads()
{
    if (failedAttachmentPayloads.isEmpty() || !m_tab)
        return;
    // erase returns the following entry, so the iterator is advanced in just one of the two ways.
    for (auto it = failedAttachmentPayloads.begin(); it != failedAttachmentPayloads.end();) {
        const qint64 id = it.key();
        const bool shown = std::any_of(m_tab->pendingAttachments.cbegin(), m_tab->pendingAttachments.cend(),
                                       [id](const Chip& chip) { return chip.id == id; });
        it = shown ? std::next(it) : failedAttachmentPayloads.erase(it);
    }
}

} // namespace wyvra
