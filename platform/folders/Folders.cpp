#include "platform/folders/Folders.h"

#include "platform/folders/AppIdentity.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QStandardPaths>

#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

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

namespace {

bool within(const QString& path, const QString& root)
{
    return !root.isEmpty() && (path == root || path.startsWith(root + u'/'));
}

// Our own folders are this user's alone: made 0700, and an existing one that others may list is
// closed again. Only a real folder of ours is changed, never one reached through a link.
void keepOwn(const QByteArray& path)
{
    struct stat status {};
    if (::lstat(path.constData(), &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == ::getuid()
        && (status.st_mode & 077) != 0)
        ::chmod(path.constData(), status.st_mode & 0700);
}

} // namespace

std::optional<QString> ensure(const QString& path)
{
    if (path.isEmpty())
        return std::nullopt;
    const QString absolute = QDir::cleanPath(QDir(path).absolutePath());
    const QString data = QDir::cleanPath(dataRoot());
    const QString cache = QDir::cleanPath(cacheRoot());
    // Each folder on the way down is made (or mended) in turn.
    qsizetype from = 1;
    while (from <= absolute.size()) {
        qsizetype end = absolute.indexOf(u'/', from);
        if (end < 0)
            end = absolute.size();
        const QString step = absolute.left(end);
        const QByteArray encoded = QFile::encodeName(step);
        if (::mkdir(encoded.constData(), 0700) != 0 && errno != EEXIST && !QFileInfo(step).isDir())
            return std::nullopt;
        if (within(step, data) || within(step, cache) || step == absolute)
            keepOwn(encoded);
        from = end + 1;
    }
    if (!QFileInfo(absolute).isDir())
        return std::nullopt;
    return path;
}

std::optional<QString> appGroupContainer(const QString& groupId)
{
    if (groupId.isEmpty() || groupId.contains(u'/') || groupId.startsWith(u'.'))
        return std::nullopt;
    // What the group's programs share (the keyboard's requests and answers among it) is this
    // user's alone: nobody else may look into the folder.
    return ensure(dataRoot() + QStringLiteral("/AppGroups/") + groupId);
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
