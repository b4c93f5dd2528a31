#include "platform/folders/Folders.h"

#include "platform/folders/AppIdentity.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QStandardPaths>

#include <sys/stat.h>

namespace wyvra::platform::Folders {

namespace {

QString overriddenRoot()
{
    return qEnvironmentVariable(dataRootVariable);
}

QString programFolder(const QString& leaf)
{
    return dataRoot() + u'/' + AppIdentity::bundleId() + u'/' + leaf;
}

} // namespace

QString dataRoot()
{
    if (const QString root = overriddenRoot(); !root.isEmpty())
        return root + QStringLiteral("/data");
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/wyvra");
}

QString cacheRoot()
{
    if (const QString root = overriddenRoot(); !root.isEmpty())
        return root + QStringLiteral("/cache");
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + QStringLiteral("/wyvra");
}

std::optional<QString> ensure(const QString& path)
{
    if (path.isEmpty() || !QDir().mkpath(path))
        return std::nullopt;
    return path;
}

std::optional<QString> appGroupContainer(const QString& groupId)
{
    if (groupId.isEmpty() || groupId.contains(u'/') || groupId.startsWith(u'.'))
        return std::nullopt;
    const auto container = ensure(dataRoot() + QStringLiteral("/AppGroups/") + groupId);
    // What the group's programs share (the keyboard's requests and answers among it) is this
    // user's alone: nobody else may look into the folder.
    struct stat status {};
    if (container && ::stat(QFile::encodeName(*container).constData(), &status) == 0 && (status.st_mode & 077) != 0)
        ::chmod(QFile::encodeName(*container).constData(), 0700);
    return container;
}

std::optional<QString> applicationSupport() { return ensure(programFolder(QStringLiteral("Application Support"))); }
std::optional<QString> documents() { return ensure(programFolder(QStringLiteral("Documents"))); }
std::optional<QString> preferences() { return ensure(programFolder(QStringLiteral("Preferences"))); }
std::optional<QString> caches() { return ensure(cacheRoot() + u'/' + AppIdentity::bundleId()); }

bool copyReplacing(const QString& source, const QString& target)
{
    QFile in(source);
    QSaveFile out(target);
    if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly))
        return false;
    out.setPermissions(in.permissions());
    for (QByteArray piece = in.read(1 << 20); !piece.isEmpty(); piece = in.read(1 << 20)) {
        if (out.write(piece) != piece.size())
            return false;
    }
    return in.error() == QFileDevice::NoError && out.commit();
}

} // namespace wyvra::platform::Folders
