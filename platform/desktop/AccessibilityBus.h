#pragma once

#include <functional>
#include <optional>

class QObject;

// The desktop's accessibility bus (AT-SPI), through which Wyvra Assistant reads other
// applications' text fields. Linux asks no per-application permission: the bus is on or off for
// the whole session ("org.a11y.Status" "IsEnabled" of the "org.a11y.Bus" service).
namespace wyvra::platform::AccessibilityBus {

// Asks whether the bus is switched on, without waiting: `done` runs later on the context's thread
// with the answer, or nothing when the session has no accessibility service or no session bus.
// Nothing runs when the context is gone first.
void isEnabled(QObject* context, std::function<void(std::optional<bool>)> done);

// The same question answered at once (waits at most half a second for the bus): the accessibility
// helper asks it while it polls, where waiting for a later answer would leave it reading nothing.
std::optional<bool> isEnabledNow();

// Switches the bus on for the session, as the desktop's accessibility settings would; programs
// that started before then may need a restart to join it. False when the bus refused or is missing.
bool enable();

// Opens the desktop's accessibility settings (GNOME, KDE, Xfce, ...); false when none is found.
bool openSettings();

} // namespace wyvra::platform::AccessibilityBus
