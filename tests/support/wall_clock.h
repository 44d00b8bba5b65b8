// A wall clock the test moves, for the timed condition-variable waits of the process it is
// linked into: it stands in for the C library's pthread_cond_init, pthread_cond_timedwait and
// pthread_cond_clockwait.
//
// A wait on a condition variable whose clock is CLOCK_REALTIME follows this wall clock. A
// pthread_cond_clockwait on CLOCK_MONOTONIC does what the C++ library does where the C library
// lacks that call (bionic before API level 30): it converts the steady deadline to the wall clock
// when the wait begins and then follows the wall clock. A wait on a condition variable made with
// CLOCK_MONOTONIC is the C library's own.
#pragma once

#include <chrono>

namespace wallclock {

// The wall clock jumps by this much as soon as the next timed wait has begun, once.
void JumpDuringNextWait(std::chrono::seconds by);

}  // namespace wallclock
