#pragma once

#include <QIcon>

// How the desktop knows the program: the desktop entry it belongs to ("wyvra", which also names
// its Wayland app id and matches StartupWMClass) and its own icon on every window.
namespace wyvra::DesktopIdentity {

inline constexpr auto desktopFileName = "wyvra";

// Wyvra's icon (resources/wyvra.svg, built in) at the sizes window managers ask for.
QIcon icon();

// Sets the desktop file name and the application's window icon; call once after QApplication.
void apply();

} // namespace wyvra::DesktopIdentity
