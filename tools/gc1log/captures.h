// Where a log's text is continuous, and where it joins two captures.
//
// A log can hold several captures: a bugreport's SYSTEM LOG passes, logcat runs appended to one
// file (each begins its buffers again: "--------- beginning of main"), several files given
// together. A capture that dumps the buffer again repeats the end of the one before: those lines
// count once, and the text goes on. One that repeats nothing (the buffer was cleared, the phone
// rebooted, or dumpstate's later pass began after a hole) joins the text where lines may be
// missing. A line where the system set its wall clock breaks the text too: the times on either
// side are on different clocks. Each stretch of continuous text has an id of its own, which the
// session model compares to know whether a gap between two lines can be measured.
//
//   Captures captures;
//   captures.Begin(Captures::kChained, "...");      // an input, a pass, a second "beginning of"
//   if (captures.Repeats(timeUs, key)) skip;         // each wanted line with a time
//   line.stretch = captures.Stretch(hasTime, timeUs, line, input, &join);  // each line handed out
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace gc1log {

// How the join where the wall clock was set begins.
constexpr char kClockJoin[] = "the wall clock was set here";

class Captures {
public:
    // kChained: a dump of the same buffers as the capture before it, which it may repeat.
    // kFresh: another log of those buffers (an input of its own): it repeats nothing, and where
    // it follows text of them, it joins it.
    // kApart: other buffers or another boot (EVENT LOG, LAST LOGCAT): never a repeat, never a
    // join that needs saying.
    enum Kind { kChained, kFresh, kApart };

    // A capture begins; why says what it is, for the join's note ("a later SYSTEM LOG pass").
    void Begin(Kind kind, std::string why);
    // Whether the wanted line (its time and a hash of its fields) repeats a line of the capture
    // before; each line of that capture is repeated at most once. Lines that do not are kept.
    bool Repeats(int64_t timeUs, uint64_t key);
    // The wall clock is set at the line about to be handed out; what names the line.
    void ClockSet(std::string what);
    // The stretch of the line about to be handed out, line of the input-th input. Where it begins
    // a stretch after a join, *join says what the join is ("the text holds no lines for 1.7 s
    // before this one, since line 471: ..."); else it is empty. The note names times as spans and
    // lines, not as the log writes times, so that it reads the same in every format.
    uint32_t Stretch(bool hasTime, int64_t timeUs, uint64_t line, size_t input, std::string* join);

private:
    // The lines kept of one capture; past this many the oldest half goes (a dump repeats the
    // newest lines of the one before).
    static constexpr size_t kMaxKept = 1 << 20;

    bool mRecording = false;                              // in a chained capture
    std::vector<std::pair<int64_t, uint64_t>> mCurrent;   // (time, key) in the order read
    std::vector<std::pair<int64_t, uint64_t>> mPrevious;  // of the capture before, sorted
    std::vector<bool> mUsed;                              // of mPrevious, repeated already

    bool mPending = false;  // the next line handed out decides whether a join is there
    bool mClock = false;    // ... and it is the line where the clock was set
    bool mRepeatsSeen = false;
    std::string mWhy;
    uint32_t mStretch = 0;
    uint32_t mChainStretch = 0;  // the stretch of the chained captures' text
    uint32_t mStretches = 0;
    // The last line of the chained captures: whether it had a time, the time, where it was.
    bool mChainHasTime = false;
    int64_t mChainUs = 0;
    uint64_t mChainLine = 0;
    size_t mChainInput = 0;
};

}  // namespace gc1log
