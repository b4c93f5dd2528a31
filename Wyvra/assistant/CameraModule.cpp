// The camera module: Qt Multimedia and the audio and codec libraries under it load with the
// first use of the camera, not with the program.
#include "Wyvra/assistant/CameraDevice.h"

#include <QCamera>
#include <QCameraDevice>
#include <QImageCapture>
#include <QMediaCaptureSession>
#include <QMediaDevices>
#include <QVideoWidget>

namespace wyvra {
namespace {

class QtCameraDevice final : public CameraDevice {
public:
    QtCameraDevice(const QCameraDevice& device, Events events, QWidget* parent)
        : m_events(std::move(events))
        , m_camera(device)
        , m_preview(new QVideoWidget(parent))
    {
        m_preview->setObjectName(QStringLiteral("cameraPreview"));
        m_session.setCamera(&m_camera);
        m_session.setImageCapture(&m_capture);
        m_session.setVideoOutput(m_preview);
        QObject::connect(&m_capture, &QImageCapture::imageCaptured, m_preview, [this](int, const QImage& image) {
            if (m_events.captured)
                m_events.captured(image);
        });
        QObject::connect(&m_capture, &QImageCapture::errorOccurred, m_preview, [this](int, QImageCapture::Error, const QString&) {
            if (m_events.captureFailed)
                m_events.captureFailed();
        });
        QObject::connect(&m_camera, &QCamera::errorOccurred, m_preview, [this](QCamera::Error error, const QString&) {
            if (error != QCamera::NoError && m_events.cameraFailed)
                m_events.cameraFailed();
        });
        m_camera.start();
    }

    ~QtCameraDevice() override
    {
        m_camera.stop();
        // The preview belongs to its parent widget, which may outlive the camera.
        m_session.setVideoOutput(nullptr);
        QObject::disconnect(&m_capture, nullptr, m_preview, nullptr);
        QObject::disconnect(&m_camera, nullptr, m_preview, nullptr);
    }

    QWidget* preview() const override { return m_preview; }
    bool isReadyForCapture() const override { return m_capture.isReadyForCapture(); }
    void capture() override { m_capture.capture(); }
    void start() override { m_camera.start(); }
    void stop() override { m_camera.stop(); }

private:
    Events m_events;
    QMediaCaptureSession m_session;
    QCamera m_camera;
    QImageCapture m_capture;
    QVideoWidget* m_preview;
};

} // namespace
} // namespace wyvra

extern "C" Q_DECL_EXPORT bool wyvra_camera_available()
{
    return !QMediaDevices::videoInputs().isEmpty();
}

// The camera for the program to own and delete; nothing when the system has none.
extern "C" Q_DECL_EXPORT wyvra::CameraDevice* wyvra_camera_open(wyvra::CameraDevice::Events* events, QWidget* parent)
{
    const QCameraDevice device = QMediaDevices::defaultVideoInput();
    if (device.isNull())
        return nullptr;
    return new wyvra::QtCameraDevice(device, std::move(*events), parent);
}
