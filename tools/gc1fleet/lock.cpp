// The store's lock: flock on a file of its own, so that SQLite's own locks on the store and its
// side files are left as they are.

#include "lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace gc1fleet {
namespace {

// Who holds the lock, as the holder wrote it. The holder writes just after it takes the lock,
// so an empty file is read again for a moment before the holder is said to be unknown.
std::string Holder(int fd) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        char buffer[256];
        const ssize_t n = pread(fd, buffer, sizeof(buffer) - 1, 0);
        if (n > 0) {
            std::string text(buffer, static_cast<size_t>(n));
            while (!text.empty() && (text.back() == '\n' || text.back() == '\0')) text.pop_back();
            if (!text.empty()) return text;
        }
        usleep(10000);
    }
    return "a run that did not say who it is";
}

}  // namespace

std::string LockPath(const std::string& storePath) { return storePath + "-lock"; }

StoreLock::~StoreLock() {
    if (mFd >= 0) close(mFd);
}

StoreLock::Result StoreLock::Take(const std::string& storePath, const std::string& self, bool wait,
                                  const std::function<void(const std::string&)>& waiting,
                                  std::string* holder, std::string* error) {
    const std::string path = LockPath(storePath);
    mFd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (mFd < 0) {
        *error = storePath + ": cannot open the store's lock " + path + ": " + strerror(errno);
        return Result::kFailed;
    }
    if (flock(mFd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK) {
            *error = storePath + ": cannot lock the store: " + strerror(errno);
            return Result::kFailed;
        }
        *holder = Holder(mFd);
        if (!wait) return Result::kBusy;
        waiting(*holder);
        while (flock(mFd, LOCK_EX) != 0) {
            if (errno != EINTR) {
                *error = storePath + ": cannot lock the store: " + strerror(errno);
                return Result::kFailed;
            }
        }
    }
    const std::string line = self + "\n";
    if (ftruncate(mFd, 0) != 0 || pwrite(mFd, line.data(), line.size(), 0) < 0) {
        *error = storePath + ": cannot write the store's lock " + path + ": " + strerror(errno);
        return Result::kFailed;
    }
    return Result::kHeld;
}

}  // namespace gc1fleet
