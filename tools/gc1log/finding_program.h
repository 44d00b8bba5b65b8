// --on-finding PROGRAM: runs an executable for each finding while gc1log follows a stream, one at
// a time, with the finding in its environment (GC1_KIND, GC1_FILE, GC1_LINE, GC1_PID and its JSON
// in GC1_FINDING), no shell and no arguments. Findings that come while it runs wait in a queue
// of 16; those past it are counted and said. Each run's exit status is printed.
//
//   gc1log::FindingProgram program("./take-bugreport", &std::cerr);
//   program.Offer(kind, file, line, pid, json);   // runs it now, or queues it
//   program.Poll();                               // now and then: reaps it, starts the next
//   program.Drain();                              // at the end: waits for every queued run
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <deque>
#include <ostream>
#include <string>
#include <vector>

namespace gc1log {

class FindingProgram {
public:
    static constexpr size_t kQueue = 16;

    FindingProgram(std::string path, std::ostream* out) : mPath(std::move(path)), mOut(out) {}
    ~FindingProgram() { Drain(); }

    // Whether path names a program that can be run; false with *why saying why not.
    static bool Runnable(const std::string& path, std::string* why);

    void Offer(const std::string& kind, const std::string& file, uint64_t line,
               const std::string& pid, const std::string& json);
    void Poll();
    void Drain();
    uint64_t leftOut() const { return mLeftOut; }

private:
    struct Run {
        std::vector<std::string> environment;  // the GC1_ variables, "NAME=value"
        std::string what;                      // "FILE:LINE (kind)"
    };
    void Start(Run run);
    void Reaped(int status);

    std::string mPath;
    std::ostream* mOut;
    pid_t mChild = -1;
    std::string mRunning;  // the what of the run under way
    std::deque<Run> mQueue;
    uint64_t mLeftOut = 0;
    bool mFull = false;  // the queue was full and a finding was left out since it last was not
};

}  // namespace gc1log
