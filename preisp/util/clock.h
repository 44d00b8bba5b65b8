// The watchdog's clock: the steady clock, the timed wait on it and the wake that ends a wait.
// The one place where the watchdog reads time, so that a test build can replace it and place a
// wake after a deadline. (A registration's bound runs on the steady clock itself.)
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace zov {

// Nanoseconds on the steady clock.
int64_t SteadyNowNs();

// Waits on cond, lock held around it, until the steady clock reaches deadlineNs or the thread is
// woken (by a notify or spuriously).
void WaitUntilNs(std::condition_variable& cond, std::unique_lock<std::mutex>& lock,
                 int64_t deadlineNs);

// Wakes every thread waiting on cond; called with the waiters' mutex held or released.
void WakeAll(std::condition_variable& cond);

}  // namespace zov
