/*
 * Formats a message into a stack buffer and hands it to the unified logger, either as it is or
 * behind the source file, line and function. With no logger the message is dropped.
 */
#include "logging.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace zov {

namespace {

constexpr int kBufferSize = 1024;

// Gives the same 2 and 5 that the gate compares the details level with.
int ULoggerLevel(LogLevel level) { return level == LogLevel::kWarning ? 2 : 5; }

}  // namespace

void LogToULogger(LogLevel level, const char* fmt, ...) {
    // Read once, so the pointer tested is the one called.
    NSCam::Utils::ULog::ULogger* logger = NSCam::Utils::ULog::ULogger::sULogger;
    if (logger == nullptr) return;
    char buffer[kBufferSize];
    va_list args;
    va_start(args, fmt);
    const int count = vsnprintf(buffer, sizeof(buffer), fmt, args);
    va_end(args);
    if (count < 0) return;
    buffer[kBufferSize - 1] = '\0';
    logger->logMessage(kLogModuleId, kLogTag, ULoggerLevel(level), buffer, count);
}

void LogToULoggerPrefixed(LogLevel level, const char* file, int line, const char* function,
                          const char* fmt, ...) {
    NSCam::Utils::ULog::ULogger* logger = NSCam::Utils::ULog::ULogger::sULogger;
    if (logger == nullptr) return;
    const char* slash = strrchr(file, '/');
    const char* baseName = slash != nullptr ? slash + 1 : file;

    char buffer[kBufferSize] = {};
    int prefix = snprintf(buffer, sizeof(buffer), "%s:%d %s() ", baseName, line, function);
    if (prefix < 0) return;
    // snprintf returns the length it wanted, not what it wrote. A prefix of 1100 becomes 1023,
    // which leaves one byte for the terminator; unclamped, the remaining size would turn negative
    // and convert to a huge size_t.
    if (prefix > kBufferSize - 1) prefix = kBufferSize - 1;

    va_list args;
    va_start(args, fmt);
    const int count =
        vsnprintf(buffer + prefix, static_cast<size_t>(kBufferSize - prefix), fmt, args);
    va_end(args);
    if (count < 0) return;
    buffer[kBufferSize - 1] = '\0';
    logger->logMessage(kLogModuleId, kLogTag, ULoggerLevel(level), buffer, count);
}

}  // namespace zov
