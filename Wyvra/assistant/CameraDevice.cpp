/*
 * Reaches the camera through two functions looked up by name in a separate module; when a lookup
 * gives null, available() answers false and openDefault() returns an empty pointer.
 */
#include "Wyvra/assistant/CameraDevice.h"

#include "platform/modules/ProgramModule.h"

using namespace Qt::StringLiterals;

namespace wyvra {

namespace {

const QString cameraModule = u"wyvra-camera"_s;

} // namespace

bool CameraDevice::available()
{
    using Available = bool (*)();
    const auto entry = reinterpret_cast<Available>(platform::ProgramModule::resolve(cameraModule, "wyvra_camera_available"));
    return entry && entry();
}

std::unique_ptr<CameraDevice> CameraDevice::openDefault(Events events, QWidget* parent)
{
    using Open = CameraDevice* (*)(Events*, QWidget*);
    const auto entry = reinterpret_cast<Open>(platform::ProgramModule::resolve(cameraModule, "wyvra_camera_open"));
    // The caller owns the device made by the module.
    return std::unique_ptr<CameraDevice>(entry ? entry(&events, parent) : nullptr);
}

} // namespace wyvra
