// What a run shows: lines on standard output, with milliseconds since the start and the party,
// and optionally the same run as a Chrome Trace Event file (a track per party) that Perfetto UI
// and chrome://tracing load.
//
// By default the output tells the run's story: each event that matters on its own line, and what
// repeats from frame to frame (the frames, the records forwarded, the watchdog's refreshes, the
// library's log lines) collapsed into one line per run of frames, with the counts seen. Verbose
// output shows every event; quiet output only failed expectations. The trace is the same in every
// mode.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

#include "trace_writer.h"
#include "watchdog_waits.h"

namespace gc1sim {

enum class Party { kSession, kAsic, kPlatform, kWatchdog, kLog, kCheck };

enum class Verbosity { kQuiet, kDefault, kVerbose };

// Where an event shows.
enum class Show {
    kAlways,  // even when quiet: a failed expectation
    kStory,   // by default: an event that matters
    kRecord,  // a forwarded record: by default outside frames, counted within them
    kLog,     // a library log line: only when verbose, counted by default
    kDetail,  // only when verbose
};

class Timeline {
public:
    Timeline(FILE* out, Verbosity verbosity, bool tracing);

    int64_t NowUs() const;
    // A line (as `show` says) and, when tracing, an instant on the party's track. Safe from any
    // thread.
    void Event(Party party, const std::string& text, Show show = Show::kStory);
    // A slice on the party's track, when tracing.
    void Slice(Party party, const std::string& name, int64_t startUs, int64_t endUs,
               const std::string& argsJson = "");

    // A frames step: its frames are counted into runs, which an event that matters interrupts.
    void BeginFrames(const std::string& fps);
    void Frame(uint64_t reqId, const std::string& text);
    void EndFrames();

    // The watchdog's waits, as the session and the ASIC HAL know them: an arming or a refresh
    // begins one, and the next refresh, stop or recovery ends it.
    void WatchdogArmedOrRefreshed(const std::string& why);
    void WatchdogRefreshed(const std::string& why);  // only restarts a wait under way
    // Ends a wait under way; a stop or recovery that ended one is shown as an instant.
    void WatchdogEnded(const std::string& why);

    // Writes the trace to out, which the caller opened and closes (and finds its errors on).
    void WriteTrace(FILE* out);
    void Print(const std::string& line);  // a plain line, no time or party
    // How many lines the default output left out, library log lines among them.
    int64_t hiddenLines() const;
    int64_t hiddenLogLines() const;

private:
    struct Run {
        int64_t startUs = 0;
        uint64_t firstReqId = 0;
        uint64_t lastReqId = 0;
        int64_t frames = 0;
        int64_t forwarded = 0;
        int64_t refreshes = 0;
        int64_t logLines = 0;
    };

    void PrintLocked(int64_t now, Party party, const std::string& text);
    // Shows an event that matters: the run so far comes first.
    void StoryLocked(int64_t now, Party party, const std::string& text);
    void FlushRunLocked();

    FILE* mOut;
    const Verbosity mVerbosity;
    const bool mTracing;
    const std::chrono::steady_clock::time_point mStart;
    mutable std::mutex mMutex;
    gc1trace::TraceWriter mTrace;    // guarded by mMutex
    int mProcess = 0;                // the run's process in the trace
    gc1trace::WatchdogWaits mWaits;  // guarded by mMutex
    bool mInFrames = false;          // guarded by mMutex
    std::string mFps;                // guarded by mMutex
    Run mRun;                        // guarded by mMutex; the frames not shown yet
    int64_t mHidden = 0;             // guarded by mMutex
    int64_t mHiddenLog = 0;          // guarded by mMutex
};

}  // namespace gc1sim
