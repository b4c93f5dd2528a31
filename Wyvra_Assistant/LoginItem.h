#pragma once

#include <QString>

#include <memory>

namespace wyvra::platform {
class Defaults;
}

// The helper's start at login: an XDG autostart entry (~/.config/autostart/wyvra-assistant.desktop)
// naming this program. The marker in the helper's own defaults says it was registered once; a
// registration the user removed since is not put back.
namespace wyvra::assistant::LoginItem {

inline constexpr auto markerKey = "wyvra_assistant_login_item_registered";

enum class Status { notRegistered, enabled };

// $XDG_CONFIG_HOME/autostart/wyvra-assistant.desktop.
QString entryPath();
Status status();
// False for a program on a read-only file system (a mounted image, a live system).
bool canRegister(const QString& programPath);
void registerIfNeeded(platform::Defaults& defaults, const QString& programPath);
void unregister(platform::Defaults& defaults);

} // namespace wyvra::assistant::LoginItem
