// The library's checkpoints, for a build of the library that reaches them here: a test holds the
// threads that reach a point until it releases them, and counts who reached it, so that it makes
// the interleaving it needs instead of hoping for it.
#pragma once

#include <chrono>
#include <cstdint>

#include "checkpoints.h"

namespace heldpoints {

// Threads that reach point from now on wait there until Release(point).
void Hold(zov::Checkpoint point);
void Release(zov::Checkpoint point);
// How many times a thread reached point since the process began.
uint64_t Reached(zov::Checkpoint point);
// Waits until point was reached at least count times in all; false after the timeout.
bool WaitReached(zov::Checkpoint point, uint64_t count, std::chrono::milliseconds timeout);
// How many threads wait at point now.
int HeldNow(zov::Checkpoint point);

}  // namespace heldpoints
