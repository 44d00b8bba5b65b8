#include "wall_clock.h"

#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <time.h>

#include <atomic>
#include <cstdint>

// Under ThreadSanitizer the C library's entries are its interceptors, which still see the wait.
extern "C" int __interceptor_pthread_cond_init(pthread_cond_t*, const pthread_condattr_t*)
    __attribute__((weak));
extern "C" int __interceptor_pthread_cond_timedwait(pthread_cond_t*, pthread_mutex_t*,
                                                    const timespec*) __attribute__((weak));
extern "C" int __interceptor_pthread_cond_broadcast(pthread_cond_t*) __attribute__((weak));
extern "C" int __interceptor_pthread_cond_signal(pthread_cond_t*) __attribute__((weak));

namespace wallclock {
namespace {

constexpr int64_t kNsPerS = 1000000000;
// 1 ms: the longest a wait goes before it reads the wall clock again, and so about how late it
// notices a jump made by another thread's wait.
constexpr int64_t kSliceNs = 1000000;

std::atomic<int64_t> gOffsetNs{0};   // the wall clock against the real one
std::atomic<int64_t> gPendingNs{0};  // the next wait's jump
// Wakes of any condition variable. A timed wait that times out may take a wake made at that
// moment with it (POSIX lets it), so a wait made of slices looks at this between them.
std::atomic<uint64_t> gWakes{0};

// Condition variables made with a clock other than CLOCK_REALTIME, the default.
constexpr int kTracked = 64;
// A null slot is free. A condition variable that finds no free slot is not recorded and is treated
// as one on CLOCK_REALTIME.
std::atomic<pthread_cond_t*> gMonotonic[kTracked];

using InitFn = int (*)(pthread_cond_t*, const pthread_condattr_t*);
using TimedWaitFn = int (*)(pthread_cond_t*, pthread_mutex_t*, const timespec*);
using WakeFn = int (*)(pthread_cond_t*);

WakeFn RealWake(WakeFn intercepted, const char* name) {
    return intercepted != nullptr ? intercepted : reinterpret_cast<WakeFn>(dlsym(RTLD_NEXT, name));
}

// RTLD_NEXT skips the definition in this file; calling pthread_cond_init by name here would
// recurse.
InitFn RealInit() {
    static const InitFn init =
        __interceptor_pthread_cond_init != nullptr
            ? __interceptor_pthread_cond_init
            : reinterpret_cast<InitFn>(dlsym(RTLD_NEXT, "pthread_cond_init"));
    return init;
}

TimedWaitFn RealTimedWait() {
    static const TimedWaitFn wait =
        __interceptor_pthread_cond_timedwait != nullptr
            ? __interceptor_pthread_cond_timedwait
            : reinterpret_cast<TimedWaitFn>(dlsym(RTLD_NEXT, "pthread_cond_timedwait"));
    return wait;
}

int64_t RealNs(clockid_t clock) {
    timespec now;
    clock_gettime(clock, &now);
    return static_cast<int64_t>(now.tv_sec) * kNsPerS + now.tv_nsec;
}

int64_t WallNs() { return RealNs(CLOCK_REALTIME) + gOffsetNs.load(); }

// Expects ns of zero or more, as a negative remainder is no valid tv_nsec. 1500000000 gives 1 s
// and 500000000 ns.
timespec ToTimespec(int64_t ns) {
    return {static_cast<time_t>(ns / kNsPerS), static_cast<long>(ns % kNsPerS)};
}

int64_t Ns(const timespec& time) {
    return static_cast<int64_t>(time.tv_sec) * kNsPerS + time.tv_nsec;
}

bool Monotonic(pthread_cond_t* cond) {
    for (const std::atomic<pthread_cond_t*>& tracked : gMonotonic) {
        if (tracked.load() == cond) return true;
    }
    return false;
}

// Initialising a known address again with the default clock frees its slot, since memory may be
// reused for another condition variable.
void Track(pthread_cond_t* cond, bool monotonic) {
    for (std::atomic<pthread_cond_t*>& tracked : gMonotonic) {
        pthread_cond_t* seen = cond;
        if (!monotonic && tracked.compare_exchange_strong(seen, nullptr)) return;
        // A failed exchange has written the slot's content into seen, so it is reset to null
        // before trying to claim a free slot.
        seen = nullptr;
        if (monotonic && (tracked.load() == cond || tracked.compare_exchange_strong(seen, cond))) {
            return;
        }
    }
}

// The moment the wait has begun, with its deadline fixed.
void Jump() { gOffsetNs.fetch_add(gPendingNs.exchange(0)); }

// Real waits of a slice at most, on the condition variable's own clock, until the wall clock
// reaches wallDeadlineNs or a wake comes.
// reaches wallDeadlineNs or a wake comes. A slice that times out as a wake comes may have taken
// it: then the wait returns as woken.
int WaitOnWall(pthread_cond_t* cond, pthread_mutex_t* mutex, int64_t wallDeadlineNs) {
    const clockid_t clock = Monotonic(cond) ? CLOCK_MONOTONIC : CLOCK_REALTIME;
    const uint64_t wakes = gWakes.load();
    for (;;) {
        const int64_t left = wallDeadlineNs - WallNs();
        if (left <= 0) return ETIMEDOUT;
        const timespec slice = ToTimespec(RealNs(clock) + (left < kSliceNs ? left : kSliceNs));
        const int result = RealTimedWait()(cond, mutex, &slice);
        if (result != ETIMEDOUT || gWakes.load() != wakes) return result == ETIMEDOUT ? 0 : result;
    }
}

}  // namespace

// Call it before the wait begins. A negative value sets the clock back, and a second call before
// any wait replaces the first.
void JumpDuringNextWait(std::chrono::seconds by) {
    gPendingNs.store(std::chrono::duration_cast<std::chrono::nanoseconds>(by).count());
}

}  // namespace wallclock

extern "C" int pthread_cond_init(pthread_cond_t* cond, const pthread_condattr_t* attr) {
    clockid_t clock = CLOCK_REALTIME;
    if (attr != nullptr) pthread_condattr_getclock(attr, &clock);
    wallclock::Track(cond, clock != CLOCK_REALTIME);
    return wallclock::RealInit()(cond, attr);
}

extern "C" int pthread_cond_timedwait(pthread_cond_t* cond, pthread_mutex_t* mutex,
                                      const timespec* deadline) {
    if (wallclock::Monotonic(cond)) {
        // A wait on such a condition variable uses up the pending jump too, though its own
        // deadline is unaffected.
        wallclock::Jump();
        return wallclock::RealTimedWait()(cond, mutex, deadline);
    }
    wallclock::Jump();
    return wallclock::WaitOnWall(cond, mutex, wallclock::Ns(*deadline));
}

extern "C" int pthread_cond_clockwait(pthread_cond_t* cond, pthread_mutex_t* mutex, clockid_t clock,
                                      const timespec* deadline) {
    int64_t wallDeadlineNs = wallclock::Ns(*deadline);
    if (clock == CLOCK_MONOTONIC) {
        // With the steady clock at 100 s and the wall clock at 1000 s, a deadline of 100.2 s
        // becomes 1000.2 s.
        wallDeadlineNs += wallclock::WallNs() - wallclock::RealNs(CLOCK_MONOTONIC);
    }
    // Must follow the conversion: a jump made earlier would shift the deadline along with the
    // clock and cancel itself out.
    wallclock::Jump();
    return wallclock::WaitOnWall(cond, mutex, wallDeadlineNs);
}

extern "C" int pthread_cond_broadcast(pthread_cond_t* cond) {
    wallclock::gWakes.fetch_add(1);
    static const wallclock::WakeFn broadcast =
        wallclock::RealWake(__interceptor_pthread_cond_broadcast, "pthread_cond_broadcast");
    return broadcast(cond);
}

extern "C" int pthread_cond_signal(pthread_cond_t* cond) {
    wallclock::gWakes.fetch_add(1);
    static const wallclock::WakeFn signal =
        wallclock::RealWake(__interceptor_pthread_cond_signal, "pthread_cond_signal");
    return signal(cond);
}
