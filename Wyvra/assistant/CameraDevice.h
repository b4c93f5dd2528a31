#pragma once

#include <QImage>

#include <functional>
#include <memory>

class QWidget;

namespace wyvra {

// The default camera: its live picture and its stills. The media stack behind it is a module of
// its own, loaded when the camera is first asked about (see platform/modules/ProgramModule.h);
// without the module there is no camera.
class CameraDevice {
public:
    struct Events {
        std::function<void(const QImage&)> captured; // may be a null image
        std::function<void()> captureFailed;
        std::function<void()> cameraFailed;
    };

    virtual ~CameraDevice() = default;

    // The live picture, a child of the widget the camera was opened for.
    virtual QWidget* preview() const = 0;
    virtual bool isReadyForCapture() const = 0;
    virtual void capture() = 0;
    virtual void start() = 0;
    virtual void stop() = 0;

    // Whether the system lists a camera at all.
    static bool available();
    // The default camera, started, its picture in `parent`; nothing when there is none.
    static std::unique_ptr<CameraDevice> openDefault(Events events, QWidget* parent);
};

} // namespace wyvra
