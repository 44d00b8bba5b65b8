// File outputs through a scratch file beside the target.

#include "output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

namespace gc1fleet {

// Open makes the scratch file and gives it the target's mode, Commit writes, closes and renames
// it, and the destructor undoes whichever of these is still pending. An mFd of -1 and an empty
// mScratch mean nothing is left to close or unlink, so each finished step clears its member.
OutputFile::~OutputFile() {
    if (mFd >= 0) close(mFd);
    if (!mScratch.empty()) unlink(mScratch.c_str());
}

bool OutputFile::Fail(const std::string& what, int err, std::string* error) {
    *error = mPath + ": " + what + ": " + strerror(err);
    return false;
}

bool OutputFile::Open(const std::string& path, std::string* error) {
    mPath = path;
    const size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string scratch = dir + "." + base + ".gc1fleet-XXXXXX";
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        return Fail("cannot write", EISDIR, error);
    }
    // mkostemp fills in the X's in place, so scratch is a real name only after this. Sharing the
    // target's directory keeps the later rename within one filesystem.
    mFd = mkostemp(scratch.data(), O_CLOEXEC);
    if (mFd < 0) return Fail("cannot write", errno, error);
    mScratch = scratch;
    // As the target would have been made: its mode if it exists, else what the umask leaves.
    mode_t mode = 0666;
    if (stat(path.c_str(), &st) == 0) {
        mode = st.st_mode & 07777;
    } else {
        // The umask can only be read by setting it, so it goes back at once; 022 gives 0644.
        const mode_t mask = umask(0);
        umask(mask);
        mode &= ~mask;
    }
    fchmod(mFd, mode);
    return true;
}

bool OutputFile::Commit(const std::string& content, std::string* error) {
    size_t done = 0;
    while (done < content.size()) {
        const ssize_t n = write(mFd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            return Fail("cannot write (left as it was)", n < 0 ? errno : EIO, error);
        }
        done += static_cast<size_t>(n);
    }
    const int fd = mFd;
    // Cleared before close, so that the destructor does not close the descriptor again.
    mFd = -1;
    if (close(fd) != 0) return Fail("cannot write (left as it was)", errno, error);
    if (rename(mScratch.c_str(), mPath.c_str()) != 0) {
        return Fail("cannot write (left as it was)", errno, error);
    }
    mScratch.clear();
    return true;
}

void IgnoreFileSizeSignal() { signal(SIGXFSZ, SIG_IGN); }

}  // namespace gc1fleet
