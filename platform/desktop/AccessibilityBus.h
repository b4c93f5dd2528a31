#pragma once

#include <optional>

// The desktop's accessibility bus (AT-SPI), through which Wyvra Assistant reads other
// applications' text fields. Linux asks no per-application permission: the bus is on or off for
// the whole session ("org.a11y.Status" "IsEnabled" of the "org.a11y.Bus" service).
namespace wyvra::platform::AccessibilityBus {

// Whether the bus is switched on; nothing when the session has no accessibility service or no
// session bus. Blocks for at most half a second.
std::optional<bool> isEnabled();

// Opens the desktop's accessibility settings (GNOME, KDE, Xfce, ...); false when none is found.
bool openSettings();

} // namespace wyvra::platform::AccessibilityBus
