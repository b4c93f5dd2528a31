// Loaded into the updater with LD_PRELOAD by its tests: notes the path of every file or folder
// flushed with fsync, one a line, in $WYVRA_TEST_SYNC_LOG, then flushes it as asked.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

extern "C" int fsync(int fd)
{
    using Fsync = int (*)(int);
    static const Fsync real = reinterpret_cast<Fsync>(dlsym(RTLD_NEXT, "fsync"));
    if (const char* log = std::getenv("WYVRA_TEST_SYNC_LOG")) {
        char link[64];
        std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        char path[PATH_MAX + 1];
        const ssize_t size = ::readlink(link, path, PATH_MAX);
        if (size > 0) {
            path[size] = '\n';
            const int out = ::open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
            if (out >= 0) {
                [[maybe_unused]] const ssize_t wrote = ::write(out, path, size_t(size) + 1);
                ::close(out);
            }
        }
    }
    return real(fd);
}
