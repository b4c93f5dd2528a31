#pragma once

#include <QFile>
#include <QString>

#include <sys/stat.h>

namespace wyvra::testing {

// The permission bits of the file (0600, 0644, ...); -1 when it cannot be looked at.
inline int fileMode(const QString& path)
{
    struct stat status {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return -1;
    return int(status.st_mode & 07777);
}

// The process's umask set for the life of the object (a usual 022 lets new files be read by all).
class ScopedUmask final {
public:
    explicit ScopedUmask(mode_t mask) : m_previous(::umask(mask)) {}
    ~ScopedUmask() { ::umask(m_previous); }
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

private:
    mode_t m_previous;
};

} // namespace wyvra::testing
