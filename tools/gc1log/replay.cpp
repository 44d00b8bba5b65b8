#include "replay.h"

#include <algorithm>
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
        if (!events.empty()) WaitUntil(events.back());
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
        mOut << ", lines " << process.firstLine << " to " << process.lastLine << " of " << file
             << ",\n# written by gc1log.\n"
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

    void WaitUntil(const Event& event) {
        if (!event.hasTime) return;
        if (!mHaveBase) {
            mHaveBase = true;
            mBaseUs = event.timeUs;
        }
        int64_t target = event.timeUs - mBaseUs;
        if (target < mElapsedUs - 1000000) {
            mOut << "# line " << event.line << ": time goes back here; the replay goes on\n";
            mBaseUs = event.timeUs - mElapsedUs;
            target = mElapsedUs;
        }
        int64_t ms = (target - mElapsedUs) / 1000;
        mElapsedUs += ms * 1000;
        while (ms > 0) {
            const int64_t step = std::min(ms, kMaxWaitMs);
            mOut << "wait " << step << "\n";
            ms -= step;
        }
    }

    void Step(const Event& event, const std::string& step) {
        WaitUntil(event);
        mOut << step << "   # line " << event.line << "\n";
    }

    void Comment(const Event& event, const std::string& text) {
        WaitUntil(event);
        mOut << "# line " << event.line << ": " << text << "\n";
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
                if (event.kind == EventKind::kSaveAwb) {
                    Step(event, "save " + reqId + " 1.0 1.0 1.0 5000");
                } else {
                    Step(event,
                         (event.kind == EventKind::kRequest ? "request " : "result ") + reqId);
                }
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

    std::ostream& mOut;
    const SessionModel& mModel;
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
