/*
 * Resolves a plain name to a file in the container, then reads it under a size limit or replaces
 * it through a temporary file. Both write forms end in the callback version, which fills a
 * QSaveFile opened by openOwnerOnly and commits it, so readers keep the old file until the rename.
 * Lock is separate: read, write and remove do not take it, so a read-modify-write must hold one
 * around both steps.
 */
#include "Wyvra/appgroup/ContainerFile.h"

#include "Wyvra/appgroup/WyvraDataService.h"
#include "platform/log/Log.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace wyvra::ContainerFile {

std::optional<QString> path(const QString& name)
{
    if (name.isEmpty() || name == u"."_s || name == u".."_s || name.contains(u'/') || name.contains(u'\\')
        || name.contains(QChar(0)))
        return std::nullopt;
    const auto container = WyvraDataService::containerPath();
    if (!container)
        return std::nullopt;
    return QDir(*container).filePath(name);
}

std::optional<QByteArray> read(const QString& name, qint64 maxBytes)
{
    const auto file = path(name);
    if (!file)
        return std::nullopt;
    QFile input(*file);
    if (!input.open(QIODevice::ReadOnly))
        return std::nullopt;
    // One byte more than allowed tells a file at the limit from a larger one, also one that grows.
    QByteArray bytes = input.read(maxBytes + 1);
    if (bytes.size() > maxBytes) {
        log::error(log::appgroup(), u"[WyvraDataService] %1 is larger than %2 bytes; left unread"_s.arg(name).arg(maxBytes));
        return std::nullopt;
    }
    // read() returns what it got before an error, so a short result must not pass for the whole
    // file.
    if (input.error() != QFileDevice::NoError)
        return std::nullopt;
    return bytes;
}

bool write(const QString& name, const QByteArray& contents)
{
    return write(name, [&contents](QIODevice& output) { return output.write(contents) == contents.size(); });
}

bool write(const QString& name, const std::function<bool(QIODevice&)>& contents)
{
    const auto file = path(name);
    if (!file)
        return false;
    QSaveFile output(*file);
    if (!openOwnerOnly(output))
        return false;
    // commit() alone reports success when buffered bytes never reached the disk (a full disk).
    if (!contents(output) || !output.flush()) {
        output.cancelWriting();
        return false;
    }
    return output.commit();
}

bool openOwnerOnly(QSaveFile& file)
{
    // The temporary file takes the umask's mode (or the old file's); rename keeps what it has.
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // Done while the file is still empty, so no contents ever lie under a wider mode.
    if (!file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        file.cancelWriting();
        return false;
    }
    return true;
}

bool remove(const QString& name)
{
    const auto file = path(name);
    if (!file)
        return false;
    // QFile::remove also fails for a file that was never there, which counts as gone.
    return QFile::remove(*file) || !QFile::exists(*file);
}

Lock::Lock(const QString& name)
{
    const auto file = path(name);
    if (!file)
        return;
    // The lock sits on a file of its own because write() replaces the data file by rename, and a
    // lock on that would stay with the old one.
    const QByteArray lockPath = QFile::encodeName(*file + u".lock"_s);
    m_fd = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (m_fd < 0)
        return;
    // A signal can interrupt the wait; only then is it tried again.
    while (::flock(m_fd, LOCK_EX) != 0) {
        if (errno != EINTR) {
            ::close(m_fd);
            m_fd = -1;
            return;
        }
    }
}

Lock::~Lock()
{
    if (m_fd >= 0) {
        ::flock(m_fd, LOCK_UN);
        ::close(m_fd);
    }
}

} // namespace wyvra::ContainerFile
