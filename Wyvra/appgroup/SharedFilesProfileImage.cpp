#include "Wyvra/appgroup/SharedFilesProfileImage.h"

#include "Wyvra/appgroup/ContainerFile.h"
#include "Wyvra/appgroup/SharedFiles.h"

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
    return ContainerFile::write(profileImageFile(), bytes);
}

std::optional<QByteArray> loadProfileImage()
{
    // A photo, so more room than for the lists.
    constexpr qint64 maxProfileImageBytes = 32 * 1024 * 1024;
    return ContainerFile::read(profileImageFile(), maxProfileImageBytes);
}

void removeProfileImage()
{
    ContainerFile::remove(profileImageFile());
}

} // namespace wyvra::WyvraDataService
