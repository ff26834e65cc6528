// Loaded into tavri by the end-to-end tests: every fdatasync takes as long
// as TAVRI_TEST_SYNC_DELAY_MS says, as on a slow or busy disk.

#include <cstdlib>
#include <ctime>
#include <dlfcn.h>

extern "C" int fdatasync(int fd)
{
    using Sync = int (*)(int);
    static const auto real = reinterpret_cast<Sync>(dlsym(RTLD_NEXT, "fdatasync"));
    if (const char* ms = std::getenv("TAVRI_TEST_SYNC_DELAY_MS")) {
        const long delay = std::strtol(ms, nullptr, 10);
        constexpr long ms_per_s = 1000;
        constexpr long ns_per_ms = 1000000;
        const timespec wait{delay / ms_per_s, (delay % ms_per_s) * ns_per_ms};
        nanosleep(&wait, nullptr);
    }
    return real(fd);
}
