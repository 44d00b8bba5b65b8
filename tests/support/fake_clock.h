// A clock the test sets, for a build of the library whose watchdog reads time from it.
//
// The watchdog's timed waits still wait on the library's condition variable, so a notify
// reaches them; but a wait returns only when the fake time has reached its deadline or it was
// woken, and never while wakes are held: the test so decides when the watchdog resumes, as a
// busy core would.
#pragma once

#include <chrono>
#include <cstdint>

namespace fakeclock {

void SetNowMs(int64_t ms);
void HoldWakes(bool held);
// While delayed, a wake reaches the waits only once a watchdog has begun a wait after it was
// made: the latest a wake made with the mutex released may come. One that no wait follows, such
// as one made with the mutex held, lands after a second of real time.
void DelayWakes(bool delayed);
// From now on each wait returns, as if woken, once the fake time has moved everyMs past the
// time it began at, with no wake made: the early return a timed wait may make, spuriously or for
// a signal. 0 stops it.
void ReturnEarlyEveryMs(int64_t everyMs);
// Waits until a watchdog waits with this deadline; false if none did within the timeout.
bool WaitForWaiter(int64_t deadlineMs, std::chrono::milliseconds timeout);
// Waits until every wait under way when it is called has looked at the time, the hold and the
// wakes again since, or has ended; false if one did not within the timeout.
bool WaitForLooks(std::chrono::milliseconds timeout);

}  // namespace fakeclock
