/*
 * Opens the file dialogs and the camera cover and passes the result to the attachments object.
 * choosePhoto() and chooseFile() differ in title, folder and filters and share openDialog();
 * takePhoto() builds on capturePhoto(), which hands the bare image to its callback. Each of these
 * returns at once and ends in a callback, so the attachments object is held through a QPointer and
 * tested again there.
 */
#include "Wyvra/assistant/AttachmentPickers.h"

#include "Wyvra/assistant/AssistantAttachments.h"
#include "Wyvra/assistant/CameraCaptureView.h"
#include "platform/folders/DialogFolders.h"

#include <QDialog>
#include <QFileDialog>
#include <QPointer>
#include <QStandardPaths>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace wyvra::AttachmentPickers {

namespace {

void openDialog(QWidget* parent, const QString& title, const QString& folder, const QStringList& filters,
                AssistantAttachments& attachments, bool photo)
{
    auto* dialog = new QFileDialog(parent, title, folder);
    // The dialog frees itself once closed. A cancelled one emits no fileSelected, so nothing is
    // remembered or attached.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setNameFilters(filters);
    dialog->setWindowModality(Qt::WindowModal);
    QPointer<AssistantAttachments> target(&attachments);
    QObject::connect(dialog, &QFileDialog::fileSelected, dialog, [target, photo](const QString& path) {
        if (path.isEmpty())
            return;
        // Comes before the test of the target, so the folder is remembered even if the attachments
        // object is gone.
        platform::DialogFolders::remember(photo ? platform::DialogFolders::Kind::pictures : platform::DialogFolders::Kind::documents,
                                          path);
        if (!target)
            return;
        if (photo)
            target->attachPhoto(path);
        else
            target->attachFile(path);
    });
    dialog->open();
}

} // namespace

void choosePhoto(QWidget* parent, AssistantAttachments& attachments)
{
    // Only the first entry of importableFileTypes() is offered, so the order of that list matters
    // here; value(0) gives an empty string for an empty list instead of failing.
    openDialog(parent, AssistantAttachments::tr("Choose a Photo"),
               platform::DialogFolders::start(platform::DialogFolders::Kind::pictures),
               {AssistantAttachments::importableFileTypes().value(0)}, attachments, true);
}

void chooseFile(QWidget* parent, AssistantAttachments& attachments)
{
    QStringList filters = AssistantAttachments::importableFileTypes();
    // The joined entry goes first, which makes it the filter the dialog starts with. Its patterns
    // are spelled out here, apart from importableFileTypes(), so a new type needs an entry in
    // both.
    filters.prepend(AssistantAttachments::tr("Supported files (%1)")
                        .arg(QStringList{u"*.png *.jpg *.jpeg *.gif *.webp *.bmp *.heic *.heif *.tif *.tiff"_s, u"*.pdf"_s,
                                         u"*.txt *.text"_s, u"*.csv"_s, u"*.mp3 *.m4a *.wav *.ogg *.oga *.opus *.flac *.aac"_s,
                                         u"*.md *.markdown"_s, u"*.docx"_s}
                                 .join(u' ')));
    openDialog(parent, AssistantAttachments::tr("Attach a File"),
               platform::DialogFolders::start(platform::DialogFolders::Kind::documents), filters, attachments, false);
}

bool cameraAvailable()
{
    return CameraCaptureView::cameraAvailable();
}

void capturePhoto(QWidget* parent, std::function<void(std::optional<QImage>)> done)
{
    // Over the whole window, as a full-screen cover would be.
    QWidget* window = parent ? parent->window() : nullptr;
    auto* cover = new QDialog(window, Qt::FramelessWindowHint);
    cover->setAttribute(Qt::WA_DeleteOnClose);
    cover->setWindowModality(Qt::WindowModal);
    cover->setObjectName(u"cameraCover"_s);
    auto* layout = new QVBoxLayout(cover);
    layout->setContentsMargins(0, 0, 0, 0);
    // The camera view is a child of the cover and holds this callback, so a guard is used instead
    // of a bare pointer.
    QPointer<QDialog> guard(cover);
    auto* camera = new CameraCaptureView([guard, done = std::move(done)](std::optional<QImage> image) {
        // Closing deletes the cover only later, from the event loop, so the view and its callback
        // are still alive when `done` runs.
        if (guard)
            guard->close();
        done(std::move(image));
    }, cover);
    layout->addWidget(camera);
    if (window)
        cover->setGeometry(window->geometry());
    else
        cover->resize(720, 540);
    cover->open();
}

void takePhoto(QWidget* parent, AssistantAttachments& attachments)
{
    QPointer<AssistantAttachments> target(&attachments);
    capturePhoto(parent, [target](std::optional<QImage> image) {
        // A cancelled capture arrives as an empty optional and attaches nothing.
        if (image && target)
            target->attachCameraPhoto(*image);
    });
}

} // namespace wyvra::AttachmentPickers
