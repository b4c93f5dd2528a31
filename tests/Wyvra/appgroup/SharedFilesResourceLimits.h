#pragma once

#include <csignal>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

// Resource limits that make file writes fail in ways permissions cannot (tests run as the
// superuser too). Each limit holds for the whole process while its guard lives, so the guarded
// code must be short (output that goes to a file meanwhile may be lost).
namespace wyvra::testing {

// No file can grow, as on a full disk: writes fail, deletions still work.
class ScopedFullDisk final {
public:
    ScopedFullDisk()
    {
        getrlimit(RLIMIT_FSIZE, &m_previous);
        rlimit none = m_previous;
        none.rlim_cur = 0;
        m_previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        setrlimit(RLIMIT_FSIZE, &none);
    }
    ~ScopedFullDisk()
    {
        setrlimit(RLIMIT_FSIZE, &m_previous);
        std::signal(SIGXFSZ, m_previousHandler);
    }
    ScopedFullDisk(const ScopedFullDisk&) = delete;
    ScopedFullDisk& operator=(const ScopedFullDisk&) = delete;

private:
    rlimit m_previous{};
    void (*m_previousHandler)(int) = nullptr;
};

// No file can be opened or created (every descriptor is taken); deletions still work.
class ScopedNoSpareFileDescriptors final {
public:
    ScopedNoSpareFileDescriptors()
    {
        getrlimit(RLIMIT_NOFILE, &m_previous);
        const int lowestFree = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        ::close(lowestFree);
        rlimit none = m_previous;
        none.rlim_cur = rlim_t(lowestFree);
        setrlimit(RLIMIT_NOFILE, &none);
    }
    ~ScopedNoSpareFileDescriptors() { setrlimit(RLIMIT_NOFILE, &m_previous); }
    ScopedNoSpareFileDescriptors(const ScopedNoSpareFileDescriptors&) = delete;
    ScopedNoSpareFileDescriptors& operator=(const ScopedNoSpareFileDescriptors&) = delete;

private:
    rlimit m_previous{};
};

} // namespace wyvra::testing
