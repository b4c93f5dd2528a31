/*
 * Asks the X server which window is active and which process owns it, and sends requests to make a
 * window active. The public functions share one lazily opened connection and its two interned
 * atoms, except the session check, which reads just the environment. The others take the mutex
 * first, then give up with an empty or false result if the connection or an atom they need is
 * absent.
 */
#include "platform/accessibility/ActiveWindow.h"

#include <QByteArray>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace wyvra::platform::ActiveWindow {

namespace {

// A connection of our own: xcb reports errors per request, so a window that just closed costs a
// failed reply, never a process-wide error handler.
struct Display {
    xcb_connection_t* connection = nullptr;
    xcb_window_t root = 0;
    xcb_atom_t activeWindow = XCB_ATOM_NONE;
    xcb_atom_t wmPid = XCB_ATOM_NONE;

    Display()
    {
        if (!std::getenv("DISPLAY"))
            return;
        int screenNumber = 0;
        connection = xcb_connect(nullptr, &screenNumber);
        // xcb_connect hands back an object even when it fails, so the error is tested here, and
        // the failed connection still has to be disconnected to free it. The null left behind is
        // what callers test.
        if (xcb_connection_has_error(connection)) {
            xcb_disconnect(connection);
            connection = nullptr;
            return;
        }
        xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
        // The iterator starts at screen 0; for DISPLAY ":0.1" screenNumber is 1, so one step
        // reaches the right root window.
        for (int i = 0; i < screenNumber && screens.rem; ++i)
            xcb_screen_next(&screens);
        // Leaving here keeps both atoms at XCB_ATOM_NONE, which callers treat like having no
        // connection.
        if (!screens.rem)
            return;
        root = screens.data->root;
        activeWindow = atom("_NET_ACTIVE_WINDOW");
        wmPid = atom("_NET_WM_PID");
    }

    xcb_atom_t atom(const char* name) const
    {
        // The 0 means the atom is created if the name is unknown, so XCB_ATOM_NONE results from a
        // failed reply.
        auto cookie = xcb_intern_atom(connection, 0, uint16_t(std::strlen(name)), name);
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
        const xcb_atom_t found = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
        return found;
    }

    std::optional<uint32_t> cardinal(xcb_window_t window, xcb_atom_t property, xcb_atom_t type) const
    {
        auto cookie = xcb_get_property(connection, 0, window, property, type, 0, 1);
        xcb_get_property_reply_t* reply = xcb_get_property_reply(connection, cookie, nullptr);
        std::optional<uint32_t> value;
        // A property that is absent or of another type comes back without a usable 32-bit value,
        // so format and length are checked before four bytes are copied.
        if (reply && reply->format == 32 && xcb_get_property_value_length(reply) >= 4)
            std::memcpy(&value.emplace(), xcb_get_property_value(reply), 4);
        std::free(reply);
        return value;
    }
};

Display& display()
{
    static Display shared;
    return shared;
}

// Guards the connection as well as the last window and pid remembered in processId().
std::mutex mutex;

} // namespace

std::optional<qint64> processId()
{
    std::lock_guard guard(mutex);
    Display& d = display();
    if (!d.connection || d.activeWindow == XCB_ATOM_NONE || d.wmPid == XCB_ATOM_NONE)
        return std::nullopt;
    const auto window = d.cardinal(d.root, d.activeWindow, XCB_ATOM_WINDOW);
    if (!window || *window == 0)
        return std::nullopt;
    // A window's process never changes: asked once per window while it stays the active one.
    static uint32_t lastWindow = 0;
    static std::optional<uint32_t> lastPid;
    // Zero was rejected above, so the initial lastWindow cannot match a real window. An empty
    // answer is remembered as well.
    if (*window != lastWindow) {
        lastWindow = *window;
        lastPid = d.cardinal(*window, d.wmPid, XCB_ATOM_CARDINAL);
    }
    if (!lastPid || *lastPid == 0)
        return std::nullopt;
    return qint64(*lastPid);
}

std::optional<quint32> windowId()
{
    std::lock_guard guard(mutex);
    Display& d = display();
    if (!d.connection || d.activeWindow == XCB_ATOM_NONE)
        return std::nullopt;
    const auto window = d.cardinal(d.root, d.activeWindow, XCB_ATOM_WINDOW);
    if (!window || *window == 0)
        return std::nullopt;
    return quint32(*window);
}

bool activate(quint32 window)
{
    std::lock_guard guard(mutex);
    Display& d = display();
    if (!d.connection || d.activeWindow == XCB_ATOM_NONE || window == 0)
        return false;
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = d.activeWindow;
    message.data.data32[0] = 2; // source: a pager, which window managers obey without focus-stealing rules
    message.data.data32[1] = XCB_CURRENT_TIME;
    const auto cookie = xcb_send_event_checked(d.connection, 0, d.root,
                                               XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                                               reinterpret_cast<const char*>(&message));
    // Waits for the server's verdict. Success means the event was accepted, not that the window
    // manager has acted on it.
    xcb_generic_error_t* error = xcb_request_check(d.connection, cookie);
    const bool sent = error == nullptr;
    std::free(error);
    return sent;
}

bool isX11Session()
{
    const QByteArray type = qgetenv("XDG_SESSION_TYPE");
    if (type == "wayland")
        return false;
    // DISPLAY can also be set under Wayland, for Xwayland, which is why the session type is tested
    // first.
    return !qgetenv("DISPLAY").isEmpty();
}

} // namespace wyvra::platform::ActiveWindow
