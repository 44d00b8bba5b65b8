/*
 * Turns callers' events into JSON text, one object per event, between a fixed header and footer.
 * The event methods build an object and hand it to Emit, which writes it to the stream or keeps
 * it, depending on the constructor used. Kept events go out through Write or WriteFile; a streamed
 * trace is closed by Finish. AddProcess comes first, because the id it returns goes into the
 * events that follow.
 */
#include "trace_writer.h"

#include <cerrno>
#include <cstring>

namespace gc1trace {

namespace {

constexpr char kHeader[] = "{\"displayTimeUnit\":\"ms\",\"traceEvents\":[\n";
constexpr char kFooter[] = "]}\n";

// A fragment without braces or outer commas; the caller puts it inside an object.
std::string Ids(int process, Track track) {
    return R"("pid":)" + std::to_string(process) + R"(,"tid":)" + std::to_string(TrackId(track));
}

}  // namespace

// The names are indexed by the enum's value, so a new Track needs its name at the same position.
const char* TrackName(Track track) {
    static const char* const kNames[] = {"camera session", "ASIC HAL",     "platform", "watchdog",
                                         "library log",    "expectations", "findings"};
    return kNames[static_cast<int>(track)];
}

// One-based: kSession is 1 and kFindings 7. AddProcess also uses it as the sort index.
int TrackId(Track track) { return static_cast<int>(track) + 1; }

const std::vector<Track>& AllTracks() {
    static const std::vector<Track> kAll = {Track::kSession,  Track::kAsic, Track::kPlatform,
                                            Track::kWatchdog, Track::kLog,  Track::kCheck,
                                            Track::kFindings};
    return kAll;
}

std::string JsonEscape(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    // The unsigned type matters: a negative char for byte 0xE9 would print as ffffffe9, not 00e9.
    for (unsigned char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20 || c >= 0x7F) {
                    char buffer[8];
                    snprintf(buffer, sizeof(buffer), "\\u%04x", c);
                    out += buffer;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out;
}

TraceWriter::TraceWriter(FILE* stream) : mStream(stream) { fputs(kHeader, mStream); }

void TraceWriter::Emit(std::string json) {
    if (mStream != nullptr) {
        // The separator goes before each event but the first, since a stream can't tell which
        // event will be the last.
        if (mCount > 0) fputs(",\n", mStream);
        fputs(json.c_str(), mStream);
    } else {
        mEvents.push_back(std::move(json));
    }
    ++mCount;
}

int TraceWriter::AddProcess(const std::string& name, const std::vector<Track>& tracks) {
    const int process = ++mProcesses;
    const std::string pid = std::to_string(process);
    // Metadata events count in mCount too: a process with the seven default tracks adds 1 + 7 * 2
    // = 15.
    Emit(R"({"ph":"M","pid":)" + pid + R"(,"name":"process_name","args":{"name":")" +
         JsonEscape(name) + R"("}})");
    for (Track track : tracks) {
        const std::string tid = std::to_string(TrackId(track));
        Emit(R"({"ph":"M",)" + Ids(process, track) + R"(,"name":"thread_name","args":{"name":")" +
             TrackName(track) + R"("}})");
        Emit(R"({"ph":"M",)" + Ids(process, track) +
             R"(,"name":"thread_sort_index","args":{"sort_index":)" + tid + "}}");
    }
    return process;
}

void TraceWriter::Instant(int process, Track track, int64_t tsUs, const std::string& name,
                          const std::string& argsJson) {
    // Unlike the name, argsJson goes in as it stands, so its strings must already be escaped.
    Emit(R"({"ph":"i","s":"t",)" + Ids(process, track) + R"(,"ts":)" + std::to_string(tsUs) +
         R"(,"name":")" + JsonEscape(name) + R"(")" +
         (argsJson.empty() ? "" : R"(,"args":)" + argsJson) + "}");
}

void TraceWriter::Slice(int process, Track track, int64_t startUs, int64_t endUs,
                        const std::string& name, const std::string& argsJson) {
    // From 1000 to 34333 the duration is 33333; an end at or before the start gives 1.
    const int64_t duration = endUs > startUs ? endUs - startUs : 1;
    Emit(R"({"ph":"X",)" + Ids(process, track) + R"(,"ts":)" + std::to_string(startUs) +
         R"(,"dur":)" + std::to_string(duration) + R"(,"name":")" + JsonEscape(name) + R"(")" +
         (argsJson.empty() ? "" : R"(,"args":)" + argsJson) + "}");
}

bool TraceWriter::Write(FILE* out) const {
    fputs(kHeader, out);
    for (size_t i = 0; i < mEvents.size(); ++i) {
        fputs(mEvents[i].c_str(), out);
        fputs(i + 1 < mEvents.size() ? ",\n" : "\n", out);
    }
    fputs(kFooter, out);
    return ferror(out) == 0;
}

bool TraceWriter::WriteFile(const std::string& path, std::string* error) const {
    FILE* file = fopen(path.c_str(), "w");
    if (file == nullptr) {
        *error = "cannot write " + path + ": " + strerror(errno);
        return false;
    }
    const bool written = Write(file);
    // Saved before fclose, which may change errno. The close comes first in the condition below,
    // so it runs even after a failed write.
    const int savedErrno = errno;
    if (fclose(file) != 0 || !written) {
        *error = "cannot write " + path + ": " + strerror(written ? errno : savedErrno);
        return false;
    }
    return true;
}

bool TraceWriter::Finish() {
    // A second call would add another footer, so it returns false and writes nothing.
    if (mStream == nullptr || mFinished) return false;
    mFinished = true;
    fputs(mCount > 0 ? "\n" : "", mStream);
    fputs(kFooter, mStream);
    return fflush(mStream) == 0 && ferror(mStream) == 0;
}

}  // namespace gc1trace
