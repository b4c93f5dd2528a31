#pragma once

#include <QPoint>
#include <QtGlobal>

#include <functional>
#include <initializer_list>
#include <memory>

// The X11 desktop's input as the writing helper needs it: synthetic Ctrl+key presses to the
// focused window (XTest), a few keys taken for a panel of ours while it is open, a watch of every
// mouse button press and release and wheel turn on the screen (XInput 2 raw events, seen whichever program the
// pointer is over), and windows of ours kept on every workspace. Nothing of it works without an X display (Wayland): the calls then do nothing.
namespace wyvra::platform::DesktopInput {

// Ctrl plus a letter key ('a', 'v') to whichever window has the keyboard focus.
bool postControlKey(char letter);

struct PointerEvent {
    enum class Kind { press, release, scroll };
    Kind kind = Kind::press;
    int button = 1;        // 1 left, 2 middle, 3 right; 4 to 7 the wheel (scroll only)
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

// Keys a panel of ours answers while it is open, taken from whichever program has the keyboard
// focus without moving that focus: a passive grab on the focused window, so the server hands us a
// press of one of these keys (unmodified, whatever the Caps and Num Lock) and gives the keyboard
// back when the key is released; the program hears of no focus change. Every other key goes on
// to the program as before.
enum class PanelKey { up, down, enter, escape };

class KeyGrab {
public:
    // Releases every key taken (so does the end of our process: the server drops its grabs).
    virtual ~KeyGrab() = default;
    // Nothing when there is no X display. Keys another program already holds are left to it. Calls
    // back on the main thread, never from inside this object's own calls.
    static std::unique_ptr<KeyGrab> start(std::initializer_list<PanelKey> keys, std::function<void(PanelKey)> onKey);
    // Takes one more key; false when it could not be taken.
    virtual bool take(PanelKey key) = 0;
};

// Waits until the X server has carried out every request sent so far on an xcb connection (Qt's):
// what we just took (the clipboard) is ours before another program is told to read it.
void syncConnection(void* xcbConnection);

// Marks a window of ours, before it is shown, as sticky (every workspace) and above the others.
void keepOnEveryWorkspace(quintptr windowId);

// Whether a compositing manager draws the screen: without one, the X server shows a translucent
// window's transparent pixels as black.
bool compositorRunning();

} // namespace wyvra::platform::DesktopInput
