/*
 * Lets a test stop library threads at named points and see them arrive. A library thread calls
 * zov::Reach, which counts the arrival and blocks while the point is held; the test calls Hold
 * beforehand, WaitReached to learn that the thread is there, and Release to let it go on. One
 * mutex guards the state of all points, and one condition variable serves both sides.
 */
#include "held_checkpoints.h"

#include <condition_variable>
#include <mutex>

namespace heldpoints {
namespace {

constexpr int kPoints = static_cast<int>(zov::Checkpoint::kCount);

struct Points {
    std::mutex mutex;
    std::condition_variable changed;
    bool held[kPoints] = {};         // guarded by mutex
    uint64_t reached[kPoints] = {};  // guarded by mutex
    int waiting[kPoints] = {};       // guarded by mutex
};

// Never destroyed: threads of the library may reach a point while the process exits.
Points& State() {
    static Points* points = new Points;
    return *points;
}

int Index(zov::Checkpoint point) { return static_cast<int>(point); }

}  // namespace

void Hold(zov::Checkpoint point) {
    std::lock_guard<std::mutex> lock(State().mutex);
    State().held[Index(point)] = true;
}

void Release(zov::Checkpoint point) {
    std::lock_guard<std::mutex> lock(State().mutex);
    State().held[Index(point)] = false;
    // Threads at other points and callers of WaitReached share this condition, so notify_one could
    // wake one that cannot proceed.
    State().changed.notify_all();
}

uint64_t Reached(zov::Checkpoint point) {
    std::lock_guard<std::mutex> lock(State().mutex);
    return State().reached[Index(point)];
}

bool WaitReached(zov::Checkpoint point, uint64_t count, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(State().mutex);
    // Returns at once if the count is already met, so an arrival before the call is not missed.
    return State().changed.wait_for(lock, timeout,
                                    [&] { return State().reached[Index(point)] >= count; });
}

int HeldNow(zov::Checkpoint point) {
    std::lock_guard<std::mutex> lock(State().mutex);
    return State().waiting[Index(point)];
}

}  // namespace heldpoints

namespace zov {

void Reach(Checkpoint point) {
    heldpoints::Points& state = heldpoints::State();
    const int i = heldpoints::Index(point);
    std::unique_lock<std::mutex> lock(state.mutex);
    ++state.reached[i];
    ++state.waiting[i];
    // Announced before the wait below, so WaitReached returns while this thread is still held.
    state.changed.notify_all();
    // Passes straight through a point that is not held; otherwise the wait gives up the mutex, so
    // that Release can take it.
    state.changed.wait(lock, [&] { return !state.held[i]; });
    --state.waiting[i];
    state.changed.notify_all();
}

}  // namespace zov
