/*
 * Turns the events of a run into printed lines and, when tracing, into entries of a trace. Events
 * and frames are stamped in microseconds since construction, traced whatever the verbosity, and
 * then printed, counted or dropped as the verbosity says. In default mode, what repeats between
 * BeginFrames and EndFrames gathers in mRun, which is printed as one line when a story event, an
 * always-shown event or EndFrames flushes it. One mutex guards the output and the counters; the
 * helpers ending in Locked expect the caller to hold it.
 */
#include "timeline.h"

namespace gc1sim {

namespace {

using gc1trace::Track;

// The table is indexed by the value of Party, so its order must follow the enum; a new party needs
// an entry here and in LabelOf.
Track TrackOf(Party party) {
    static const Track kTracks[] = {Track::kSession,  Track::kAsic, Track::kPlatform,
                                    Track::kWatchdog, Track::kLog,  Track::kCheck};
    return kTracks[static_cast<int>(party)];
}

// Labels are padded to eight characters so that the texts after them line up.
const char* LabelOf(Party party) {
    static const char* const kLabels[] = {"session ", "asic    ", "platform",
                                          "watchdog", "log     ", "check   "};
    return kLabels[static_cast<int>(party)];
}

std::string Counted(int64_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

// mWaits takes the address of mTrace and the value of mProcess, so both must stay declared before
// it in the class: members are initialized in declaration order.
Timeline::Timeline(FILE* out, Verbosity verbosity, bool tracing)
    : mOut(out),
      mVerbosity(verbosity),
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

void Timeline::PrintLocked(int64_t now, Party party, const std::string& text) {
    fprintf(mOut, "%10.3f ms  %s  %s\n", static_cast<double>(now) / 1000.0, LabelOf(party),
            text.c_str());
}

// Sums up the pending run under the time of its first frame. Frames 5 to 8 at "30" with four
// records and one refresh give "frames 5-8 at 30 fps: 4 records forwarded, watchdog refreshed 1
// time".
void Timeline::FlushRunLocked() {
    // Counts that arrive before the first frame stay in mRun and go into the line of the next run
    // that has one.
    if (mRun.frames == 0) return;
    std::string text = mRun.frames == 1 ? "frame " + std::to_string(mRun.firstReqId)
                                        : "frames " + std::to_string(mRun.firstReqId) + "-" +
                                              std::to_string(mRun.lastReqId);
    text += " at " + mFps + " fps: " + Counted(mRun.forwarded, "record", "records") + " forwarded";
    if (mRun.refreshes > 0) {
        text += ", watchdog refreshed " + Counted(mRun.refreshes, "time", "times");
    }
    if (mRun.logLines > 0) {
        text += ", " + Counted(mRun.logLines, "library log line", "library log lines");
    }
    PrintLocked(mRun.startUs, Party::kSession, text);
    mRun = Run();
}

void Timeline::StoryLocked(int64_t now, Party party, const std::string& text) {
    if (mVerbosity != Verbosity::kDefault) {
        if (mVerbosity == Verbosity::kVerbose) PrintLocked(now, party, text);
        return;
    }
    FlushRunLocked();
    PrintLocked(now, party, text);
}

void Timeline::Event(Party party, const std::string& text, Show show) {
    const int64_t now = NowUs();
    std::lock_guard<std::mutex> lock(mMutex);
    // Comes before the verbosity checks, which return early, so that the trace doesn't depend on
    // them.
    if (mTracing) mTrace.Instant(mProcess, TrackOf(party), now, text);
    if (show == Show::kAlways) {
        if (mVerbosity == Verbosity::kDefault) FlushRunLocked();
        PrintLocked(now, party, text);
        return;
    }
    if (mVerbosity == Verbosity::kVerbose) {
        PrintLocked(now, party, text);
        return;
    }
    if (show == Show::kStory || (show == Show::kRecord && !mInFrames)) {
        StoryLocked(now, party, text);
        return;
    }
    if (mVerbosity == Verbosity::kQuiet) return;
    // Only default verbosity gets this far, so the hidden counts stay at zero in the other modes.
    ++mHidden;
    // No check of mInFrames is needed: a record outside frames has already been shown as a story.
    if (show == Show::kRecord) ++mRun.forwarded;
    if (show == Show::kLog) {
        ++mHiddenLog;
        if (mInFrames) ++mRun.logLines;
    }
}

void Timeline::Slice(Party party, const std::string& name, int64_t startUs, int64_t endUs,
                     const std::string& argsJson) {
    if (!mTracing) return;
    std::lock_guard<std::mutex> lock(mMutex);
    mTrace.Slice(mProcess, TrackOf(party), startUs, endUs, name, argsJson);
}

void Timeline::BeginFrames(const std::string& fps) {
    std::lock_guard<std::mutex> lock(mMutex);
    mInFrames = true;
    mFps = fps;
    mRun = Run();
}

void Timeline::Frame(uint64_t reqId, const std::string& text) {
    const int64_t now = NowUs();
    std::lock_guard<std::mutex> lock(mMutex);
    if (mTracing) mTrace.Instant(mProcess, Track::kSession, now, text);
    if (mVerbosity == Verbosity::kVerbose) PrintLocked(now, Party::kSession, text);
    if (mVerbosity != Verbosity::kDefault) return;
    ++mHidden;
    // A flush resets frames to zero, so the first frame after an interruption starts a new run
    // with its own time and first id.
    if (mRun.frames++ == 0) {
        mRun.startUs = now;
        mRun.firstReqId = reqId;
    }
    mRun.lastReqId = reqId;
}

void Timeline::EndFrames() {
    std::lock_guard<std::mutex> lock(mMutex);
    if (mVerbosity == Verbosity::kDefault) FlushRunLocked();
    mInFrames = false;
}

void Timeline::WatchdogArmedOrRefreshed(const std::string& why) {
    const int64_t now = NowUs();
    std::lock_guard<std::mutex> lock(mMutex);
    if (mWaits.ArmedOrRefreshed(now, why)) {
        // In default mode this flushes the run first, so an arming amid frames splits their
        // summary in two.
        StoryLocked(now, Party::kWatchdog, "watchdog armed by " + why);
    } else if (mInFrames) {
        ++mRun.refreshes;
    }
}

void Timeline::WatchdogRefreshed(const std::string& why) {
    const int64_t now = NowUs();
    std::lock_guard<std::mutex> lock(mMutex);
    if (mWaits.Refreshed(now, why) && mInFrames) ++mRun.refreshes;
}

void Timeline::WatchdogEnded(const std::string& why) {
    bool ended = false;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        ended = mWaits.Ended(NowUs(), why);
    }
    // Event locks mMutex itself and the mutex isn't recursive, so the block above must release it
    // first.
    if (ended && why != "recovery") Event(Party::kWatchdog, "watchdog stopped: " + why);
}

void Timeline::Print(const std::string& line) {
    std::lock_guard<std::mutex> lock(mMutex);
    fprintf(mOut, "%s\n", line.c_str());
}

int64_t Timeline::hiddenLines() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mHidden;
}

int64_t Timeline::hiddenLogLines() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mHiddenLog;
}

void Timeline::WriteTrace(FILE* out) {
    std::lock_guard<std::mutex> lock(mMutex);
    // Closes a wait still under way before the trace is written, so call this once the run is
    // over.
    mWaits.Ended(NowUs(), "end of run");
    mTrace.Write(out);
}

}  // namespace gc1sim
