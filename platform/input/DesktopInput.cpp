/*
 * Talks to the X server, mostly through Xlib. One-off requests (fake keys, window properties, the
 * compositor question) share one connection that is opened once and kept, while each pointer watch
 * and key grab has its own and closes it when destroyed. For those two a socket notifier wakes
 * drain(), which empties Xlib's event queue and turns what it finds into callbacks: the watch
 * calls straight from drain(), the grab through a queued call. Both need a running event loop in
 * the thread that made them.
 */
#include "platform/input/DesktopInput.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QList>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include <xcb/xcb.h>

// Xlib's macros (None, Bool, Status, ...) clash with Qt's names: its headers come last.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace wyvra::platform::DesktopInput {

namespace {

// One connection of our own for keys and window properties, opened on first use.
Display* sharedDisplay()
{
    static Display* display = nullptr;
    static std::once_flag once;
    // Tried once only: if the first attempt finds no display, later calls get null too.
    std::call_once(once, [] {
        if (std::getenv("DISPLAY"))
            display = XOpenDisplay(nullptr);
    });
    return display;
}

// Owns the connection it is given. Raw button events arrive through drain(), and handle() adds
// position, modifiers and click count before calling back.
class X11PointerWatch final : public PointerWatch {
public:
    X11PointerWatch(Display* display, int opcode, std::function<void(const PointerEvent&)> onEvent, int doubleClickMs)
        : m_display(display), m_opcode(opcode), m_onEvent(std::move(onEvent)), m_doubleClickMs(doubleClickMs),
          m_notifier(ConnectionNumber(display), QSocketNotifier::Read)
    {
        QObject::connect(&m_notifier, &QSocketNotifier::activated, [this] { drain(); });
        m_sinceLast.start();
    }
    ~X11PointerWatch() override { XCloseDisplay(m_display); }

private:
    void drain()
    {
        // Emptied completely, since events already read into Xlib's queue do not make the socket
        // readable again.
        while (XPending(m_display) > 0) {
            XEvent event;
            XNextEvent(m_display, &event);
            XGenericEventCookie* cookie = &event.xcookie;
            // The order of the tests matters: event data is fetched last, so every path that skips
            // the event has nothing to free.
            if (cookie->type != GenericEvent || cookie->extension != m_opcode || !XGetEventData(m_display, cookie))
                continue;
            if (cookie->evtype == XI_RawButtonPress || cookie->evtype == XI_RawButtonRelease) {
                const auto* raw = static_cast<const XIRawEvent*>(cookie->data);
                handle(cookie->evtype == XI_RawButtonPress, raw->detail);
            }
            XFreeEventData(m_display, cookie);
        }
    }

    void handle(bool press, int button)
    {
        // X reports a wheel turn as a press and a release of buttons 4 to 7; only the press is
        // passed on, so one turn gives one scroll event.
        const bool wheel = button >= 4 && button <= 7;
        if ((button < 1 || button > 3) && !(wheel && press))
            return;   // extra buttons, and the wheel's releases
        Window root = 0, child = 0;
        int rootX = 0, rootY = 0, x = 0, y = 0;
        unsigned int mask = 0;
        // The raw event is used only for its button, so the server is asked for the pointer.
        // Position and modifiers are thus those of the moment of handling, slightly after the
        // press itself.
        XQueryPointer(m_display, DefaultRootWindow(m_display), &root, &child, &rootX, &rootY, &x, &y, &mask);
        PointerEvent event;
        event.kind = wheel ? PointerEvent::Kind::scroll : press ? PointerEvent::Kind::press : PointerEvent::Kind::release;
        event.button = button;
        event.position = QPoint(rootX, rootY);
        event.modifiers = (mask & (ShiftMask | ControlMask | Mod1Mask | Mod4Mask)) != 0;
        if (press && !wheel) {
            // Measured from the previous press, not the first of the series. After a press at
            // (100, 100), one in time at (104, 103) is 7 away and counts as 2; one at (105, 104)
            // is 9 away and starts again at 1. The initial m_lastButton of 0 matches no real
            // button, so the first press is never a repeat.
            const bool repeat = button == m_lastButton && m_sinceLast.elapsed() <= m_doubleClickMs
                                && (event.position - m_lastPress).manhattanLength() <= 8;
            m_clickCount = repeat ? m_clickCount + 1 : 1;
            m_lastButton = button;
            m_lastPress = event.position;
            m_sinceLast.restart();
        }
        // Releases and scrolls carry the count of the last press: the release that ends a double
        // click also says 2.
        event.clickCount = m_clickCount;
        m_onEvent(event);
    }

    Display* m_display;
    int m_opcode;
    std::function<void(const PointerEvent&)> m_onEvent;
    int m_doubleClickMs;
    QSocketNotifier m_notifier;
    QElapsedTimer m_sinceLast;
    int m_lastButton = 0;
    QPoint m_lastPress;
    int m_clickCount = 1;
};

// Errors of our own Xlib connections are noted, never fatal (Xlib's default ends the process).
int grabError = 0;
// Xlib's error handler is process-wide, so this one is installed only around our own requests and
// the previous one is put back afterwards.
int noteError(Display*, XErrorEvent* error)
{
    grabError = error->error_code;
    return 0;
}

KeySym keySymOf(PanelKey key)
{
    switch (key) {
    case PanelKey::up: return XK_Up;
    case PanelKey::down: return XK_Down;
    case PanelKey::enter: return XK_Return;
    case PanelKey::escape: return XK_Escape;
    }
    return NoSymbol;
}

// Owns its connection and the list of key and modifier pairs granted to it. The window is chosen
// once, at construction: keys taken later are grabbed on that same window even if the focus has
// moved since.
class X11KeyGrab final : public KeyGrab {
public:
    X11KeyGrab(Display* display, std::function<void(PanelKey)> onKey)
        : m_display(display), m_onKey(std::move(onKey)), m_notifier(ConnectionNumber(display), QSocketNotifier::Read),
          m_alive(std::make_shared<bool>(true))
    {
        QObject::connect(&m_notifier, &QSocketNotifier::activated, [this] { drain(); });
        // Taken on the very window that has the focus: the server then tells no program that the
        // focus went to the grab (taken on the root window, a GTK program hears "focus out" on
        // every press, and its field looks unfocused for a moment).
        Window focus = 0;
        int revert = 0;
        XGetInputFocus(display, &focus, &revert);
        // None and PointerRoot are special values rather than windows, so the root window stands
        // in for them.
        m_window = focus == None || focus == PointerRoot ? DefaultRootWindow(display) : focus;
        // The modifier that Num Lock sets varies with the keymap.
        if (XModifierKeymap* map = XGetModifierMapping(display)) {
            // Zero when the keymap has no Num Lock. The loop is then skipped, because unused slots
            // of the map are zero as well and would match.
            const KeyCode numLock = XKeysymToKeycode(display, XK_Num_Lock);
            for (int modifier = 0; numLock && modifier < 8; ++modifier) {
                for (int i = 0; i < map->max_keypermod; ++i) {
                    // The map is one flat array with max_keypermod slots for each of the eight
                    // modifiers. Num Lock found in row 4 gives the mask 1 << 4 = 16.
                    if (map->modifiermap[modifier * map->max_keypermod + i] == numLock)
                        m_numLockMask = 1u << modifier;
                }
            }
            XFreeModifiermap(map);
        }
    }
    ~X11KeyGrab() override
    {
        XErrorHandler previous = XSetErrorHandler(&noteError);
        for (const auto& [code, modifiers] : m_taken)
            XUngrabKey(m_display, code, modifiers, m_window);   // the window may be gone already
        // Waits for the server's answers, so that errors from the ungrabs still reach noteError
        // and not the restored handler.
        XSync(m_display, False);
        XSetErrorHandler(previous);
        XCloseDisplay(m_display);
    }

    bool take(PanelKey key) override
    {
        // A key symbol that the keymap lacks gives code 0, which is skipped below and makes the
        // result false.
        QList<KeyCode> codes{XKeysymToKeycode(m_display, keySymOf(key))};
        if (key == PanelKey::enter)
            codes << XKeysymToKeycode(m_display, XK_KP_Enter);
        // A passive grab matches the modifier state exactly, so each key is grabbed once per lock
        // combination: with Num Lock at 16 these are 0, 2, 16 and 18. Without a Num Lock mask the
        // last two repeat the first two.
        const unsigned int lockStates[] = {0u, unsigned(LockMask), m_numLockMask, unsigned(LockMask) | m_numLockMask};
        bool tookAll = true;
        XErrorHandler previous = XSetErrorHandler(&noteError);
        for (const KeyCode code : codes) {
            if (!code)
                continue;
            for (const unsigned int modifiers : lockStates) {
                // Skips those repeats, and pairs held from an earlier take() of the same key.
                if (std::any_of(m_taken.begin(), m_taken.end(), [&](const auto& taken) { return taken == std::pair(code, modifiers); }))
                    continue;
                grabError = 0;
                XGrabKey(m_display, code, modifiers, m_window, False, GrabModeAsync, GrabModeAsync);
                // XGrabKey does not wait for the server; only after this sync does grabError tell
                // whether the grab was refused.
                XSync(m_display, False);
                if (grabError == 0)
                    m_taken.append({code, modifiers});
                else
                    tookAll = false;   // another program holds it (BadAccess): it stays theirs
            }
        }
        XSetErrorHandler(previous);
        // The syncs may have read a key press into Xlib's queue, where the socket's notice no longer
        // comes: it is drained from the event loop.
        if (XQLength(m_display) > 0)
            QTimer::singleShot(0, &m_notifier, [this] { drain(); });
        // False does not undo anything: combinations that were granted stay grabbed until this
        // object goes.
        return tookAll && !codes.contains(KeyCode(0));
    }

private:
    void drain()
    {
        QList<PanelKey> pressed;
        while (XPending(m_display) > 0) {
            XEvent event;
            XNextEvent(m_display, &event);
            // Key releases are delivered during the grab too, and are dropped here.
            if (event.type != KeyPress)
                continue;
            // Index 0 is the symbol without Shift or other modifiers.
            const KeySym symbol = XLookupKeysym(&event.xkey, 0);
            if (symbol == XK_Up)
                pressed << PanelKey::up;
            else if (symbol == XK_Down)
                pressed << PanelKey::down;
            else if (symbol == XK_Return || symbol == XK_KP_Enter)
                pressed << PanelKey::enter;
            else if (symbol == XK_Escape)
                pressed << PanelKey::escape;
        }
        // Handed on from the event loop: a key may close the panel and with it this object.
        for (const PanelKey key : pressed) {
            // The lambda holds its own copy of the callback, so a handler that destroys this
            // object does not destroy the function it is running in. Keys still queued behind it
            // then find m_alive expired and do nothing.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [alive = std::weak_ptr<bool>(m_alive), onKey = m_onKey, key] {
                    if (alive.lock())
                        onKey(key);
                },
                Qt::QueuedConnection);
        }
    }

    Display* m_display;
    std::function<void(PanelKey)> m_onKey;
    QSocketNotifier m_notifier;
    // The only lasting strong reference; it expires with this object and so cancels queued calls.
    std::shared_ptr<bool> m_alive;
    Window m_window = 0;
    unsigned int m_numLockMask = 0;
    QList<std::pair<KeyCode, unsigned int>> m_taken;
};

} // namespace

bool postControlKey(char letter)
{
    Display* display = sharedDisplay();
    if (!display)
        return false;
    int event = 0, error = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(display, &event, &error, &major, &minor))
        return false;
    const KeyCode control = XKeysymToKeycode(display, XK_Control_L);
    // Only 'a' is told apart; any other letter sends V.
    const KeyCode key = XKeysymToKeycode(display, letter == 'a' ? XK_a : XK_v);
    if (!control || !key)
        return false;
    // Control goes down first and up last, so that the letter's press and release both fall under
    // it.
    XTestFakeKeyEvent(display, control, True, CurrentTime);
    XTestFakeKeyEvent(display, key, True, CurrentTime);
    XTestFakeKeyEvent(display, key, False, CurrentTime);
    XTestFakeKeyEvent(display, control, False, CurrentTime);
    // Sends the requests without waiting: true means they were sent, not that the focused program
    // has acted on them.
    XFlush(display);
    return true;
}

std::unique_ptr<KeyGrab> KeyGrab::start(std::initializer_list<PanelKey> keys, std::function<void(PanelKey)> onKey)
{
    if (!std::getenv("DISPLAY"))
        return nullptr;
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return nullptr;
    auto grab = std::make_unique<X11KeyGrab>(display, std::move(onKey));
    // Results are ignored: a grab is returned even if some or all of the keys were refused.
    for (const PanelKey key : keys)
        grab->take(key);
    return grab;
}

std::unique_ptr<PointerWatch> PointerWatch::start(std::function<void(const PointerEvent&)> onEvent, int doubleClickMs)
{
    if (!std::getenv("DISPLAY"))
        return nullptr;
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return nullptr;
    int opcode = 0, event = 0, error = 0;
    // 2.2: raw events reach a listener on the root window whatever else holds a grab.
    int major = 2, minor = 2;
    if (!XQueryExtension(display, "XInputExtension", &opcode, &event, &error) || XIQueryVersion(display, &major, &minor) != Success) {
        // Until the watch exists nobody else owns the connection, so a failure has to close it
        // here.
        XCloseDisplay(display);
        return nullptr;
    }
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_RawButtonPress);
    XISetMask(bits, XI_RawButtonRelease);
    // Master devices only, so that a click is not reported a second time for the physical device
    // behind the master.
    XIEventMask mask{XIAllMasterDevices, int(sizeof(bits)), bits};
    XISelectEvents(display, DefaultRootWindow(display), &mask, 1);
    XFlush(display);
    return std::make_unique<X11PointerWatch>(display, opcode, std::move(onEvent), doubleClickMs);
}

void syncConnection(void* xcbConnection)
{
    auto* connection = static_cast<xcb_connection_t*>(xcbConnection);
    if (!connection)
        return;
    // The server answers requests in order, so this reply shows that all earlier ones are done.
    // The focus itself is of no interest; the reply is ours to free.
    std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
}

void keepOnEveryWorkspace(quintptr windowId)
{
    Display* display = sharedDisplay();
    if (!display || !windowId)
        return;
    const Atom state = XInternAtom(display, "_NET_WM_STATE", False);
    Atom states[] = {XInternAtom(display, "_NET_WM_STATE_STICKY", False), XInternAtom(display, "_NET_WM_STATE_ABOVE", False),
                     XInternAtom(display, "_NET_WM_STATE_SKIP_TASKBAR", False), XInternAtom(display, "_NET_WM_STATE_SKIP_PAGER", False)};
    // Replaces the whole list of states, so any set earlier are lost. Xlib takes 32-bit property
    // items as an array of longs, which is what Atom is.
    XChangeProperty(display, Window(windowId), state, XA_ATOM, 32, PropModeReplace, reinterpret_cast<unsigned char*>(states), 4);
    // All bits set is the window manager convention for every desktop; a long for the same reason
    // as above.
    const long everyDesktop = 0xFFFFFFFF;
    XChangeProperty(display, Window(windowId), XInternAtom(display, "_NET_WM_DESKTOP", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&everyDesktop), 1);
    // Done at the server before Qt maps the window and adds its own states to these.
    XSync(display, False);
}

bool compositorRunning()
{
    Display* display = sharedDisplay();
    if (!display)
        return true;   // nothing to shape for
    const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(DefaultScreen(display));
    // A compositing manager owns a selection named after its screen, _NET_WM_CM_S0 for screen 0;
    // no owner means none is running.
    return XGetSelectionOwner(display, XInternAtom(display, name.constData(), False)) != None;
}

} // namespace wyvra::platform::DesktopInput
