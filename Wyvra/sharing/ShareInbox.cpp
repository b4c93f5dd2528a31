#include "Wyvra/sharing/ShareInbox.h"

#include "Wyvra/appgroup/WyvraDataService.h"

#include <QDir>
#include <QFileInfo>

namespace wyvra::ShareInbox {

std::optional<QString> folderURL()
{
    const auto container = WyvraDataService::containerPath();
    if (!container)
        return std::nullopt;
    return QDir(*container).filePath(QString::fromLatin1(folderName));
}

void removeItem(const QString& path)
{
    const QFileInfo info(path);
    if (info.isDir() && !info.isSymLink())
        QDir(path).removeRecursively();
    else
        QFile::remove(path);
}

} // namespace wyvra::ShareInbox
