#include "clock.h"

namespace zov {

int64_t SteadyNowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void WaitUntilNs(std::condition_variable& cond, std::unique_lock<std::mutex>& lock,
                 int64_t deadlineNs) {
    const std::chrono::steady_clock::time_point deadline{std::chrono::nanoseconds(deadlineNs)};
    cond.wait_until(lock, deadline);
}

void WakeAll(std::condition_variable& cond) { cond.notify_all(); }

}  // namespace zov
