#include "logcat.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <string_view>

#include "host_log.h"

namespace gc1sim {

std::string ThreadtimeLine(std::chrono::system_clock::time_point when, int pid, int tid,
                           char priority, const std::string& tag, const std::string& message) {
    using std::chrono::duration_cast;
    using std::chrono::milliseconds;
    const int64_t ms = duration_cast<milliseconds>(when.time_since_epoch()).count();
    time_t seconds = static_cast<time_t>(ms / 1000);
    int millis = static_cast<int>(ms % 1000);
    // Before 1970 both parts come out negative or zero: -1 ms gives second 0 and -1 ms, which
    // becomes second -1 and 999 ms.
    if (millis < 0) {
        --seconds;
        millis += 1000;
    }
    struct tm local;
    localtime_r(&seconds, &local);
    char date[32];
    strftime(date, sizeof(date), "%m-%d %H:%M:%S", &local);
    std::string line(message.size() + 64, '\0');
    const int n = snprintf(line.data(), line.size(), "%s.%03d %5d %5d %c %-8s: %s", date, millis,
                           pid, tid, priority, tag.c_str(), message.c_str());
    line.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return line;
}

LogcatWriter::LogcatWriter(FILE* out, int64_t startUs)
    : mOut(out), mWallStart(std::chrono::system_clock::now()), mStartUs(startUs), mPid(getpid()) {
    fputs("--------- beginning of main\n", mOut);
}

void LogcatWriter::Line(int64_t elapsedUs, int priority, const std::string& tag,
                        const std::string& text) {
    if (mReaderGone) return;
    const auto when = mWallStart + std::chrono::microseconds(elapsedUs - mStartUs);
    const int tid = static_cast<int>(syscall(SYS_gettid));
    // logcat prints each line of a message with a header of its own, and no empty last one.
    std::string_view rest(text);
    while (rest.size() > 1 && rest.back() == '\n') rest.remove_suffix(1);
    size_t begin = 0;
    while (true) {
        const size_t end = rest.find('\n', begin);
        const std::string part(rest.substr(begin, end == std::string::npos ? end : end - begin));
        fprintf(mOut, "%s\n",
                ThreadtimeLine(when, mPid, tid, host::PriorityLetter(priority), tag, part).c_str());
        ++mLines;
        if (end == std::string::npos) break;
        begin = end + 1;
    }
    // A reader on a pipe sees each line when the library writes it; once it has closed the pipe
    // nobody reads the run any more.
    if (fflush(mOut) != 0 && errno == EPIPE) mReaderGone = true;
}

}  // namespace gc1sim
