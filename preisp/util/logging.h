// The log gate every message of the library passes.
//
// ZLOGD and ZLOGW take a printf format and its arguments; the gate prefixes the format with
// "[%s] [%s] " filled twice with the logging operation's name. ZLOGD_AS names the operation
// explicitly, for helpers that log on behalf of a public operation. The unified logger's statics
// are read anew for every message, so a closed gate costs a load and a compare.
#pragma once

#include <android/log.h>
#include <mtkcam/utils/std/ULog.h>

#include <cstdint>

namespace zov {

enum class LogLevel { kDebug, kWarning };

constexpr char kLogTag[] = "ZovAZORora";
constexpr uint32_t kLogModuleId = 0x101006;
constexpr uint32_t kDebugDetailsMask = 0x101000;
constexpr uint32_t kModeAndroidLog = 0x1;
constexpr uint32_t kModeULogger = 0x2 | 0x8;
constexpr uint32_t kModeULoggerPrefixed = 0x40;

inline bool LogPasses(LogLevel level) {
    const uint32_t detailsLevel = NSCam::Utils::ULog::ULogger::sDetailsLevel;
    if (level == LogLevel::kWarning) return detailsLevel >= 2;
    const uint32_t mask = NSCam::Utils::ULog::ULogger::sNormalDetailsMask;
    return detailsLevel >= 5 && (mask & kDebugDetailsMask) == kDebugDetailsMask;
}

inline int AndroidPriority(LogLevel level) {
    return level == LogLevel::kWarning ? ANDROID_LOG_WARN : ANDROID_LOG_DEBUG;
}

// The unified-logger outputs; each formats into a 1024-byte buffer and hands nothing over when
// formatting fails.
void LogToULogger(LogLevel level, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void LogToULoggerPrefixed(LogLevel level, const char* file, int line, const char* function,
                          const char* fmt, ...) __attribute__((format(printf, 5, 6)));

// Request ids are shown as their low 32 bits, signed.
inline int32_t Low32(uint64_t value) { return static_cast<int32_t>(static_cast<uint32_t>(value)); }

}  // namespace zov

#define ZOV_LOG(level, op, fmt, ...)                                                             \
    do {                                                                                         \
        if (::zov::LogPasses(level)) {                                                           \
            const uint32_t zovMode = ::NSCam::Utils::ULog::ULogger::sMode;                       \
            if (zovMode & ::zov::kModeAndroidLog) {                                              \
                __android_log_print(::zov::AndroidPriority(level), ::zov::kLogTag,               \
                                    "[%s] [%s] " fmt, op, op, ##__VA_ARGS__);                    \
            }                                                                                    \
            if (zovMode & ::zov::kModeULogger) {                                                 \
                ::zov::LogToULogger(level, "[%s] [%s] " fmt, op, op, ##__VA_ARGS__);             \
            }                                                                                    \
            if (zovMode & ::zov::kModeULoggerPrefixed) {                                         \
                ::zov::LogToULoggerPrefixed(level, __FILE__, __LINE__, op, "[%s] [%s] " fmt, op, \
                                            op, ##__VA_ARGS__);                                  \
            }                                                                                    \
        }                                                                                        \
    } while (0)

#define ZLOGD(fmt, ...) ZOV_LOG(::zov::LogLevel::kDebug, __func__, fmt, ##__VA_ARGS__)
#define ZLOGW(fmt, ...) ZOV_LOG(::zov::LogLevel::kWarning, __func__, fmt, ##__VA_ARGS__)
#define ZLOGD_AS(op, fmt, ...) ZOV_LOG(::zov::LogLevel::kDebug, op, fmt, ##__VA_ARGS__)
