#include "replay.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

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

std::string Quote(std::string_view text) {
    std::string out;
    for (char c : text.substr(0, 160)) {
        out += static_cast<unsigned char>(c) < 0x20 ? '?' : c;
    }
    if (text.size() > 160) out += "...";
    return out;
}

class ReplayWriter {
public:
    ReplayWriter(std::ostream& out, const SessionModel& model) : mOut(out), mModel(model) {}

    void Write(const Process& process, const std::vector<Event>& events) {
        Header(process, events);
        for (const Event& event : events) Add(event);
        if (!events.empty()) Push(events.back(), "");
        if (!Emit()) return;
        for (const auto& [kind, count] : mNotReplayed) {
            if (count > kQuotedPerKind) {
                mOut << "# " << count - kQuotedPerKind << " more " << kind
                     << " lines not replayed\n";
            }
        }
        if (mArmed) {
            mOut << "# the log ends with the watchdog armed: what came next is not known\n";
        } else {
            mOut << "wait " << kSettleMs << "\n";
        }
        mOut << "expect recoveries " << mDelivered << "\n";
    }

private:
    void Header(const Process& process, const std::vector<Event>& events) {
        const std::string& file = mModel.files()[process.file];
        // Which callables the log shows missing: the ASIC HAL's and the platform's.
        bool missing[6] = {false, false, false, false, false, false};
        bool results = false;
        bool watchdog = false;
        for (const Event& event : events) {
            if (event.kind == EventKind::kTableMissing) {
                const int index = CallableIndex(event.message);
                if (index >= 0) missing[index] = true;
            }
            if (event.kind == EventKind::kResult && event.sessionId == 3) results = true;
            if (event.kind == EventKind::kWatchdogAwake || event.kind == EventKind::kRecovery ||
                event.kind == EventKind::kStreamOff) {
                watchdog = true;
            }
        }
        int64_t reached = 0;
        for (const Event& event : events) {
            reached += event.kind == EventKind::kRecovery && event.delivered;
        }
        const std::string delivered =
            reached == static_cast<int64_t>(process.recoveries)
                ? std::string()
                : " (" + std::to_string(reached) + " reaching the ASIC HAL)";
        mOut << "# A replay of process " << process.id;
        if (process.hasPid) mOut << " (pid " << process.pid << ")";
        mOut << ", lines " << process.firstLine << " to " << process.lastLine << " of "
             << Quote(file) << ",\n# written by gc1log.\n"
             << "# The log shows " << process.recoveries << " recovery request(s)" << delivered
             << " under a wait "
             << "time of " << mModel.options().waitMs << " ms;\n"
             << "# played by gc1sim, this scenario brings as many. The AWB values of the save\n"
             << "# commands are not in the log: these are placeholders.\n\n";

        Table("asic", missing, true);
        Table("platform", missing + 3, missing[3] || missing[4] || missing[5]);
        mOut << "provider engineer 0\n"
             << "set vendor.debug.gc1recovery.milliseconds " << mModel.options().waitMs << "\n";
        if (results && !watchdog) {
            mOut << "set vendor.debug.gc1recovery.enable 0   # no watchdog line follows the GC1 "
                    "results\n";
        }
        mOut << "\n";
    }

    // `asic on` or `platform on` with the callables the log did not show missing; none when all
    // were missing, or for the platform when the log shows nothing of it.
    void Table(const char* table, const bool missing[3], bool seen) {
        static const char* const kCallables[2][3] = {{"update", "recovery", "status"},
                                                     {"framedrop", "tx2", "waitlocked"}};
        const bool asic = std::string(table) == "asic";
        if (!seen) return;
        if (missing[0] && missing[1] && missing[2]) {
            mOut << "# the " << (asic ? "ASIC HAL's" : "platform's")
                 << " table had none of its callables: none is registered\n";
            return;
        }
        mOut << table << " on";
        if (missing[0] || missing[1] || missing[2]) {
            for (int i = 0; i < 3; ++i) {
                if (!missing[i]) mOut << " " << kCallables[asic ? 0 : 1][i];
            }
            mOut << "   # the log shows the others missing";
        }
        mOut << "\n";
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

    void Comment(const Event& event, const std::string& text) {
        Push(event, "# line " + std::to_string(event.line) + ": " + text);
    }

    void Out(const std::string& line) {
        mOut << line << "\n";
        ++mWritten;
    }

    void WaitUntil(int64_t atUs) {
        if (atUs < 0) return;
        int64_t ms = (atUs - mElapsedUs) / 1000;
        if (ms <= 0) return;
        mElapsedUs += ms * 1000;
        // Past the wait time a longer pause changes nothing for the watchdog: a long one (the
        // phone left idle, its clock set) is cut short.
        const int64_t longest = std::max<int64_t>(kLongestPauseMs, mModel.options().waitMs + 1000);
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

    // A frame at lines[i]: its save, its request (from request id 2 on, as the library forwards
    // them) and its result, nothing else between; the index after it, or i when there is none.
    size_t FrameAt(size_t i) const {
        if (i >= mLines.size() || mLines[i].frameKind != EventKind::kSaveAwb) return i;
        const int64_t reqId = mLines[i].reqId;
        size_t next = i + 1;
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
        int64_t firstGap = -1;
        while (true) {
            const size_t next = FrameAt(end);
            if (next == end || mLines[end].reqId != mLines[starts.back()].reqId + 1) break;
            const int64_t gap = mLines[end].atUs - mLines[starts.back()].atUs;
            if (firstGap < 0) firstGap = gap;
            if (std::llabs(gap - firstGap) > std::max<int64_t>(2000, firstGap / 10)) break;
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
                mOut << "frames " << starts.size() << " fps=" << fps
                     << " from=" << mLines[starts.front()].reqId << "   # lines "
                     << mLines[starts.front()].logLine << " to " << mLines[end - 1].logLine << "\n";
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
            ++i;
        }
        return true;
    }

    void Add(const Event& event) {
        if (event.arming) mArmed = true;
        if (event.stop || event.kind == EventKind::kRecovery) mArmed = false;
        switch (event.kind) {
            case EventKind::kCheck:
                if (event.sessionId != mSessionId || event.uiMode != mUiMode) {
                    mSessionId = event.sessionId;
                    mUiMode = event.uiMode;
                    Step(event,
                         "session " + std::to_string(mSessionId) + " " + std::to_string(mUiMode));
                }
                if (event.value != 0 && !mNotedEngineer) {
                    mNotedEngineer = true;
                    Comment(event, "egStatus " + std::to_string(event.value) +
                                       ": the engineer mode is not replayed");
                }
                return;
            case EventKind::kSaveAwb:
            case EventKind::kRequest:
            case EventKind::kResult: {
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
                return;
            }
            case EventKind::kNotGC1:
                Step(event,
                     "request " + std::to_string(mLastReqId) + "   # refused, as in the log");
                return;
            case EventKind::kStreamOff:
                Step(event, "status 0");
                return;
            case EventKind::kRecovery: {
                std::string text = "the watchdog asked for a recovery here";
                if (event.gapUs >= 0) {
                    text += ", " + std::to_string(event.gapUs / 1000) +
                            " ms after the last sign of life";
                }
                if (event.delivered) {
                    ++mDelivered;
                } else {
                    text += " (not delivered: the replay registers no RecoveryCallback either)";
                }
                Comment(event, text);
                return;
            }
            case EventKind::kChatty:
                Comment(event, "logd dropped " + std::to_string(event.value) +
                                   " lines of this process here");
                return;
            case EventKind::kTableMissing:
                // The call that found the callable missing, made again: it finds it missing too.
                switch (event.message) {
                    case MessageKind::kUpdateCallbackMissing:
                        Step(event, "request " + std::to_string(mLastReqId));
                        return;
                    case MessageKind::kStatusCallbackMissing:
                        Step(event, "status 0");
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
                        break;  // a recovery's missing callback: the library's own doing
                }
                return;
            case EventKind::kFrameDuration:
            case EventKind::kOther:
                break;
            case EventKind::kWatchdogAwake:
                return;
        }
        const char* kind = NotReplayed(event.message);
        if (kind == nullptr) return;
        if (++mNotReplayed[kind] <= kQuotedPerKind) {
            Comment(event, std::string("not replayed (") + kind + "): " + Quote(event.text));
        }
    }

    // A line of the scenario as the events make it, before frames are gathered into steps.
    struct Line {
        int64_t atUs = -1;
        std::string text;
        uint64_t logLine = 0;
        EventKind frameKind = EventKind::kOther;  // a save, request or result of reqId
        int64_t reqId = 0;
    };

    std::ostream& mOut;
    const SessionModel& mModel;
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
    int64_t mDelivered = 0;  // recoveries that reached the ASIC HAL, as gc1sim counts them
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
