#pragma once

#include <QtGlobal>

#include <optional>

// The active window as the window manager announces it (EWMH: _NET_ACTIVE_WINDOW on the root
// window, its _NET_WM_PID). Nothing without an X display (Wayland) or a window manager that says.
namespace wyvra::platform::ActiveWindow {

std::optional<qint64> processId();
// The active window itself, and a request to the window manager to make a window the active one
// again (as a pager asks: after a dialog of ours, the program the user was in gets its focus back).
std::optional<quint32> windowId();
bool activate(quint32 window);
// Whether windows can be placed at absolute positions and global input watched: an X11 session.
bool isX11Session();

} // namespace wyvra::platform::ActiveWindow
