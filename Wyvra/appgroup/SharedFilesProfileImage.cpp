/*
 * Stores, loads and removes the current user's picture as one container file, passing the bytes
 * through without decoding them. Saving and removing post the change notification after the file
 * operation, so an observer that loads the picture in response finds the new state.
 */
#include "Wyvra/appgroup/SharedFilesProfileImage.h"

#include "Wyvra/appgroup/ContainerFile.h"
#include "Wyvra/appgroup/SharedFiles.h"
#include "platform/notify/NotificationCenter.h"

using namespace Qt::StringLiterals;

namespace wyvra::WyvraDataService {

namespace {

QString profileImageFile()
{
    return SharedFiles::perUserName(u"profile-avatar-"_s, u".png"_s);
}

} // namespace

std::optional<QString> profileImageURL()
{
    return ContainerFile::path(profileImageFile());
}

bool saveProfileImage(const QByteArray& bytes)
{
    const bool written = ContainerFile::write(profileImageFile(), bytes);
    // A failed write posts nothing.
    if (written)
        platform::NotificationCenter::shared().post(QString::fromLatin1(profileImageChangedNotification));
    return written;
}

std::optional<QByteArray> loadProfileImage()
{
    // A photo, so more room than for the lists.
    constexpr qint64 maxProfileImageBytes = 32 * 1024 * 1024;
    // The limit is 33,554,432 bytes; a larger file is not loaded.
    return ContainerFile::read(profileImageFile(), maxProfileImageBytes);
}

void removeProfileImage()
{
    ContainerFile::remove(profileImageFile());
    platform::NotificationCenter::shared().post(QString::fromLatin1(profileImageChangedNotification));
}

} // namespace wyvra::WyvraDataService
