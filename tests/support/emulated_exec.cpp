// Linked into the library's tests of a cross build. This machine runs the target's programs only
// through the emulator, so a test that executes its own program again (a death test of the
// threadsafe style re-executes itself) executes the emulator with that program instead.
#include <unistd.h>

#include <cerrno>
#include <cstddef>

#ifndef ZOV_EMULATOR
#error "ZOV_EMULATOR names the emulator that runs the target's programs"
#endif

// Called in a child of a threaded process between fork and exec: no allocation, no lock.
extern "C" int execv(const char* path, char* const argv[]) {
    constexpr size_t kMaxArgs = 64;
    char* args[kMaxArgs + 2];
    size_t n = 0;
    args[n++] = const_cast<char*>(ZOV_EMULATOR);
    args[n++] = const_cast<char*>(path);
    for (size_t i = 1; argv[0] != nullptr && argv[i] != nullptr; ++i) {
        if (n == kMaxArgs) {
            errno = E2BIG;
            return -1;
        }
        args[n++] = argv[i];
    }
    args[n] = nullptr;
    return execve(ZOV_EMULATOR, args, environ);
}
