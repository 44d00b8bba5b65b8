// What a run shows: one line per event on standard output, with milliseconds since the start
// and the party, and optionally the same run as a Chrome Trace Event file (a track per party)
// that Perfetto UI and chrome://tracing load.
#pragma once

#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "trace_writer.h"
#include "watchdog_waits.h"

namespace gc1sim {

enum class Party { kSession, kAsic, kPlatform, kWatchdog, kLog, kCheck };

class Timeline {
public:
    Timeline(FILE* out, bool quiet, bool tracing);

    int64_t NowUs() const;
    // A line on standard output (unless quiet) and, when tracing, an instant on the party's
    // track. Safe from any thread.
    void Event(Party party, const std::string& text, bool alwaysPrint = false);
    // A slice on the party's track, when tracing.
    void Slice(Party party, const std::string& name, int64_t startUs, int64_t endUs,
               const std::string& argsJson = "");

    // The watchdog's waits, as the session and the ASIC HAL know them: an arming or a refresh
    // begins one, and the next refresh, stop or recovery ends it.
    void WatchdogArmedOrRefreshed(const std::string& why);
    void WatchdogRefreshed(const std::string& why);  // only restarts a wait under way
    // Ends a wait under way; a stop or recovery that ended one is shown as an instant.
    void WatchdogEnded(const std::string& why);

    bool WriteTrace(const std::string& path, std::string* error);
    void Print(const std::string& line);  // a plain line, no time or party

private:
    FILE* mOut;
    const bool mQuiet;
    const bool mTracing;
    const std::chrono::steady_clock::time_point mStart;
    std::mutex mMutex;
    gc1trace::TraceWriter mTrace;    // guarded by mMutex
    int mProcess = 0;                // the run's process in the trace
    gc1trace::WatchdogWaits mWaits;  // guarded by mMutex
};

}  // namespace gc1sim
