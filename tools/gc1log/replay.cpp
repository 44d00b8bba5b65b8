#include "replay.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>

#include "text.h"

namespace gc1log {

namespace {

// What a replay cannot make again, by the kind of line; the first few of each kind are quoted.
const char* NotReplayed(MessageKind kind) {
    switch (kind) {
        case MessageKind::kQueryScenario:
        case MessageKind::kQueryMode:
        case MessageKind::kSensorListMissing:
        case MessageKind::kSensorMissing:
        case MessageKind::kVcId:
        case MessageKind::kFrameDuration:
        case MessageKind::kExposureMargin:
        case MessageKind::kReadoutLength:
        case MessageKind::kReadMargin:
            return "sensor query";
        case MessageKind::kMetadataNull:
        case MessageKind::kAbpItem:
        case MessageKind::kAbpCrcError:
        case MessageKind::kAbpMode:
        case MessageKind::kAbpSet:
        case MessageKind::kAbpResult:
        case MessageKind::kAbpTagMissing:
        case MessageKind::kAbpResultTest:
            return "ABP self test";
        case MessageKind::kParamNull:
            return "command without a record";
        case MessageKind::kUnknown:
            return "line this version does not know";
        default:
            return nullptr;  // made again by the replayed commands themselves
    }
}

// The place of a missing callable in the tables' lists: the ASIC HAL's three, the platform's.
int CallableIndex(MessageKind kind) {
    switch (kind) {
        case MessageKind::kUpdateCallbackMissing:
            return 0;
        case MessageKind::kRecoveryCallbackMissing:
            return 1;
        case MessageKind::kStatusCallbackMissing:
            return 2;
        case MessageKind::kFrameDropMissing:
            return 3;
        case MessageKind::kTX2StartUpMissing:
            return 4;
        case MessageKind::kWaitLockedMissing:
            return 5;
        default:
            return -1;
    }
}

constexpr int kQuotedPerKind = 3;
constexpr int64_t kMaxWaitMs = 600000;  // the longest wait step gc1sim takes
constexpr int64_t kSettleMs = 250;      // after the last line, before counting the recoveries
constexpr int64_t kLongestPauseMs = 10000;
constexpr int64_t kLongestFramesUs = 60000LL * 1000000;  // gc1sim's longest frames step
constexpr int kMostLines = 90000;  // of the replay's body, below gc1sim's 100,000 in all

// The log's text in a comment, in printable ASCII: gc1sim refuses a scenario that is not text.
std::string Quote(std::string_view text) {
    std::string out;
    for (char c : text.substr(0, 160)) {
        const auto byte = static_cast<unsigned char>(c);
        out += byte < 0x20 || byte >= 0x7F ? '?' : c;
    }
    if (text.size() > 160) out += "...";
    return out;
}

// The ASIC HAL's callables, in the order `asic on` names them.
constexpr const char* kAsicCallables[3] = {"update", "recovery", "status"};
constexpr const char* kAsicCallableNames[3] = {"Update3AParametersCallback", "RecoveryCallback",
                                               "NotifySrteamStatus"};
// The platform's callables, in the order `platform on` names them.
constexpr const char* kPlatformCallables[3] = {"framedrop", "tx2", "waitlocked"};

// A table a replay registers: the step that does, the owner as comments name it, and its
// callables in the order the step names them.
struct HalTable {
    const char* step;
    const char* owner;
    const char* const* callables;
};
constexpr HalTable kAsicTable = {"asic", "ASIC HAL", kAsicCallables};
constexpr HalTable kPlatformTable = {"platform", "platform", kPlatformCallables};

class ReplayWriter {
public:
    ReplayWriter(std::ostream& out, const SessionModel& model)
        : mOut(out), mModel(model), mWaitMs(model.options().waitMs) {}

    void Write(const Process& process, const std::vector<Event>& events) {
        for (const Event& event : events) Add(event);
        if (!events.empty()) Push(events.back(), "");
        // The body first: the header says what gc1sim will give, which the body decides.
        const bool whole = Emit();
        if (whole) {
            for (const auto& [kind, count] : mNotReplayed) {
                if (count > kQuotedPerKind) {
                    mBody << "# " << count - kQuotedPerKind << " more " << kind
                          << " lines not replayed\n";
                }
            }
            if (mArmed) {
                mBody << "# the log ends with the watchdog armed: what came next is not known\n";
            } else {
                mBody << "wait " << kSettleMs << "\n";
            }
        }
        mBody << "expect recoveries " << mExpected << "\n";
        Header(process, events, whole);
        mOut << mBody.str();
    }

private:
    void Header(const Process& process, const std::vector<Event>& events, bool whole) {
        const std::string& file = mModel.files()[process.file];
        bool missing[6] = {false, false, false, false, false, false};
        bool results = false;
        bool watchdog = false;
        for (const Event& event : events) {
            if (event.kind == EventKind::kTableMissing) {
                const int index = CallableIndex(event.message);
                if (index >= 3) missing[index] = true;
            }
            if (event.kind == EventKind::kResult && event.sessionId == 3) results = true;
            if (event.kind == EventKind::kWatchdogAwake || event.kind == EventKind::kRecovery ||
                event.kind == EventKind::kStreamOff) {
                watchdog = true;
            }
        }
        for (int i = 0; i < 3; ++i) missing[i] = mFirstShown[i] == kMissing;

        mOut << "# A replay of process " << process.id;
        if (process.hasPid) mOut << " (pid " << process.pid << ")";
        mOut << ", lines " << process.firstLine << " to " << process.lastLine << " of "
             << Quote(file) << ",\n# written by gc1log.\n"
             << "# The log shows "
             << Plural(process.recoveries, "recovery request", "recovery requests")
             << "; played by "
             << "gc1sim with a wait\n# time of " << mWaitMs << " ms, this scenario should "
             << "bring " << mExpected << ", as its last line expects.\n";
        if (mUndelivered > 0) {
            mOut << "# " << mUndelivered << " of the log's found no RecoveryCallback: gc1sim "
                 << "counts none for them.\n";
        }
        if (mRepeated > 0) {
            mOut << "# " << mRepeated << " of the log's came again within the same stall, from "
                 << "more than one watchdog\n# thread: this library asks once a stall.\n";
        }
        if (mMinGapUs >= 0) {
            const int64_t tolerance = std::max<int64_t>(100, mWaitMs / 20);
            const int64_t low = mMinGapUs / 1000, high = mMaxGapUs / 1000;
            if (low < mWaitMs - tolerance || low > mWaitMs + tolerance) {
                mOut << "# The log's recoveries came " << low
                     << (high != low ? " to " + std::to_string(high) : std::string())
                     << " ms after the last sign of life: the phone's wait time was\n# about "
                     << low << " ms, not " << mWaitMs << ". Write the replay with --wait " << low
                     << ", or play it with gc1sim --wait " << low << ".\n";
            }
        }
        if (mTimeless) {
            mOut << "# The log has no times: its commands are played at once, and where it "
                 << "shows a recovery\n# the replay waits " << mWaitMs + kSettleMs
                 << " ms, longer than the wait time.\n";
        }
        if (!whole) {
            mOut << "# The replay stops before the log ends (see its last lines): only the "
                 << "recoveries before\n# that are expected.\n";
        }
        mOut << "# The AWB values of the save commands are not in the log: these are "
             << "placeholders.\n\n";

        TableLine(kAsicTable, missing, "   # as the log shows it first");
        // Nothing of the platform's table in the log, none registered: a relay that finds its
        // callable logs nothing.
        if (missing[3] || missing[4] || missing[5]) {
            TableLine(kPlatformTable, missing + 3, "   # the log shows the others missing");
        }
        mOut << "provider engineer 0\n"
             << "set vendor.debug.gc1recovery.milliseconds " << mWaitMs << "\n";
        if (results && !watchdog) {
            mOut << "set vendor.debug.gc1recovery.enable 0   # no watchdog line follows the GC1 "
                    "results\n";
        }
        mOut << "\n";
    }

    // A table's registration at the start: every callable the log does not show missing
    // first, or none.
    void TableLine(const HalTable& table, const bool missing[3], const char* why) {
        if (missing[0] && missing[1] && missing[2]) {
            mOut << "# the " << table.owner
                 << "'s table had none of its callables: none is registered\n";
            return;
        }
        mOut << TableStep(table, missing);
        if (missing[0] || missing[1] || missing[2]) mOut << why;
        mOut << "\n";
    }

    // `<table> on` with the callables not missing (bare when none is), `<table> off` when all
    // are.
    static std::string TableStep(const HalTable& table, const bool missing[3]) {
        std::string step = table.step;
        if (missing[0] && missing[1] && missing[2]) return step + " off";
        step += " on";
        if (!missing[0] && !missing[1] && !missing[2]) return step;
        for (int i = 0; i < 3; ++i) {
            if (!missing[i]) step += std::string(" ") + table.callables[i];
        }
        return step;
    }

    // The replay's time of an event: since the process's first timed line, going on where
    // the log's time goes back; -1 without time.
    int64_t At(const Event& event) {
        if (!event.hasTime) return -1;
        if (!mHaveBase) {
            mHaveBase = true;
            mBaseUs = event.timeUs;
        }
        int64_t at = event.timeUs - mBaseUs;
        if (at < mLatestUs - 1000000) {
            mLines.push_back({-1,
                              "# line " + std::to_string(event.line) +
                                  ": time goes back here; the replay goes on",
                              event.line});
            mBaseUs = event.timeUs - mLatestUs;
            at = mLatestUs;
        }
        mLatestUs = std::max(mLatestUs, at);
        return at;
    }

    // A line of the scenario at the event's time; an empty one only moves the time on.
    void Push(const Event& event, const std::string& text,
              EventKind frameKind = EventKind::kOther) {
        mLines.push_back({At(event), text, event.line, frameKind, event.reqId});
    }

    void Step(const Event& event, const std::string& step) {
        Push(event, step + "   # line " + std::to_string(event.line));
    }

    // A comment at the event's time. An untimed one goes with the next step and ends no wait.
    void Comment(const Event& event, const std::string& text, bool timed = true) {
        const std::string line = "# line " + std::to_string(event.line) + ": " + text;
        if (timed) {
            Push(event, line);
        } else {
            mLines.push_back({-1, line, event.line});
        }
    }

    // What the event shows of an ASIC HAL callable. Where the log shows one missing after
    // present, or present after missing, the replay registers the table again between the two:
    // right before the first step after the last line that showed it the other way, at that
    // step's time, so that a stall before that step finds the table as the phone's did.
    // Call after the event's own line is pushed.
    void Shows(int callable, bool present, const Event& event) {
        const Shown now = present ? kPresent : kMissing;
        if (mFirstShown[callable] == kUnknown) {
            mFirstShown[callable] = mShown[callable] = now;
        } else if (mShown[callable] != now) {
            mShown[callable] = now;
            bool missing[3];
            for (int i = 0; i < 3; ++i) missing[i] = mShown[i] == kMissing;
            size_t at = std::max(mAfter[callable], mAfterRegistration);
            while (at < mLines.size() && (mLines[at].text.empty() || mLines[at].text[0] == '#')) {
                ++at;
            }
            const int64_t atUs = at < mLines.size() ? mLines[at].atUs : -1;
            mLines.insert(
                mLines.begin() + static_cast<std::ptrdiff_t>(at),
                {atUs,
                 TableStep(kAsicTable, missing) + "   # line " + std::to_string(event.line) +
                     " shows " + kAsicCallableNames[callable] +
                     (present ? " registered" : " missing"),
                 event.line});
            for (size_t& after : mAfter) after += after >= at;
            mAfterRegistration = at + 1;
        }
        mAfter[callable] = mLines.size();
    }

    void Out(const std::string& line) {
        mBody << line << "\n";
        ++mWritten;
    }

    void WaitUntil(int64_t atUs) {
        if (atUs < 0) return;
        int64_t ms = (atUs - mElapsedUs) / 1000;
        if (ms <= 0) return;
        mElapsedUs += ms * 1000;
        // Past the wait time a longer pause changes nothing for the watchdog: a long one (the
        // phone left idle, its clock set) is cut short.
        const int64_t longest = std::max<int64_t>(kLongestPauseMs, mWaitMs + 1000);
        if (ms > longest) {
            Out("# the log's time moves " + std::to_string(ms / 1000) + " s on here; the replay " +
                "waits " + std::to_string(longest) + " ms, longer than the wait time");
            ms = longest;
        }
        while (ms > 0) {
            const int64_t step = std::min(ms, kMaxWaitMs);
            Out("wait " + std::to_string(step));
            ms -= step;
        }
    }

    static bool Refused(EventKind kind) {
        return kind == EventKind::kNotGC1 || kind == EventKind::kTableMissing;
    }

    // A frame at lines[i], the index after it, or i when there is none. A forwarded frame is its
    // save, its request (from request id 2 on, as the library forwards them) and its result,
    // nothing else between; a refused one the three commands refused alike (not GC1, or no
    // Update3AParametersCallback), as a frame of the camera session makes them.
    size_t FrameAt(size_t i) const {
        if (i >= mLines.size()) return i;
        size_t next = i + 1;
        if (Refused(mLines[i].frameKind)) {
            if (i + 3 > mLines.size()) return i;
            for (size_t k = i; k < i + 3; ++k) {
                if (mLines[k].frameKind != mLines[i].frameKind || mLines[k].atUs < 0) return i;
            }
            return i + 3;
        }
        if (mLines[i].frameKind != EventKind::kSaveAwb) return i;
        const int64_t reqId = mLines[i].reqId;
        if (reqId >= 2) {
            if (next >= mLines.size() || mLines[next].frameKind != EventKind::kRequest ||
                mLines[next].reqId != reqId) {
                return i;
            }
            ++next;
        }
        if (next >= mLines.size() || mLines[next].frameKind != EventKind::kResult ||
            mLines[next].reqId != reqId) {
            return i;
        }
        for (size_t k = i; k <= next; ++k) {
            if (mLines[k].atUs < 0) return i;
        }
        return next + 1;
    }

    // Frames at regular intervals from lines[i] on, as one `frames` step; false when fewer than
    // three.
    bool EmitFrames(size_t* i) {
        std::vector<size_t> starts = {*i};
        size_t end = FrameAt(*i);
        if (end == *i) return false;
        const EventKind kind = mLines[*i].frameKind;
        const bool refused = Refused(kind);
        int64_t firstGap = -1;
        while (true) {
            const size_t next = FrameAt(end);
            if (next == end || mLines[end].frameKind != kind) break;
            if (!refused && mLines[end].reqId != mLines[starts.back()].reqId + 1) break;
            const int64_t gap = mLines[end].atUs - mLines[starts.back()].atUs;
            if (firstGap < 0) firstGap = gap;
            // Jitter far below the wait time is nothing to the watchdog: a twentieth of it is
            // taken between gaps under a quarter of it, which stay far from a near miss.
            int64_t jitter = std::max<int64_t>(2000, firstGap / 10);
            const int64_t quarterUs = mWaitMs * 1000 / 4;
            if (gap < quarterUs && firstGap < quarterUs) {
                jitter = std::max(jitter, mWaitMs * 1000 / 20);
            }
            if (std::llabs(gap - firstGap) > jitter) break;
            starts.push_back(end);
            end = next;
        }
        // A frames step lasts as many intervals as it has frames: what follows must not come
        // sooner, or the last frame stays a line of its own.
        while (starts.size() >= 3) {
            const int64_t t0 = mLines[starts.front()].atUs;
            const int64_t interval =
                (mLines[starts.back()].atUs - t0) / static_cast<int64_t>(starts.size() - 1);
            int64_t after = -1;
            for (size_t k = end; k < mLines.size() && after < 0; ++k) after = mLines[k].atUs;
            const int64_t stepEnd = t0 + interval * static_cast<int64_t>(starts.size());
            bool inFrame = true;
            for (size_t start : starts) {
                inFrame = inFrame && FrameAt(start) - 1 > start &&
                          mLines[FrameAt(start) - 1].atUs - mLines[start].atUs <= interval / 2;
            }
            if (interval >= 1000 && interval <= 100000000 && inFrame &&
                interval * static_cast<int64_t>(starts.size()) <= kLongestFramesUs &&
                (after < 0 || after >= stepEnd - std::max<int64_t>(2000, interval / 10))) {
                char fps[32];
                snprintf(fps, sizeof(fps), "%.6g", 1e6 / static_cast<double>(interval));
                WaitUntil(t0);
                std::string step = "frames " + std::to_string(starts.size()) + " fps=" + fps;
                if (!refused) step += " from=" + std::to_string(mLines[starts.front()].reqId);
                step += "   # lines " + std::to_string(mLines[starts.front()].logLine) + " to " +
                        std::to_string(mLines[end - 1].logLine);
                if (kind == EventKind::kNotGC1) step += ", each command refused as in the log";
                if (kind == EventKind::kTableMissing) {
                    step += ", each command finding no Update3AParametersCallback";
                }
                Out(step);
                mElapsedUs = t0 + static_cast<int64_t>(static_cast<double>(starts.size()) * 1e6 /
                                                       strtod(fps, nullptr));
                *i = end;
                return true;
            }
            end = starts.back();
            starts.pop_back();
        }
        return false;
    }

    // False when the scenario was cut short at the most lines gc1sim reads.
    bool Emit() {
        size_t i = 0;
        while (i < mLines.size()) {
            if (mWritten >= kMostLines) {
                Out("# the replay stops at line " + std::to_string(mLines[i].logLine) +
                    " of the log: gc1sim reads at most 100,000 lines (--from and --to narrow "
                    "the log)");
                return false;
            }
            if (EmitFrames(&i)) continue;
            WaitUntil(mLines[i].atUs);
            if (!mLines[i].text.empty()) Out(mLines[i].text);
            mExpected += mLines[i].expectsRecovery;
            ++i;
        }
        return true;
    }

    void Add(const Event& event) {
        if (event.copies > 1) {
            Comment(event,
                    "logd's notice here stands for " + std::to_string(event.copies) +
                        " identical lines of this process; replayed once",
                    false);
        }
        if (event.arming) mArmed = true;
        if (event.stop || event.kind == EventKind::kRecovery) mArmed = false;
        if (event.signOfLife) mStallCounted = false;
        switch (event.kind) {
            case EventKind::kCheck:
                AddCheck(event);
                return;
            case EventKind::kSaveAwb:
            case EventKind::kRequest:
            case EventKind::kResult:
                AddCommand(event);
                return;
            case EventKind::kNotGC1:
                Push(event,
                     "request " + std::to_string(mLastReqId) + "   # line " +
                         std::to_string(event.line) + ": refused, as in the log",
                     EventKind::kNotGC1);
                Shows(0, true, event);  // refused after the table's callable was found
                return;
            case EventKind::kStreamOff:
                Step(event, "status 0");
                Shows(2, true, event);
                return;
            case EventKind::kRecovery:
                AddRecovery(event);
                return;
            case EventKind::kChatty:
                Comment(event,
                        event.identical ? "logd left out " + std::to_string(event.value) +
                                              " identical lines of this process here"
                                        : "logd dropped " + std::to_string(event.value) +
                                              " lines of this process here",
                        false);
                return;
            case EventKind::kTableMissing:
                AddTableMissing(event);
                return;
            case EventKind::kFrameDuration:
                break;
            case EventKind::kOther:
                // The log shows neither the callback that waited nor the owner's worker.
                if (event.message == MessageKind::kRegistrationTimeout) {
                    Comment(event,
                            "a registration gave up after its bound here (the callback that "
                            "waited for it and the worker are not replayed)");
                    return;
                }
                break;
            case EventKind::kWatchdogAwake:
                return;
        }
        const char* kind = NotReplayed(event.message);
        if (kind == nullptr) return;
        if (++mNotReplayed[kind] <= kQuotedPerKind) {
            Comment(event, std::string("not replayed (") + kind + "): " + Quote(event.text), false);
        }
    }

    void AddCheck(const Event& event) {
        if (event.sessionId != mSessionId || event.uiMode != mUiMode) {
            mSessionId = event.sessionId;
            mUiMode = event.uiMode;
            Step(event, "session " + std::to_string(mSessionId) + " " + std::to_string(mUiMode));
        }
        if (event.value != 0 && !mNotedEngineer) {
            mNotedEngineer = true;
            Comment(
                event,
                "egStatus " + std::to_string(event.value) + ": the engineer mode is not replayed",
                false);
        }
    }

    // A save-AWB, request or result command.
    void AddCommand(const Event& event) {
        if (event.reqId < 0) {
            Comment(event, "a request id below 0 is not replayed: " + Quote(event.text));
            return;
        }
        mLastReqId = event.reqId;
        const std::string reqId = std::to_string(event.reqId);
        const std::string step = event.kind == EventKind::kSaveAwb
                                     ? "save " + reqId + " 1.0 1.0 1.0 5000"
                                 : event.kind == EventKind::kRequest ? "request " + reqId
                                                                     : "result " + reqId;
        Push(event, step + "   # line " + std::to_string(event.line), event.kind);
        Shows(0, true, event);
    }

    void AddRecovery(const Event& event) {
        std::string text = "the watchdog asked for a recovery here";
        if (event.gapUs >= 0) {
            text += ", " + std::to_string(event.gapUs / 1000) + " ms after the last sign of life";
            mMinGapUs = mMinGapUs < 0 ? event.gapUs : std::min(mMinGapUs, event.gapUs);
            mMaxGapUs = std::max(mMaxGapUs, event.gapUs);
        }
        const bool counted = event.delivered && !mStallCounted;
        if (!event.delivered) {
            ++mUndelivered;
            text += " (not delivered: no RecoveryCallback)";
        } else if (mStallCounted) {
            ++mRepeated;
            text += " (again in this stall: not made by this library)";
        }
        if (!event.hasTime) {
            mTimeless = true;
            mLines.push_back({-1,
                              "wait " + std::to_string(mWaitMs + kSettleMs) +
                                  "   # the log has no times: a stall as long as the wait "
                                  "time and more",
                              event.line});
        }
        if (counted) mStallCounted = true;
        Comment(event, text);
        mLines.back().expectsRecovery = counted;
        Shows(1, event.delivered, event);
    }

    // The call that found the callable missing, made again: it finds it missing too.
    void AddTableMissing(const Event& event) {
        switch (event.message) {
            case MessageKind::kUpdateCallbackMissing:
                Push(event,
                     "request " + std::to_string(mLastReqId) + "   # line " +
                         std::to_string(event.line),
                     EventKind::kTableMissing);
                Shows(0, false, event);
                return;
            case MessageKind::kStatusCallbackMissing:
                Step(event, "status 0");
                Shows(2, false, event);
                return;
            case MessageKind::kFrameDropMissing:
                Step(event, "framedrop 0");
                return;
            case MessageKind::kTX2StartUpMissing:
                Step(event, "tx2");
                return;
            case MessageKind::kWaitLockedMissing:
                Step(event, "waitlocked");
                return;
            default:
                return;
        }
    }

    // A line of the scenario as the events make it, before frames are gathered into steps.
    struct Line {
        int64_t atUs = -1;
        std::string text;
        uint64_t logLine = 0;
        EventKind frameKind = EventKind::kOther;  // a part of a frame: save, request, result of
                                                  // reqId, or a command refused
        int64_t reqId = 0;
        bool expectsRecovery = false;  // a recovery gc1sim makes again and counts
    };

    enum Shown { kUnknown, kPresent, kMissing };

    std::ostream& mOut;
    std::ostringstream mBody;
    const SessionModel& mModel;
    const int64_t mWaitMs;
    std::vector<Line> mLines;
    int mWritten = 0;  // lines of the body so far
    int64_t mLatestUs = 0;
    bool mHaveBase = false;
    int64_t mBaseUs = 0;
    int64_t mElapsedUs = 0;  // how far the replay's waits have come
    int32_t mSessionId = 0;  // a scenario starts in session 0/0
    int32_t mUiMode = 0;
    int64_t mLastReqId = 0;
    bool mArmed = false;
    bool mNotedEngineer = false;
    Shown mFirstShown[3] = {kUnknown, kUnknown, kUnknown};  // the ASIC HAL's callables
    Shown mShown[3] = {kUnknown, kUnknown, kUnknown};
    size_t mAfter[3] = {0, 0, 0};  // the line after the last that showed each
    size_t mAfterRegistration = 0;
    bool mStallCounted = false;  // a recovery since the last sign of life
    int64_t mExpected = 0;       // recoveries gc1sim makes again and counts
    int64_t mUndelivered = 0;
    int64_t mRepeated = 0;
    int64_t mMinGapUs = -1;
    int64_t mMaxGapUs = -1;
    bool mTimeless = false;
    std::map<std::string, int64_t> mNotReplayed;
};

}  // namespace

int BusiestProcess(const SessionModel& model) {
    int best = 0;
    uint64_t most = 0;
    for (const Process& process : model.processes()) {
        if (best == 0 || process.libraryLines > most) {
            best = process.id;
            most = process.libraryLines;
        }
    }
    return best;
}

void WriteReplay(std::ostream& out, const SessionModel& model, const EventRecorder& recorder,
                 int process) {
    const Process* found = nullptr;
    for (const Process& p : model.processes()) {
        if (p.id == process) found = &p;
    }
    if (found == nullptr) return;
    ReplayWriter(out, model).Write(*found, recorder.events(process));
}

}  // namespace gc1log
