#pragma once

#include <QImage>

#include <functional>
#include <optional>

class QWidget;

namespace wyvra {

class AssistantAttachments;

// The attach menu's three routes, each ending in the attachments' upload: a photo (an image file
// dialog opened in the Pictures folder: the desktop has no photo library), any file of the offered
// types (the desktop's file dialog, through its portal where there is one), and the camera, shown
// over the window (offered only where a camera exists). Nothing blocks the event loop.
namespace AttachmentPickers {

void choosePhoto(QWidget* parent, AssistantAttachments& attachments);
void chooseFile(QWidget* parent, AssistantAttachments& attachments);
bool cameraAvailable();
void takePhoto(QWidget* parent, AssistantAttachments& attachments);
// The camera cover over `parent`'s window; `done` gets the picture or nothing, the cover closed.
void capturePhoto(QWidget* parent, std::function<void(std::optional<QImage>)> done);

} // namespace AttachmentPickers

} // namespace wyvra
