#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// The user's profile picture, "profile-avatar-<scope>.png" in the container.
namespace wyvra::WyvraDataService {

// Posted (in this process) after the picture was written or removed, so that views showing it follow.
inline constexpr auto profileImageChangedNotification = "WyvraProfileImageChanged";

std::optional<QString> profileImageURL();
// Writes the bytes whole and atomically; false without a container or when the write fails.
bool saveProfileImage(const QByteArray& bytes);
// The bytes, or nothing when there is no picture or it cannot be read.
std::optional<QByteArray> loadProfileImage();
// Deletes the picture; a missing one is not an error.
void removeProfileImage();

} // namespace wyvra::WyvraDataService
