// The unified logger as the phone declares it, with plain statics: the library must compile
// against this form as well as against the host's atomics.
#pragma once

#include <cstdint>

namespace NSCam {
namespace Utils {
namespace ULog {

class ULogger {
public:
    virtual ~ULogger() = default;
    virtual int logMessage(uint32_t moduleId, const char* tag, int level, const char* text,
                           int32_t length) = 0;

    static uint32_t sDetailsLevel;
    static uint32_t sNormalDetailsMask;
    static uint32_t sMode;
    static ULogger* sULogger;
};

}  // namespace ULog
}  // namespace Utils
}  // namespace NSCam
