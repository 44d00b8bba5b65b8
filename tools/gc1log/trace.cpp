/*
 * Turns the recorded events and the findings of a log into trace slices and instants. A first pass
 * over all events finds the earliest time, which becomes zero for every process; a second pass
 * replays each process's events, in recorded order, through a ProcessTrace of its own. That object
 * pairs requests with results and tells its WatchdogWaits when waits begin, are refreshed and end.
 * The findings come last, because they are placed at the times the second pass gave to their
 * lines.
 */
#include "trace.h"

#include <algorithm>
#include <climits>
#include <map>
#include <utility>

#include "trace_writer.h"
#include "watchdog_waits.h"

namespace gc1log {

namespace {

using gc1trace::JsonEscape;
using gc1trace::Track;

const std::vector<Track>& LogTracks() {
    static const std::vector<Track> kTracks = {Track::kSession, Track::kAsic, Track::kWatchdog,
                                               Track::kLog, Track::kFindings};
    return kTracks;
}

// The file name is escaped because it goes inside a JSON string; line and tid are written as plain
// numbers.
std::string LineArgs(const SessionModel& model, const Event& event) {
    return R"({"file":")" + JsonEscape(model.files()[event.file]) + R"(","line":)" +
           std::to_string(event.line) + R"(,"tid":)" + std::to_string(event.tid) + "}";
}

// The process id stands beside the pid because pids can repeat: pid 742 with id 3 and boot 1 gives
// "pid 742 (process 3, previous boot)".
std::string ProcessName(const Process& process) {
    std::string name = process.hasPid ? "pid " + std::to_string(process.pid) : "no pid";
    name += " (process " + std::to_string(process.id);
    if (process.boot > 0) name += ", previous boot";
    return name + ")";
}

// One process's events on its tracks; returns the time of each of its lines, for the findings.
class ProcessTrace {
public:
    ProcessTrace(gc1trace::TraceWriter* trace, int id, const SessionModel& model, int64_t baseUs)
        : mTrace(trace), mId(id), mModel(model), mBaseUs(baseUs), mWaits(trace, id) {}

    int64_t TimeOf(const Event& event) {
        if (event.hasTime) {
            mLastUs = std::max<int64_t>(0, event.timeUs - mBaseUs);
        } else if (mBaseUs == INT64_MIN) {
            mLastUs = static_cast<int64_t>(event.line) * 1000;
        }
        return mLastUs;
    }

    // Returns the event's time in the trace.
    int64_t Add(const Event& event) {
        const int64_t ts = TimeOf(event);
        mTrace->Instant(mId, Track::kLog, ts, std::string(event.text), LineArgs(mModel, event));
        const std::string reqId = std::to_string(event.reqId);
        switch (event.kind) {
            case EventKind::kSaveAwb:
                Remember(event.reqId, ts);
                break;
            case EventKind::kRequest:
                Remember(event.reqId, ts);
                mTrace->Instant(
                    mId, Track::kAsic, ts,
                    "request " + reqId + " (AWB of " + std::to_string(event.savedReqId) + ")",
                    LineArgs(mModel, event));
                // A request can refresh a wait but never begin one, as only a result arms the
                // watchdog.
                if (event.refresh) mWaits.Refreshed(ts, "request " + reqId);
                break;
            case EventKind::kResult: {
                mTrace->Instant(mId, Track::kAsic, ts, "result " + reqId, LineArgs(mModel, event));
                // The start is erased once used, so the map holds only frames still open. With a
                // save-AWB for request 7 at 1000 and its result at 34000, the slice runs from 1000
                // to 34000; a result with no remembered start gets a slice of zero length.
                auto start = mFrameStarts.find(event.reqId);
                const int64_t startUs = start != mFrameStarts.end() ? start->second : ts;
                if (start != mFrameStarts.end()) mFrameStarts.erase(start);
                mTrace->Slice(mId, Track::kSession, startUs, ts, "frame " + reqId,
                              R"({"reqId":)" + reqId + R"(,"mSessionId":)" +
                                  std::to_string(event.sessionId) + "}");
                if (event.arming || event.refresh) {
                    // The return value decides whether the "armed" instant is drawn, so a plain
                    // refresh need not add one.
                    if (mWaits.ArmedOrRefreshed(ts, "result " + reqId)) {
                        mTrace->Instant(mId, Track::kWatchdog, ts,
                                        "watchdog armed by result " + reqId,
                                        LineArgs(mModel, event));
                    }
                }
                break;
            }
            case EventKind::kStreamOff:
                mTrace->Instant(mId, Track::kAsic, ts, "stream-off", LineArgs(mModel, event));
                break;
            case EventKind::kWatchdogAwake:
                mTrace->Instant(mId, Track::kWatchdog, ts, "watchdog woken before its time",
                                LineArgs(mModel, event));
                break;
            case EventKind::kRecovery: {
                mWaits.Ended(ts, "recovery");
                std::string name = "recovery request";
                // A negative gap means there was no earlier sign of life to measure from. The
                // division drops the fraction: 2034567 µs reads as 2034 ms.
                if (event.gapUs >= 0) {
                    name += ", " + std::to_string(event.gapUs / 1000) + " ms after the last sign";
                }
                if (!event.delivered) name += " (not delivered: RecoveryCallback is nullptr)";
                mTrace->Instant(mId, Track::kWatchdog, ts, name, LineArgs(mModel, event));
                break;
            }
            // The remaining kinds show only on the log track, through the instant added above.
            default:
                break;
        }
        // Handled after the switch because a stream-off, a request or a result can each carry a
        // stop; the event's own instant or slice is drawn first. The stop instant appears only if
        // a wait was really ended.
        if (event.stop) {
            const std::string why =
                event.kind == EventKind::kStreamOff
                    ? std::string("stream-off")
                    : "stop: " +
                          std::string(event.kind == EventKind::kResult ? "result " : "request ") +
                          reqId + " outside session 3";
            if (mWaits.Ended(ts, why)) {
                mTrace->Instant(mId, Track::kWatchdog, ts, "watchdog stopped by " + why,
                                LineArgs(mModel, event));
            }
        }
        return ts;
    }

    // A wait still under way at the end of the log is shown up to the process's last line.
    void Finish() {
        if (mWaits.waiting()) mWaits.Ended(mLastUs, "end of the log");
    }

private:
    void Remember(int64_t reqId, int64_t ts) {
        // The first line seen for a request id sets the frame's start, so a request after its
        // save-AWB doesn't move it.
        if (mFrameStarts.count(reqId) != 0) return;
        // The map is ordered by request id, so the entry dropped is the lowest id, which is the
        // oldest as long as ids rise.
        if (mFrameStarts.size() >= kMaxOpenFrames) mFrameStarts.erase(mFrameStarts.begin());
        mFrameStarts[reqId] = ts;
    }

    // Frames whose result never came are forgotten, oldest first, past this many.
    static constexpr size_t kMaxOpenFrames = 64;

    gc1trace::TraceWriter* const mTrace;
    const int mId;
    const SessionModel& mModel;
    const int64_t mBaseUs;  // INT64_MIN: the log has no times
    gc1trace::WatchdogWaits mWaits;
    std::map<int64_t, int64_t> mFrameStarts;  // request id -> its frame's first line
    // Time given to the latest event; reused for events without a time and as the end of a wait
    // still open in Finish().
    int64_t mLastUs = 0;
};

}  // namespace

// The recorder must have been the model's sink for the whole log, and the model finished, since
// processes and events are matched by process id.
bool WriteLogTrace(FILE* out, const SessionModel& model, const EventRecorder& recorder) {
    int64_t baseUs = INT64_MAX;
    for (const Process& process : model.processes()) {
        for (const Event& event : recorder.events(process.id)) {
            if (event.hasTime) baseUs = std::min(baseUs, event.timeUs);
        }
    }
    // No event had a time; INT64_MIN tells TimeOf() to count by line number instead.
    if (baseUs == INT64_MAX) baseUs = INT64_MIN;

    gc1trace::TraceWriter trace;
    std::map<std::pair<size_t, uint64_t>, int64_t> lineTimes;  // (file, line) -> ts
    std::map<int, int> traceIds;                               // process id -> trace process
    std::map<int, int64_t> lastTimes;
    for (const Process& process : model.processes()) {
        const int id = trace.AddProcess(ProcessName(process), LogTracks());
        traceIds[process.id] = id;
        ProcessTrace events(&trace, id, model, baseUs);
        int64_t last = 0;
        for (const Event& event : recorder.events(process.id)) {
            last = events.Add(event);
            // emplace keeps the first time stored for a line, should more than one event stand at
            // it.
            lineTimes.emplace(std::make_pair(event.file, event.line), last);
        }
        events.Finish();
        lastTimes[process.id] = last;
    }
    for (const Finding& finding : model.findings()) {
        auto id = traceIds.find(finding.process);
        // A finding whose process is not among the model's has no track to go on and is left out.
        if (id == traceIds.end()) continue;
        auto at = lineTimes.find({finding.file, finding.line});
        // A finding at a line with no recorded event goes to the time of its process's last event.
        const int64_t ts = at != lineTimes.end() ? at->second : lastTimes[finding.process];
        std::string args = R"({"file":")" + JsonEscape(model.files()[finding.file]) +
                           R"(","line":)" + std::to_string(finding.line) + R"(,"message":")" +
                           JsonEscape(finding.message) + "\"";
        // The JSON object stays open up to the Instant call, so these optional members can be
        // appended; a gap of 0 is still written, only -1 is not.
        if (finding.gapMs >= 0) args += R"(,"gap_ms":)" + std::to_string(finding.gapMs);
        if (finding.hasReqId) args += R"(,"request_id":)" + std::to_string(finding.reqId);
        trace.Instant(id->second, Track::kFindings, ts, finding.kind, args + "}");
    }
    return trace.Write(out);
}

}  // namespace gc1log
