// The studio's reference images (intake, encoding, reuse) and the two ways an image leaves it:
// saving to the pictures folder and sharing.

#include "Wyvra/imagestudio/ImageStudioStore.h"
#include "Wyvra/imagestudio/ImageStudioView.h"
#include "Wyvra/imagestudio/PhotoLibrary.h"
#include "Wyvra/ui/ShareSheet.h"
#include "platform/folders/DialogFolders.h"
#include "platform/tasks/LongWorkPool.h"

#include <QBuffer>
#include <QCoro/QCoroFuture>
#include <QFile>
#include <QFileDialog>
#include <QImageReader>
#include <QImageWriter>
#include <QStandardPaths>
#include <QtConcurrent/QtConcurrentRun>

using namespace Qt::StringLiterals;

namespace wyvra {

namespace {

// One camera for the whole process, shared by all views: setCamera fills it, cameraAvailable and
// takePhoto read it.
ImageStudioView::Camera& cameraSlot()
{
    static ImageStudioView::Camera camera;
    return camera;
}

std::optional<QByteArray> jpeg(const QImage& picture, int quality)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(quality);
    // JPEG has no transparency, so the picture goes to an opaque format first.
    if (!writer.write(picture.convertToFormat(QImage::Format_RGB32)))
        return std::nullopt;
    return bytes;
}

std::optional<QImage> decode(const QByteArray& bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // Applies the rotation stored in the file. jpeg passes on pixels only, so a photo taken
    // sideways would otherwise lose its orientation when encoded again.
    reader.setAutoTransform(true);
    QImage picture = reader.read();
    if (picture.isNull())
        return std::nullopt;
    return picture;
}

const QString imageFilter()
{
    return QObject::tr("Images (*.png *.jpg *.jpeg *.webp *.gif *.bmp *.heic *.tif *.tiff)");
}

} // namespace

void ImageStudioView::setCamera(Camera camera)
{
    cameraSlot() = std::move(camera);
}

bool ImageStudioView::cameraAvailable()
{
    const Camera& camera = cameraSlot();
    // open is tested here as well because takePhoto calls it with no check but this one.
    return camera.open && camera.available && camera.available();
}

// Tries the longer side at 1024, then 768, then 512, each at quality 85, 70 and 55, and returns
// the first result within referenceByteLimit. A picture of 4000 by 3000 is tried at 1024 by 768,
// 768 by 576 and 512 by 384. If none fits, the smallest one is returned although it is over the
// limit; nullopt means a null picture or that no encoding succeeded.
std::optional<ImageStudioView::EncodedReference> ImageStudioView::encodeReference(const QImage& picture)
{
    if (picture.isNull())
        return std::nullopt;
    std::optional<EncodedReference> best;
    for (const int limit : {1024, 768, 512}) {
        // Never enlarged; one pixel per point.
        const double scale = std::min(1.0, double(limit) / std::max(picture.width(), picture.height()));
        // A very thin picture would round to nothing: 5000 by 2 at scale 0.2048 gives 1024 by 0,
        // so the height is raised to 1.
        const QSize size(std::max(1, qRound(picture.width() * scale)), std::max(1, qRound(picture.height() * scale)));
        const QImage redrawn = size == picture.size() ? picture : picture.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        for (const int quality : {85, 70, 55}) {
            const std::optional<QByteArray> bytes = jpeg(redrawn, quality);
            if (!bytes)
                continue;
            if (bytes->size() <= referenceByteLimit)
                return EncodedReference{*bytes, redrawn};
            if (!best || bytes->size() < best->data.size())
                best = EncodedReference{*bytes, redrawn};
        }
    }
    return best;
}

QCoro::Task<void> ImageStudioView::addReference(QByteArray bytes)
{
    if (m_references.size() >= maximumReferences)
        co_return;
    // Compared after the wait. restoreReferences raises the count, so a picture begun before the
    // list was replaced is dropped, while two additions running side by side both get in if there
    // is room.
    const int epoch = m_referencesEpoch;
    // The view can be destroyed while the coroutine is suspended, so self has to be tested after a
    // co_await before a member is used.
    QPointer<ImageStudioView> self(this);
    QFuture<std::optional<EncodedReference>> work = QtConcurrent::run(&platform::longWorkPool(), [bytes]() -> std::optional<EncodedReference> {
        const std::optional<QImage> picture = decode(bytes);
        return picture ? encodeReference(*picture) : std::nullopt;
    });
    const std::optional<EncodedReference> encoded = co_await work;
    // A list cleared or replaced meanwhile, or filled up, drops the late picture.
    if (!self || !encoded || self->m_references.size() >= maximumReferences || self->m_referencesEpoch != epoch)
        co_return;
    self->m_references.append(ReferenceImage{QUuid::createUuid(), encoded->data, encoded->picture});
    // Marks the list as the user's, which stops restoreReferences from replacing it while it holds
    // anything.
    self->m_referencesArePlacedByApp = false;
    Q_EMIT self->stateChanged();
}

// A file that can't be opened and one with no content both end as empty bytes and add nothing.
QCoro::Task<void> ImageStudioView::addReferenceFile(QString path)
{
    QPointer<ImageStudioView> self(this);
    QFuture<QByteArray> reading = QtConcurrent::run(&platform::longWorkPool(), [path] {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    });
    const QByteArray bytes = co_await reading;
    if (!self || bytes.isEmpty())
        co_return;
    co_await self->addReference(bytes);
}

// addReference takes encoded bytes, so the picture is first written as JPEG at quality 90 and then
// follows the same path as a file, including the size reduction.
QCoro::Task<void> ImageStudioView::addCameraPicture(QImage picture)
{
    QPointer<ImageStudioView> self(this);
    QFuture<std::optional<QByteArray>> encoding = QtConcurrent::run(&platform::longWorkPool(), [picture] { return jpeg(picture, 90); });
    const std::optional<QByteArray> bytes = co_await encoding;
    if (!self || !bytes)
        co_return;
    co_await self->addReference(*bytes);
}

void ImageStudioView::removeReference(const QUuid& id)
{
    m_references.removeIf([&id](const ReferenceImage& reference) { return reference.id == id; });
    // What remains now counts as the user's choice.
    m_referencesArePlacedByApp = false;
    Q_EMIT stateChanged();
}

// Loads the files one after another, which keeps the order of paths; one that can't be read or
// decoded is skipped. The stored bytes are used as they are, without encodeReference. Nothing in
// the view changes until the whole list has been gone through.
QCoro::Task<void> ImageStudioView::restoreReferences(QStringList paths, QUuid token)
{
    QPointer<ImageStudioView> self(this);
    QList<ReferenceImage> loaded;
    for (const QString& path : paths) {
        const std::optional<QByteArray> bytes = co_await ImageStudioStore::readImageData(path);
        if (!bytes)
            continue;
        QFuture<std::optional<QImage>> decoding = QtConcurrent::run(&platform::longWorkPool(), [data = *bytes] { return decode(data); });
        if (const std::optional<QImage> picture = co_await decoding)
            loaded.append(ReferenceImage{QUuid::createUuid(), *bytes, *picture});
    }
    // A token that no longer matches m_activeReuseID means this result is out of date, so it is
    // dropped.
    if (!self || self->m_activeReuseID != token)
        co_return;
    // The user attached images of their own while these loaded.
    if (!self->m_references.isEmpty() && !self->m_referencesArePlacedByApp)
        co_return;
    self->m_references = loaded;
    // Makes an addReference still at work drop its picture instead of adding it to the new list.
    ++self->m_referencesEpoch;
    self->m_referencesArePlacedByApp = true;
    Q_EMIT self->stateChanged();
}

void ImageStudioView::choosePhoto()
{
    // The desktop has no photo library: the pictures folder is where photos are.
    auto* dialog = new QFileDialog(window(), tr("Choose Photo"),
                                   platform::DialogFolders::start(platform::DialogFolders::Kind::pictures), imageFilter());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setObjectName(u"choosePhotoDialog"_s);
    connect(dialog, &QFileDialog::fileSelected, this, [this](const QString& path) {
        platform::DialogFolders::remember(platform::DialogFolders::Kind::pictures, path);
        QCoro::connect(addReferenceFile(path), this, [] {});
    });
    dialog->open();
}

// Differs from choosePhoto only in title and object name. Both start from and remember
// Kind::pictures, so they share one folder.
void ImageStudioView::chooseFile()
{
    auto* dialog = new QFileDialog(window(), tr("Upload File"),
                                   platform::DialogFolders::start(platform::DialogFolders::Kind::pictures), imageFilter());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setObjectName(u"uploadFileDialog"_s);
    connect(dialog, &QFileDialog::fileSelected, this, [this](const QString& path) {
        platform::DialogFolders::remember(platform::DialogFolders::Kind::pictures, path);
        QCoro::connect(addReferenceFile(path), this, [] {});
    });
    dialog->open();
}

void ImageStudioView::takePhoto()
{
    if (!cameraAvailable())
        return;
    QPointer<ImageStudioView> self(this);
    // The answer may come after the view is gone, or without a picture; both are ignored.
    cameraSlot().open(this, [self](std::optional<QImage> picture) {
        if (self && picture && !picture->isNull())
            QCoro::connect(self->addCameraPicture(*picture), self.data(), [] {});
    });
}

QCoro::Task<void> ImageStudioView::saveToPhotos(GeneratedImage image)
{
    QPointer<ImageStudioView> self(this);
    const std::optional<QImage> loaded = co_await ImageStudioStore::loadImage(image.imagePath);
    // An image that can't be loaded ends this without a toast; a refused folder or a failed save
    // is reported.
    if (!self || !loaded)
        co_return;
    PhotoLibrary& library = PhotoLibrary::shared();
    const PhotoLibrary::Authorization answer = library.requestAddOnlyAuthorization();
    if (answer != PhotoLibrary::Authorization::authorized && answer != PhotoLibrary::Authorization::limited) {
        self->showToast(tr("Couldn't save: the folder Pictures/Wyvra can't be written to."));
        co_return;
    }
    const bool saved = co_await library.addImage(*loaded);
    if (self)
        self->showToast(saved ? tr("Saved to Pictures/Wyvra") : tr("Couldn't save to Pictures/Wyvra."));
}

QCoro::Task<void> ImageStudioView::shareImage(GeneratedImage image)
{
    QPointer<ImageStudioView> self(this);
    const std::optional<QImage> loaded = co_await ImageStudioStore::loadImage(image.imagePath);
    if (!self || !loaded)
        co_return;
    // A fresh id each time, so sharing the same image twice gives two distinct items.
    self->m_shareItem = ShareItem{QUuid::createUuid(), *loaded};
    ShareSheet::shared().presentImage(self, *loaded);
}

} // namespace wyvra
