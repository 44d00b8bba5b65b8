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
// Waits until a watchdog waits with this deadline; false if none did within the timeout.
bool WaitForWaiter(int64_t deadlineMs, std::chrono::milliseconds timeout);

}  // namespace fakeclock
