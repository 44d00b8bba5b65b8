#include "clock.h"

namespace zov {

int64_t SteadyNowNs() { return SteadyCondition::NowNs(); }

void WaitUntilNs(SteadyCondition& cond, std::unique_lock<std::mutex>& lock, int64_t deadlineNs) {
    cond.WaitUntilNs(lock, deadlineNs);
}

void WakeAll(SteadyCondition& cond) { cond.NotifyAll(); }

}  // namespace zov
