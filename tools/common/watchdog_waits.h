// The watchdog's waits as the commands show them, for traces: a result in the GC1 session arms the
// watchdog or refreshes it, a request refreshes a wait under way, and a stop (a stream-off, a
// command outside the GC1 session) or a recovery ends it. Each wait becomes a slice named "wait"
// on the watchdog track, from what began it to what ended it (its args say which).
//
//   gc1trace::WatchdogWaits waits(&trace, process);
//   waits.ArmedOrRefreshed(ts, "result 7");   // true: an arming, no wait was under way
//   waits.Refreshed(ts, "request 8");
//   if (waits.Ended(ts, "stream-off")) trace.Instant(process, Track::kWatchdog, ts, "stopped");
//
// Stops and recoveries are instants the caller adds, in its own words. Without a trace the model
// still counts. Not locked: callers on several threads serialise their calls.
#pragma once

#include <cstdint>
#include <string>

#include "trace_writer.h"

namespace gc1trace {

class WatchdogWaits {
public:
    // `trace` may be null; it must outlive the model.
    WatchdogWaits(TraceWriter* trace, int process) : mTrace(trace), mProcess(process) {}

    // Ends a wait under way and begins a new one; true when none was under way (an arming).
    bool ArmedOrRefreshed(int64_t tsUs, const std::string& why);
    // Restarts a wait under way; false, and nothing changes, when none was.
    bool Refreshed(int64_t tsUs, const std::string& why);
    // Ends a wait under way; true when there was one.
    bool Ended(int64_t tsUs, const std::string& why);

    bool waiting() const { return mWaiting; }
    int64_t waitStartUs() const { return mStartUs; }
    int64_t armings() const { return mArmings; }
    int64_t refreshes() const { return mRefreshes; }

private:
    void Begin(int64_t tsUs, const std::string& why);

    TraceWriter* const mTrace;
    const int mProcess;
    bool mWaiting = false;
    int64_t mStartUs = 0;
    std::string mWhy;
    int64_t mArmings = 0;
    int64_t mRefreshes = 0;
};

}  // namespace gc1trace
