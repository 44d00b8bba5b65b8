#include "timeline.h"

#include <cerrno>
#include <cstring>

namespace gc1sim {

namespace {

struct Track {
    const char* label;  // in the text output
    const char* name;   // in the trace
    int tid;
};

const Track& TrackOf(Party party) {
    static const Track kTracks[] = {
        {"session ", "camera session", 1}, {"asic    ", "ASIC HAL", 2},
        {"platform", "platform", 3},       {"watchdog", "watchdog", 4},
        {"log     ", "library log", 5},    {"check   ", "expectations", 6},
    };
    return kTracks[static_cast<int>(party)];
}

}  // namespace

std::string JsonEscape(const std::string& text) {
    std::string out;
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

Timeline::Timeline(FILE* out, bool quiet, bool tracing)
    : mOut(out), mQuiet(quiet), mTracing(tracing), mStart(std::chrono::steady_clock::now()) {
    if (!mTracing) return;
    mTrace.push_back(R"({"ph":"M","pid":1,"name":"process_name","args":{"name":"gc1sim"}})");
    for (Party party : {Party::kSession, Party::kAsic, Party::kPlatform, Party::kWatchdog,
                        Party::kLog, Party::kCheck}) {
        const Track& track = TrackOf(party);
        mTrace.push_back(R"({"ph":"M","pid":1,"tid":)" + std::to_string(track.tid) +
                         R"(,"name":"thread_name","args":{"name":")" + track.name + R"("}})");
        mTrace.push_back(R"({"ph":"M","pid":1,"tid":)" + std::to_string(track.tid) +
                         R"(,"name":"thread_sort_index","args":{"sort_index":)" +
                         std::to_string(track.tid) + "}}");
    }
}

int64_t Timeline::NowUs() const {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                                 mStart)
        .count();
}

void Timeline::TraceLocked(const std::string& json) {
    if (mTracing) mTrace.push_back(json);
}

void Timeline::Event(Party party, const std::string& text, bool alwaysPrint) {
    const int64_t now = NowUs();
    std::lock_guard<std::mutex> lock(mMutex);
    const Track& track = TrackOf(party);
    if (!mQuiet || alwaysPrint) {
        fprintf(mOut, "%10.3f ms  %s  %s\n", static_cast<double>(now) / 1000.0, track.label,
                text.c_str());
    }
    TraceLocked(R"({"ph":"i","s":"t","pid":1,"tid":)" + std::to_string(track.tid) + R"(,"ts":)" +
                std::to_string(now) + R"(,"name":")" + JsonEscape(text) + R"("})");
}

void Timeline::Slice(Party party, const std::string& name, int64_t startUs, int64_t endUs,
                     const std::string& argsJson) {
    if (!mTracing) return;
    std::lock_guard<std::mutex> lock(mMutex);
    const int64_t duration = endUs > startUs ? endUs - startUs : 1;
    TraceLocked(R"({"ph":"X","pid":1,"tid":)" + std::to_string(TrackOf(party).tid) + R"(,"ts":)" +
                std::to_string(startUs) + R"(,"dur":)" + std::to_string(duration) + R"(,"name":")" +
                JsonEscape(name) + R"(")" + (argsJson.empty() ? "" : R"(,"args":)" + argsJson) +
                "}");
}

bool Timeline::EndWaitLocked(int64_t now, const std::string& why) {
    if (!mWaiting) return false;
    mWaiting = false;
    const int64_t duration = now > mWaitStartUs ? now - mWaitStartUs : 1;
    TraceLocked(R"({"ph":"X","pid":1,"tid":4,"ts":)" + std::to_string(mWaitStartUs) + R"(,"dur":)" +
                std::to_string(duration) + R"(,"name":"wait","args":{"began":")" +
                JsonEscape(mWaitWhy) + R"(","ended":")" + JsonEscape(why) + R"("}})");
    return true;
}

void Timeline::WatchdogArmedOrRefreshed(const std::string& why) {
    const int64_t now = NowUs();
    std::lock_guard<std::mutex> lock(mMutex);
    EndWaitLocked(now, why);
    mWaiting = true;
    mWaitStartUs = now;
    mWaitWhy = why;
}

void Timeline::WatchdogRefreshed(const std::string& why) {
    const int64_t now = NowUs();
    std::lock_guard<std::mutex> lock(mMutex);
    if (!mWaiting) return;
    EndWaitLocked(now, why);
    mWaiting = true;
    mWaitStartUs = now;
    mWaitWhy = why;
}

void Timeline::WatchdogEnded(const std::string& why) {
    bool ended = false;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        ended = EndWaitLocked(NowUs(), why);
    }
    if (ended && why != "recovery") Event(Party::kWatchdog, "watchdog stopped: " + why);
}

void Timeline::Print(const std::string& line) {
    std::lock_guard<std::mutex> lock(mMutex);
    fprintf(mOut, "%s\n", line.c_str());
}

bool Timeline::WriteTrace(const std::string& path, std::string* error) {
    std::lock_guard<std::mutex> lock(mMutex);
    EndWaitLocked(NowUs(), "end of run");
    FILE* file = fopen(path.c_str(), "w");
    if (file == nullptr) {
        *error = "cannot write " + path + ": " + strerror(errno);
        return false;
    }
    fputs("{\"displayTimeUnit\":\"ms\",\"traceEvents\":[\n", file);
    for (size_t i = 0; i < mTrace.size(); ++i) {
        fputs(mTrace[i].c_str(), file);
        fputs(i + 1 < mTrace.size() ? ",\n" : "\n", file);
    }
    fputs("]}\n", file);
    if (fclose(file) != 0) {
        *error = "cannot write " + path + ": " + strerror(errno);
        return false;
    }
    return true;
}

}  // namespace gc1sim
