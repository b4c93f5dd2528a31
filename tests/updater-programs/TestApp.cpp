// The program of the test trees, standing in for wyvra and wyvra-assistant: notes each start in
// $WYVRA_TEST_LAUNCH_LOG, quits on SIGTERM (or ignores it when its folder holds "ignore-term"),
// and ends by itself after 30 s so no test leaves it behind.
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {
volatile std::sig_atomic_t quitRequested = 0;
void onTerm(int) { quitRequested = 1; }
}

int main()
{
    char self[PATH_MAX] = {};
    const ssize_t size = ::readlink("/proc/self/exe", self, sizeof self - 1);
    std::string exe = size > 0 ? std::string(self, size_t(size)) : std::string();
    const std::string folder = exe.substr(0, exe.find_last_of('/'));
    const bool ignore = ::access((folder + "/ignore-term").c_str(), F_OK) == 0;
    std::signal(SIGTERM, ignore ? SIG_IGN : onTerm);
    if (const char* log = std::getenv("WYVRA_TEST_LAUNCH_LOG")) {
        if (FILE* out = std::fopen(log, "a")) {
            std::fprintf(out, "%s %d\n", exe.c_str(), int(::getpid()));
            std::fclose(out);
        }
    }
    for (int tick = 0; tick < 300 && !quitRequested; ++tick)
        ::usleep(100000);
    return 0;
}
