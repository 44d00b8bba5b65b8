// Compiled by the build's tests, not linked: the log gate checks its arguments against the
// format, so a 64-bit request id handed to "%d" does not build.
#include <cstdint>

#include "logging.h"

void LogRequestId(uint64_t reqId) {
#ifdef RIGHT_TYPE
    ZLOGD("reqId %d", zov::Low32(reqId));
#else
    ZLOGD("reqId %d", reqId);
#endif
}
