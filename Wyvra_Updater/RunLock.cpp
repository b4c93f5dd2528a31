#include "Wyvra_Updater/RunLock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace wyvra::updater::RunLock {

QString path(const QString& target)
{
    const QFileInfo folder(QDir::cleanPath(target));
    return folder.absolutePath() + u"/."_s + folder.fileName() + u".update-lock"_s;
}

Outcome acquire(const QString& target)
{
    // Never through a link someone put in the lock's place.
    const int fd = ::open(QFile::encodeName(path(target)).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return Outcome::failed;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return error == EWOULDBLOCK ? Outcome::busy : Outcome::failed;
    }
    // Kept open on purpose: the kernel lets go of the lock when the process ends, however it ends.
    return Outcome::held;
}

} // namespace wyvra::updater::RunLock
