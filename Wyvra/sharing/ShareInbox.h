#pragma once

#include <QString>

#include <optional>

// Items the share extension leaves for the application in the app-group container.
namespace wyvra::ShareInbox {

inline constexpr auto folderName = "ShareInbox";

// The inbox folder (it may not exist yet); nothing when the container is unavailable.
std::optional<QString> folderURL();
// Removes the file or folder at `path` with everything in it; errors are ignored.
void removeItem(const QString& path);

} // namespace wyvra::ShareInbox
