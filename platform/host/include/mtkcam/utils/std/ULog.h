#pragma once

#include <atomic>
#include <cstdint>

namespace NSCam {
namespace Utils {
namespace ULog {

// The host keeps the statics atomic so that tests and tools may change the gate while a
// watchdog thread logs; callers read and write them as plain values.
class ULogger {
public:
    virtual ~ULogger() = default;
    virtual int logMessage(uint32_t moduleId, const char* tag, int level, const char* text,
                           int32_t length) = 0;

    static std::atomic<uint32_t> sDetailsLevel;
    static std::atomic<uint32_t> sNormalDetailsMask;
    static std::atomic<uint32_t> sMode;
    static std::atomic<ULogger*> sULogger;
};

}  // namespace ULog
}  // namespace Utils
}  // namespace NSCam
