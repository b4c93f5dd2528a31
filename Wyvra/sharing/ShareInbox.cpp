/*
 * Joins the inbox folder's name to the container path anew on each call, without creating or
 * checking the folder.
 */
#include "Wyvra/sharing/ShareInbox.h"

#include "Wyvra/appgroup/WyvraDataService.h"

#include <QDir>

namespace wyvra::ShareInbox {

std::optional<QString> folderURL()
{
    const auto container = WyvraDataService::containerPath();
    if (!container)
        return std::nullopt;
    return QDir(*container).filePath(QString::fromLatin1(folderName));
}

} // namespace wyvra::ShareInbox
