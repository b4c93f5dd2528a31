/*
 * Runs the camera screen as three states: live preview, review of the photo taken, and an error
 * text, each a page of m_stack. takePhoto() asks the device for a still, which returns through the
 * events to acceptCaptured(). usePhoto() and cancel() both end in finish(), which stops the camera
 * and calls the owner's callback. A value in m_captured means a photo is under review, and
 * m_finished bars a second report.
 */
#include "Wyvra/assistant/CameraCaptureView.h"

#include "Wyvra/ui/BarButton.h"
#include "Wyvra/ui/TextStyle.h"
#include "Wyvra/ui/Widgets.h"
#include "Wyvra/ui/KeyboardNavigation.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QResizeEvent>
#include <QStackedLayout>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace wyvra {

namespace {

BarButton* lightButton(const QString& title, std::function<void()> action, const QString& name, QWidget* parent)
{
    auto* button = new BarButton(title, std::move(action), parent);
    button->setObjectName(name);
    button->setTextColor(Qt::white);
    button->setFont(ui::font(ui::TextStyle::body, QFont::DemiBold));
    return button;
}

// The stretch pushes the two groups to opposite edges. The layout makes the buttons children of
// the holder, so hiding the holder hides them too.
QWidget* bar(QWidget* parent, std::initializer_list<QWidget*> left, std::initializer_list<QWidget*> right)
{
    auto* holder = new QWidget(parent);
    auto* row = new QHBoxLayout(holder);
    row->setContentsMargins(16, 10, 16, 16);
    for (QWidget* w : left)
        row->addWidget(w);
    row->addStretch(1);
    for (QWidget* w : right)
        row->addWidget(w);
    return holder;
}

} // namespace

bool CameraCaptureView::cameraAvailable()
{
    return CameraDevice::available();
}

CameraCaptureView::CameraCaptureView(std::function<void(std::optional<QImage>)> onFinish, QWidget* parent)
    : QWidget(parent)
    , m_onFinish(std::move(onFinish))
    , m_stack(new QStackedLayout)
    // The photo under review, as large as the view allows; drawn from the capture at each paint,
    // so it follows the window's size.
    , m_review(new ui::Canvas([this](QPainter& painter, const QRectF& box) {
        if (!m_captured)
            return;
        // The photo keeps its shape and is centred: 4000 by 3000 in a box of 800 by 800 becomes
        // 800 by 600, with 100 free above and below.
        const QSizeF fitted = QSizeF(m_captured->size()).scaled(box.size(), Qt::KeepAspectRatio);
        const QRectF target(box.center() - QPointF(fitted.width(), fitted.height()) / 2, fitted);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(target, *m_captured);
    }, this))
    , m_message(new QLabel(this))
{
    setObjectName(u"cameraCapture"_s);
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Qt::black);
    setPalette(palette);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addLayout(m_stack, 1);

    m_review->setObjectName(u"capturedPhoto"_s);
    m_message->setAlignment(Qt::AlignCenter);
    m_message->setWordWrap(true);
    m_message->setFont(ui::font(ui::TextStyle::body));
    ui::setTextColor(m_message, Qt::white);
    m_message->setObjectName(u"cameraMessage"_s);

    auto* cancelButton = lightButton(tr("Cancel"), [this] { cancel(); }, u"cancelButton"_s, this);
    m_shutter = lightButton(tr("Take Photo"), [this] { takePhoto(); }, u"takePhotoButton"_s, this);
    m_liveBar = bar(this, {cancelButton}, {m_shutter});
    auto* retakeButton = lightButton(tr("Retake"), [this] { retake(); }, u"retakeButton"_s, this);
    auto* useButton = lightButton(tr("Use Photo"), [this] { usePhoto(); }, u"usePhotoButton"_s, this);
    m_reviewBar = bar(this, {retakeButton}, {useButton});
    column->addWidget(m_liveBar);
    column->addWidget(m_reviewBar);
    // Escape is Cancel at the camera, Retake at the photo taken.
    ui::leaveWithEscape(this, {cancelButton, retakeButton});
    m_reviewBar->hide();

    // The handlers are built after the buttons because showCameraError() hides m_shutter, and
    // before the device because it takes them when it opens.
    CameraDevice::Events events;
    events.captured = [this](const QImage& image) { acceptCaptured(image); };
    events.captureFailed = [this] { showCameraError(tr("The photo could not be taken.")); };
    events.cameraFailed = [this] { showCameraError(tr("The camera can't be used right now.")); };
    m_camera = CameraDevice::openDefault(std::move(events), this);
    if (!m_camera) {
        m_stack->addWidget(m_message);
        m_stack->addWidget(m_review);
        showCameraError(tr("No camera was found."));
        return;
    }
    m_preview = m_camera->preview();
    // The first page added to a stacked layout becomes the current one, so the screen opens on the
    // preview.
    m_stack->addWidget(m_preview);
    m_stack->addWidget(m_review);
    m_stack->addWidget(m_message);
}

// m_camera is released after this body but before the base class deletes the child widgets, so the
// preview still exists while the device shuts down.
CameraCaptureView::~CameraCaptureView()
{
    if (m_camera)
        m_camera->stop();
}

void CameraCaptureView::takePhoto()
{
    // A click is dropped while a photo is under review, after the end, or while the device is not
    // ready, as it may be during a running capture.
    if (m_finished || m_captured || !m_camera || !m_camera->isReadyForCapture())
        return;
    m_camera->capture();
}

void CameraCaptureView::acceptCaptured(const QImage& image)
{
    // A still requested before Cancel can arrive after it and must not reopen the review.
    if (m_finished)
        return;
    if (image.isNull()) {
        // Nothing usable came back: the same as no picture.
        finish(std::nullopt);
        return;
    }
    m_captured = image;
    m_stack->setCurrentWidget(m_review);
    m_review->update();
    m_liveBar->hide();
    m_reviewBar->show();
    // The camera rests during the review; retake() starts it again.
    if (m_camera)
        m_camera->stop();
}

void CameraCaptureView::usePhoto()
{
    if (m_captured)
        finish(m_captured);
}

void CameraCaptureView::retake()
{
    if (m_finished)
        return;
    // Emptying m_captured is what ends the review and lets takePhoto() work again.
    m_captured.reset();
    m_reviewBar->hide();
    m_liveBar->show();
    if (m_camera) {
        m_stack->setCurrentWidget(m_preview);
        m_camera->start();
    }
}

void CameraCaptureView::cancel()
{
    finish(std::nullopt);
}

void CameraCaptureView::finish(std::optional<QImage> image)
{
    if (m_finished)
        return;
    // Set before the callback runs, so a callback that leads back here, through cancel() for
    // instance, cannot report twice. The camera is stopped first as well, since the callback may
    // close the view.
    m_finished = true;
    if (m_camera)
        m_camera->stop();
    if (m_onFinish)
        m_onFinish(std::move(image));
}

// The shutter is hidden by itself, so a later show() of m_liveBar does not bring it back.
void CameraCaptureView::showCameraError(const QString& text)
{
    // Without a preview there is nothing to take: only Cancel stays.
    m_shutter->hide();
    m_message->setText(text);
    m_stack->setCurrentWidget(m_message);
}

} // namespace wyvra
