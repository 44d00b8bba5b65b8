/*
 * Implements the host's Android log and the recording unified logger. A log call formats its line
 * once and passes it to standard error, the sink and the capture, whichever are on, all under one
 * mutex that the setters share. RecordingLogger keeps its messages apart, under its own mutex.
 */
#include <android/log.h>
#include <mtkcam/utils/std/ULog.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <mutex>

#include "host_log.h"

namespace NSCam {
namespace Utils {
namespace ULog {
std::atomic<uint32_t> ULogger::sDetailsLevel{0};
std::atomic<uint32_t> ULogger::sNormalDetailsMask{0};
std::atomic<uint32_t> ULogger::sMode{0};
std::atomic<ULogger*> ULogger::sULogger{nullptr};
}  // namespace ULog
}  // namespace Utils
}  // namespace NSCam

namespace {

struct LogState {
    std::mutex mutex;
    bool capture = false;                            // guarded by mutex
    bool echo = false;                               // guarded by mutex
    std::vector<host::LogLine> lines;                // guarded by mutex
    std::function<void(const host::LogLine&)> sink;  // guarded by mutex
};

// Never destroyed: a watchdog may log while the process exits.
LogState& GetLogState() {
    static LogState* state = new LogState;
    return *state;
}

}  // namespace

extern "C" int __android_log_print(int prio, const char* tag, const char* fmt, ...) {
    LogState& state = GetLogState();
    std::lock_guard<std::mutex> lock(state.mutex);
    // With no taker the call returns 0 before any formatting.
    if (!state.capture && !state.echo && !state.sink) return 0;

    char text[1024];  // the phone's log cuts a line at about this size as well
    va_list args;
    va_start(args, fmt);
    // Returns the full length even when the text is cut: a 2000-character line is stored as 1023
    // characters, yet the call returns 2000.
    int n = vsnprintf(text, sizeof(text), fmt, args);
    va_end(args);
    if (n < 0) return -1;

    host::LogLine line{prio, tag != nullptr ? tag : "", fmt, text};
    if (state.echo)
        fprintf(stderr, "%c %s: %s\n", host::PriorityLetter(prio), line.tag.c_str(), text);
    // Runs with the mutex held, so a sink must not log or call the log controls itself. It comes
    // before the capture, which moves the line away.
    if (state.sink) state.sink(line);
    if (state.capture) state.lines.push_back(std::move(line));
    return n;
}

namespace host {

void SetLogCapture(bool enabled) {
    LogState& state = GetLogState();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.capture = enabled;
}

std::vector<LogLine> CapturedLogs() {
    LogState& state = GetLogState();
    std::lock_guard<std::mutex> lock(state.mutex);
    return state.lines;
}

void ClearCapturedLogs() {
    LogState& state = GetLogState();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.lines.clear();
}

void SetLogEcho(bool enabled) {
    LogState& state = GetLogState();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.echo = enabled;
}

// An empty function turns the sink off. Since sinks run under the same mutex, the old one is no
// longer running once this returns.
void SetLogSink(std::function<void(const LogLine&)> sink) {
    LogState& state = GetLogState();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.sink = std::move(sink);
}

char PriorityLetter(int priority) {
    static const char kLetters[] = "??VDIWEF";
    // The priority is the index into the letters: 3 gives D and 5 gives W, while anything outside
    // 0 to 7 gives a question mark.
    return priority >= 0 && priority < 8 ? kLetters[priority] : '?';
}

void OpenULogGate(uint32_t level, uint32_t mask, uint32_t mode) {
    using NSCam::Utils::ULog::ULogger;
    ULogger::sDetailsLevel = level;
    ULogger::sNormalDetailsMask = mask;
    ULogger::sMode = mode;
}

void CloseULogGate() {
    using NSCam::Utils::ULog::ULogger;
    ULogger::sDetailsLevel = 0;
    ULogger::sNormalDetailsMask = 0;
    ULogger::sMode = 0;
}

int RecordingLogger::logMessage(uint32_t moduleId, const char* tag, int level, const char* text,
                                int32_t length) {
    std::lock_guard<std::mutex> lock(mMutex);
    // Tag and text are copied, so the caller may reuse its buffers; length is kept as passed, not
    // measured, so tests can compare it with the text.
    mMessages.push_back({moduleId, tag != nullptr ? tag : "", level, text, length});
    return 0;
}

std::vector<ULogMessage> RecordingLogger::messages() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mMessages;
}

}  // namespace host
