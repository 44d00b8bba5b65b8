// Controls of the host Android log and a recording camera unified logger.
//
// __android_log_print formats each line and, when enabled, hands it to the capture (for tests),
// to a sink (for host programs that show lines in their place) and to standard error in logcat
// style: "D ZovAZORora: text". RecordingLogger is a ULogger that keeps every message it is given;
// install it with ULogger::sULogger = &logger.
#pragma once

#include <mtkcam/utils/std/ULog.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace host {

struct LogLine {
    int priority;
    std::string tag;
    std::string format;  // the format the caller passed
    std::string text;    // what it formats to
};

void SetLogCapture(bool enabled);
std::vector<LogLine> CapturedLogs();
void ClearCapturedLogs();
void SetLogEcho(bool enabled);  // logcat-style lines on standard error
void SetLogSink(std::function<void(const LogLine&)> sink);
char PriorityLetter(int priority);

// Sets the unified logger's statics in one call; the defaults open every debug message.
void OpenULogGate(uint32_t level = 5, uint32_t mask = 0x101000, uint32_t mode = 0x1);
void CloseULogGate();

struct ULogMessage {
    uint32_t moduleId;
    std::string tag;
    int level;
    std::string text;
    int32_t length;
};

class RecordingLogger : public NSCam::Utils::ULog::ULogger {
public:
    int logMessage(uint32_t moduleId, const char* tag, int level, const char* text,
                   int32_t length) override;
    std::vector<ULogMessage> messages() const;

private:
    mutable std::mutex mMutex;
    std::vector<ULogMessage> mMessages;  // guarded by mMutex
};

}  // namespace host
