// The watchdog's clock: the steady clock, the timed wait on it and the wake that ends a wait.
// The one place where the watchdog reads time, so that a test build can replace it and place a
// wake after a deadline. (A registration's bound waits on a SteadyCondition too, but reads its
// clock itself: a test's clock moves only the watchdog.)
#pragma once

#include <pthread.h>
#include <time.h>

#include <cstdint>
#include <mutex>

namespace zov {

// A condition variable whose timed waits run on CLOCK_MONOTONIC. A steady-clock wait of the C++
// library waits on the wall clock where the C library lacks pthread_cond_clockwait (bionic
// before API level 30), so a clock set back would hold the wait back by as much; the clock
// chosen here at creation holds at every level.
class SteadyCondition {
public:
    SteadyCondition() {
        pthread_condattr_t attr;
        pthread_condattr_init(&attr);
        pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
        pthread_cond_init(&mCond, &attr);
        pthread_condattr_destroy(&attr);
    }
    ~SteadyCondition() { pthread_cond_destroy(&mCond); }
    SteadyCondition(const SteadyCondition&) = delete;
    SteadyCondition& operator=(const SteadyCondition&) = delete;

    // Waits, lock held around it, until CLOCK_MONOTONIC reaches deadlineNs or a wake comes.
    void WaitUntilNs(std::unique_lock<std::mutex>& lock, int64_t deadlineNs) {
        if (deadlineNs < 0) deadlineNs = 0;
        const timespec deadline{static_cast<time_t>(deadlineNs / 1000000000),
                                static_cast<long>(deadlineNs % 1000000000)};
        pthread_cond_timedwait(&mCond, lock.mutex()->native_handle(), &deadline);
    }
    void NotifyAll() { pthread_cond_broadcast(&mCond); }
    // Nanoseconds on the clock its waits run on.
    static int64_t NowNs() {
        timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
    }

private:
    pthread_cond_t mCond;
};

// Nanoseconds on the steady clock, CLOCK_MONOTONIC.
int64_t SteadyNowNs();

// Waits on cond, lock held around it, until the steady clock reaches deadlineNs or the thread is
// woken (by a notify or spuriously).
void WaitUntilNs(SteadyCondition& cond, std::unique_lock<std::mutex>& lock, int64_t deadlineNs);

// Wakes every thread waiting on cond; called with the waiters' mutex held or released.
void WakeAll(SteadyCondition& cond);

}  // namespace zov
