/*
 * Holds what the user has chosen for a new sticker and carries out the slow steps behind it. A
 * photo or a generated picture goes through processImage(), which cuts out the subject, fits it
 * and sets previewImage; caption and border are added only when composedImage() is asked for.
 * isGenerating and isProcessing mark the running steps and hold back saving. save() writes the
 * picture first, then the list entry, then starts the upload and emits saved(). Coroutines that
 * touch the model after a wait first check that it still exists.
 */
#include "Wyvra/stickers/StickerCreatorModel.h"

#include "Wyvra/appgroup/Stickers.h"
#include "Wyvra/imagestudio/ImageGenerationService.h"
#include "Wyvra/stickers/StickerImageProcessor.h"
#include "Wyvra/sync/StickerSync.h"
#include "Wyvra/telemetry/ActivityTracker.h"
#include "platform/tasks/LongWorkPool.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QCoro/QCoroFuture>
#include <QFileInfo>
#include <QImageWriter>
#include <QPointer>
#include <QUrl>
#include <QUuid>
#include <QtConcurrent/QtConcurrentRun>

using namespace Qt::StringLiterals;

namespace wyvra {

namespace {

// White space at both ends, line breaks kept (the prompt and the caption).
QString trimmedSpaces(const QString& text)
{
    // Shares the composer's rule, so hasCaption() agrees with what is really drawn.
    return StickerComposer::drawnCaption(text);
}

} // namespace

StickerCreatorModel::StickerCreatorModel(ImageGenerationService& imageGen, QObject* parent)
    : QObject(parent)
    , m_imageGen(imageGen)
{
    // The service's changes are passed on as the model's own, so a view has one signal to follow
    // for both.
    connect(&m_imageGen, &ImageGenerationService::changed, this, &StickerCreatorModel::changed);
}

void StickerCreatorModel::setMode(Mode value)
{
    // Like the other setters, this emits even when the value is the same, so a slot on changed()
    // must not call a setter back unconditionally.
    mode = value;
    Q_EMIT changed();
}

void StickerCreatorModel::setPrompt(const QString& value)
{
    aiPrompt = value;
    Q_EMIT changed();
}

void StickerCreatorModel::setStickerText(const QString& value)
{
    stickerText = value;
    Q_EMIT changed();
}

void StickerCreatorModel::setTitle(const QString& value)
{
    title = value;
    Q_EMIT changed();
}

void StickerCreatorModel::setTextPosition(StickerComposer::TextPosition value)
{
    textPosition = value;
    Q_EMIT changed();
}

void StickerCreatorModel::setColorIdx(int value)
{
    colorIdx = value;
    Q_EMIT changed();
}

void StickerCreatorModel::setStickerBorder(bool value)
{
    stickerBorder = value;
    Q_EMIT changed();
}

bool StickerCreatorModel::canSave() const
{
    // The title is trimmed of line breaks too here, so a name of white space alone does not count.
    return previewImage && !isProcessing && !isGenerating && !title.trimmed().isEmpty();
}

bool StickerCreatorModel::hasCaption() const
{
    return !trimmedSpaces(stickerText).isEmpty();
}

bool StickerCreatorModel::modelInstalled() const
{
    // Asks the file system on each call, so a model folder removed meanwhile is noticed.
    return QFileInfo::exists(m_imageGen.modelFolder()) && m_imageGen.isModelDownloaded();
}

bool StickerCreatorModel::needsImageModel() const
{
    return !modelInstalled() && !m_imageGen.isPipelineLoaded() && !m_imageGen.isLoadingModel();
}

bool StickerCreatorModel::canGenerate() const
{
    return !trimmedSpaces(aiPrompt).isEmpty();
}

QImage StickerCreatorModel::composedImage(const QImage& canvas) const
{
    return StickerComposer::composedImage(canvas, {stickerText, textPosition, colorIdx, stickerBorder});
}

void StickerCreatorModel::appeared()
{
    // The load is started but not waited for; later progress arrives through the service's
    // changed().
    QCoro::connect(m_imageGen.loadModelIfAvailable(), this, [] {});
    if (modelInstalled() || m_imageGen.isPipelineLoaded()) {
        errorMsg.reset();
        Q_EMIT changed();
    }
}

void StickerCreatorModel::startGeneration()
{
    const QString prompt = trimmedSpaces(aiPrompt);
    // Return in the prompt field while a generation runs would start a second one over it.
    if (prompt.isEmpty() || isGenerating)
        return;
    isGenerating = true;
    errorMsg.reset();
    // Dropping the old picture makes room for the progress display and keeps canSave() false.
    previewImage.reset();
    Q_EMIT changed();
    QCoro::connect(runGeneration(prompt), this, [] {});
}

QCoro::Task<void> StickerCreatorModel::runGeneration(QString prompt)
{
    // The model can be destroyed while the coroutine waits, and the pointer is then null. No
    // member may be touched after a co_await before this is checked.
    QPointer<StickerCreatorModel> self(this);
    // Named, not temporaries inside co_await: GCC 12 mishandles those.
    QString request = prompt + QString::fromLatin1(promptSuffix);
    QCoro::Task<ImageGenerationService::GenerationResult> generation = m_imageGen.generate(std::move(request), false, std::nullopt, {});
    const ImageGenerationService::GenerationResult result = co_await std::move(generation);
    if (!self)
        co_return;
    isGenerating = false;
    if (result.image && !result.image->isNull()) {
        Q_EMIT changed();
        QCoro::Task<void> processing = processImage(*result.image);
        // Nothing of the model is used after this wait, so no second check is needed.
        co_await std::move(processing);
        co_return;
    }
    errorMsg = generationFailureMessage();
    Q_EMIT changed();
}

void StickerCreatorModel::toggleGeneration()
{
    if (!isGenerating) {
        startGeneration();
        return;
    }
    if (m_imageGen.isGenerating())
        m_imageGen.cancelGeneration();
    // The flag falls at once, so the button changes without waiting for the service to finish.
    isGenerating = false;
    Q_EMIT changed();
}

QString StickerCreatorModel::generationFailureMessage() const
{
    const QString status = m_imageGen.generationStatus();
    // A text that differs from the raw status means the service has a wording for that state, and
    // it goes first.
    const QString shown = ImageGenerationService::modelStateText(status);
    if (shown != status)
        return shown;
    // The prefix is six characters long: "Error: out of memory" is shown as "out of memory".
    if (status.startsWith(u"Error:"_s))
        return status.mid(6).trimmed();
    if (!status.isEmpty())
        return status;
    return QCoreApplication::translate("StickerCreatorSheet", "Generation failed. Try a different prompt.");
}

QCoro::Task<void> StickerCreatorModel::processImage(QImage image)
{
    // The image is a by-value parameter, so it lives in the coroutine's frame even after the
    // caller has returned.
    QPointer<StickerCreatorModel> self(this);
    isProcessing = true;
    errorMsg.reset();
    Q_EMIT changed();
    QImage cut;
    bool cutOutMissing = false;
    try {
        QCoro::Task<QImage> cutting = StickerImageProcessor::removeBackground(image);
        cut = co_await std::move(cutting);
    } catch (const StickerImageProcessor::Failure& failure) {
        // Only a missing cut-out feature is reported to the user; other failures fall back to the
        // whole picture silently.
        cutOutMissing = failure.error() == StickerImageProcessor::ProcessorError::unavailable;
        cut = QImage(); // no subject, or it could not be rendered: the whole picture is used
    } catch (...) {
        cut = QImage();
    }
    QImage source = cut.isNull() ? image : cut;
    // Runs on a pool thread to keep the window responsive. The lambda holds its own QImage and
    // nothing of the model, which may be gone by then.
    QFuture<QImage> fitting = QtConcurrent::run(&platform::longWorkPool(), [source] { return StickerImageProcessor::fitToCanvas(source); });
    QImage fitted = co_await fitting;
    if (!self)
        co_return;
    previewImage = fitted;
    if (cutOutMissing)
        errorMsg = tr("Removing the background isn't available in this version, so the whole picture is used.");
    isProcessing = false;
    Q_EMIT changed();
}

QCoro::Task<void> StickerCreatorModel::processPhoto(QByteArray bytes)
{
    // Undecodable bytes end here before any state changes, so an earlier preview stays.
    const QImage image = StickerImageProcessor::normalizedOrientation(bytes);
    if (image.isNull())
        co_return;
    QCoro::Task<void> processing = processImage(image);
    co_await std::move(processing);
}

bool StickerCreatorModel::save()
{
    if (!previewImage)
        return false;
    const QImage composed = composedImage(*previewImage);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    // Encoded in memory first, so a failed encoding leaves no file behind.
    if (!QImageWriter(&buffer, "png").write(composed))
        return false;
    const std::optional<QString> name = WyvraDataService::saveStickerPNG(png);
    if (!name)
        return false;
    const WyvraDataService::StickerEntry entry(title.trimmed(), QString(), WyvraDataService::defaultStickerEmoji.toString(), *name);
    // A list file that cannot be read is left alone (it may hold stickers a newer keyboard wrote);
    // the picture then goes too, and the sheet stays open.
    if (!WyvraDataService::addSticker(entry)) {
        WyvraDataService::deleteStickerImage(*name);
        return false;
    }
    // Tied to the application rather than to this model, because the sheet closes on saved() while
    // the upload may still run. Its result is ignored: the sticker is already stored.
    QCoro::connect(LibrarySync::pushSticker(entry), qApp, [](bool) {});
    ActivityTracker::shared().track(u"sticker_created"_s, mode == Mode::upload ? u"upload"_s : u"ai"_s,
                                    {{u"has_text"_s, hasCaption()}, {u"has_border"_s, stickerBorder}});
    Q_EMIT saved();
    return true;
}

QString stickerSupportAddress()
{
    // A variable holding only white space counts as unset.
    const QString configured = qEnvironmentVariable("WYVRA_SUPPORT_EMAIL").trimmed();
    return configured.isEmpty() ? u"support@wyvra.app"_s : configured;
}

QUrl stickerReportUrl(const QUuid& id, const QString& title)
{
    const QString uuid = id.toString(QUuid::WithoutBraces).toUpper();
    const QString subject = u"Report sticker — "_s + uuid;
    const QString body = u"Sticker ID: "_s + uuid + u"\nTitle: "_s + title
        + u"\n\nPlease describe why this content is being reported:\n"_s;
    // Encoding keeps characters of the title from being read as URL syntax: "Cats & Dogs" becomes
    // "Cats%20%26%20Dogs", where a bare & would start a new mail field.
    const auto encode = [](const QString& text) { return QString::fromLatin1(QUrl::toPercentEncoding(text)); };
    return QUrl(u"mailto:"_s + stickerSupportAddress() + u"?subject="_s + encode(subject) + u"&body="_s + encode(body),
                QUrl::StrictMode);
}

} // namespace wyvra
