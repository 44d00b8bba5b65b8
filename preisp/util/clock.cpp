/*
 * Reads the monotonic clock in nanoseconds and passes waits and wakes on to SteadyCondition.
 */
#include "clock.h"

namespace zov {

int64_t SteadyNowNs() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Widened before multiplying, so a 32-bit time_t cannot overflow; 2 s and 5 ns give
    // 2000000005.
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

void WaitUntilNs(SteadyCondition& cond, std::unique_lock<std::mutex>& lock, int64_t deadlineNs) {
    cond.WaitUntilNs(lock, deadlineNs);
}

void WakeAll(SteadyCondition& cond) { cond.NotifyAll(); }

}  // namespace zov
