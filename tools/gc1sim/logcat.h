// The library's log lines of a run as a phone's `logcat -v threadtime` prints them:
//
//   --------- beginning of main
//   12-23 12:58:16.042  4242  4242 D ZovAZORora: [Op] [Op] message
//
// local date and time, the process id, the id of the thread that logged the line, the priority
// letter, the tag padded to eight and the message. The time of a line is the wall-clock time at
// the writer's start plus the run's elapsed time, so the lines keep the run's own pacing. Each
// line is flushed as it is written; once the reader closed the pipe (EPIPE, with SIGPIPE
// ignored) nothing more is written and readerGone() says so: the run then ends early, quietly.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

namespace gc1sim {

class LogcatWriter {
public:
    // `out` stays open as long as the writer; `startUs` is the run's clock when the writer is made.
    LogcatWriter(FILE* out, int64_t startUs);

    // A line logged now, at `elapsedUs` on the run's clock, by the calling thread.
    void Line(int64_t elapsedUs, int priority, const std::string& tag, const std::string& text);
    size_t lines() const { return mLines; }
    bool readerGone() const { return mReaderGone; }

private:
    FILE* const mOut;
    const std::chrono::system_clock::time_point mWallStart;
    const int64_t mStartUs;
    const int mPid;
    size_t mLines = 0;
    std::atomic<bool> mReaderGone{false};  // written by whichever thread logged when it went
};

// One threadtime line, without its end of line.
std::string ThreadtimeLine(std::chrono::system_clock::time_point when, int pid, int tid,
                           char priority, const std::string& tag, const std::string& message);

}  // namespace gc1sim
