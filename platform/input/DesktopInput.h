#pragma once

#include <QPoint>
#include <QtGlobal>

#include <functional>
#include <memory>

// The X11 desktop's input as the writing helper needs it: synthetic Ctrl+key presses to the
// focused window (XTest), a watch of every mouse button press and release on the screen
// (XInput 2 raw events, seen whichever program the pointer is over), and windows of ours kept on
// every workspace. Nothing of it works without an X display (Wayland): the calls then do nothing.
namespace wyvra::platform::DesktopInput {

// Ctrl plus a letter key ('a', 'v') to whichever window has the keyboard focus.
bool postControlKey(char letter);

struct PointerEvent {
    enum class Kind { press, release };
    Kind kind = Kind::press;
    int button = 1;        // 1 left, 2 middle, 3 right
    QPoint position;       // screen pixels, origin top left
    int clickCount = 1;    // presses of the same button close in time and place
    bool modifiers = false;   // Shift, Ctrl, Alt or Super held
};

class PointerWatch {
public:
    virtual ~PointerWatch() = default;
    // Nothing when there is no X display or it lacks XInput 2. Calls back on the main thread.
    static std::unique_ptr<PointerWatch> start(std::function<void(const PointerEvent&)> onEvent, int doubleClickMs);
};

// Waits until the X server has carried out every request sent so far on an xcb connection (Qt's):
// what we just took (the clipboard) is ours before another program is told to read it.
void syncConnection(void* xcbConnection);

// Marks a window of ours, before it is shown, as sticky (every workspace) and above the others.
void keepOnEveryWorkspace(quintptr windowId);

} // namespace wyvra::platform::DesktopInput
