/*
 * Counts the process's threads by the kernel's own listing, one numeric entry per thread, so it
 * sees threads whoever started them. Nothing is cached: the waiting functions poll that listing
 * afresh between short sleeps.
 */
#include "threads.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

namespace zovtest {

size_t ThreadCount() {
    size_t count = 0;
    DIR* dir = opendir("/proc/self/task");
    // Zero means the listing could not be opened, as a running process has at least the calling
    // thread.
    if (dir == nullptr) return 0;
    while (dirent* entry = readdir(dir)) count += entry->d_name[0] != '.';
    closedir(dir);
    return count;
}

std::vector<pid_t> ThreadIds() {
    std::vector<pid_t> ids;
    DIR* dir = opendir("/proc/self/task");
    if (dir == nullptr) return ids;
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] != '.') ids.push_back(static_cast<pid_t>(atoi(entry->d_name)));
    }
    closedir(dir);
    return ids;
}

size_t BaselineThreadCount() {
    pid_t helper = 0;
    std::thread([&helper] { helper = KernelTid(); }).join();
    // join may return before the kernel drops the entry; counting then could make the baseline one
    // too high.
    WaitUntilUnlisted(helper);
    return ThreadCount();
}

size_t ThreadCountSettledTo(size_t most, std::chrono::milliseconds bound) {
    const auto end = std::chrono::steady_clock::now() + bound;
    size_t count = ThreadCount();
    // With a bound of zero there is still one count.
    while (count > most && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        count = ThreadCount();
    }
    return count;
}

void WaitUntilUnlisted(pid_t tid) {
    const std::string path = "/proc/self/task/" + std::to_string(tid);
    struct stat info;
    // No timeout: a thread that never ends keeps the caller here.
    while (stat(path.c_str(), &info) == 0)
        std::this_thread::sleep_for(std::chrono::microseconds(100));
}

pid_t KernelTid() { return static_cast<pid_t>(syscall(SYS_gettid)); }

}  // namespace zovtest
