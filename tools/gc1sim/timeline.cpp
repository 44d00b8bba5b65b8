#include "timeline.h"

namespace gc1sim {

namespace {

using gc1trace::Track;

Track TrackOf(Party party) {
    static const Track kTracks[] = {Track::kSession,  Track::kAsic, Track::kPlatform,
                                    Track::kWatchdog, Track::kLog,  Track::kCheck};
    return kTracks[static_cast<int>(party)];
}

const char* LabelOf(Party party) {
    static const char* const kLabels[] = {"session ", "asic    ", "platform",
                                          "watchdog", "log     ", "check   "};
    return kLabels[static_cast<int>(party)];
}

}  // namespace

Timeline::Timeline(FILE* out, bool quiet, bool tracing)
    : mOut(out),
      mQuiet(quiet),
      mTracing(tracing),
      mStart(std::chrono::steady_clock::now()),
      mProcess(tracing
                   ? mTrace.AddProcess("gc1sim", {Track::kSession, Track::kAsic, Track::kPlatform,
                                                  Track::kWatchdog, Track::kLog, Track::kCheck})
                   : 1),
      mWaits(tracing ? &mTrace : nullptr, mProcess) {}

int64_t Timeline::NowUs() const {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                                 mStart)
        .count();
}

void Timeline::Event(Party party, const std::string& text, bool alwaysPrint) {
    const int64_t now = NowUs();
    std::lock_guard<std::mutex> lock(mMutex);
    if (!mQuiet || alwaysPrint) {
        fprintf(mOut, "%10.3f ms  %s  %s\n", static_cast<double>(now) / 1000.0, LabelOf(party),
                text.c_str());
    }
    if (mTracing) mTrace.Instant(mProcess, TrackOf(party), now, text);
}

void Timeline::Slice(Party party, const std::string& name, int64_t startUs, int64_t endUs,
                     const std::string& argsJson) {
    if (!mTracing) return;
    std::lock_guard<std::mutex> lock(mMutex);
    mTrace.Slice(mProcess, TrackOf(party), startUs, endUs, name, argsJson);
}

void Timeline::WatchdogArmedOrRefreshed(const std::string& why) {
    const int64_t now = NowUs();
    std::lock_guard<std::mutex> lock(mMutex);
    mWaits.ArmedOrRefreshed(now, why);
}

void Timeline::WatchdogRefreshed(const std::string& why) {
    const int64_t now = NowUs();
    std::lock_guard<std::mutex> lock(mMutex);
    mWaits.Refreshed(now, why);
}

void Timeline::WatchdogEnded(const std::string& why) {
    bool ended = false;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        ended = mWaits.Ended(NowUs(), why);
    }
    if (ended && why != "recovery") Event(Party::kWatchdog, "watchdog stopped: " + why);
}

void Timeline::Print(const std::string& line) {
    std::lock_guard<std::mutex> lock(mMutex);
    fprintf(mOut, "%s\n", line.c_str());
}

bool Timeline::WriteTrace(const std::string& path, std::string* error) {
    std::lock_guard<std::mutex> lock(mMutex);
    mWaits.Ended(NowUs(), "end of run");
    return mTrace.WriteFile(path, error);
}

}  // namespace gc1sim
