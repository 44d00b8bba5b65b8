// Chrome Trace Event JSON of GC1 sessions, as Perfetto UI and chrome://tracing load it.
//
// A trace holds one or more trace processes: a simulator run, or each process of a phone's log.
// Each process has the same tracks (the camera session's frames, the ASIC HAL, the platform, the
// watchdog, the library log, the expectations, the findings), or the subset it names. Times are
// microseconds the caller gives: a clock's reading or a log line's time.
//
//   gc1trace::TraceWriter trace;
//   const int process = trace.AddProcess("pid 1234 (process 2)");
//   trace.Instant(process, gc1trace::Track::kLog, 1500, "D ZovAZORora: ...");
//   trace.Slice(process, gc1trace::Track::kSession, 1000, 34333, "frame 7", R"({"reqId":7})");
//   trace.WriteFile("run.trace.json", &error);
//
// By default the events are kept until written; a writer made on a stream writes each event as it
// comes, for traces too large to hold, and Finish() closes the JSON. A writer is not locked:
// callers on several threads serialise their calls.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace gc1trace {

enum class Track { kSession, kAsic, kPlatform, kWatchdog, kLog, kCheck, kFindings };

// The track's name in the trace ("camera session", "ASIC HAL", ...) and its thread id there.
const char* TrackName(Track track);
int TrackId(Track track);
const std::vector<Track>& AllTracks();

class TraceWriter {
public:
    TraceWriter() = default;
    explicit TraceWriter(FILE* stream);
    TraceWriter(const TraceWriter&) = delete;
    TraceWriter& operator=(const TraceWriter&) = delete;

    // A trace process named `name` with the given tracks; returns its id in the trace (1, 2, ...).
    int AddProcess(const std::string& name, const std::vector<Track>& tracks = AllTracks());

    // An instant event; `argsJson` is a JSON object or empty.
    void Instant(int process, Track track, int64_t tsUs, const std::string& name,
                 const std::string& argsJson = "");
    // A complete event from startUs to endUs, at least 1 µs long.
    void Slice(int process, Track track, int64_t startUs, int64_t endUs, const std::string& name,
               const std::string& argsJson = "");

    size_t eventCount() const { return mCount; }

    // For a writer that keeps its events: the whole trace to a stream or a file.
    bool Write(FILE* out) const;
    bool WriteFile(const std::string& path, std::string* error) const;
    // For a writer on a stream: closes the JSON. False when the stream had an error.
    bool Finish();

private:
    void Emit(std::string json);

    FILE* mStream = nullptr;
    bool mFinished = false;
    std::vector<std::string> mEvents;  // one JSON object each, when not streaming
    size_t mCount = 0;
    int mProcesses = 0;
};

// Text as the inside of a JSON string: quotes, backslashes and control characters escaped, bytes
// outside printable ASCII as \u00XX.
std::string JsonEscape(const std::string& text);

}  // namespace gc1trace
