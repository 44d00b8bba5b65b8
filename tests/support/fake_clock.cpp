#include "fake_clock.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "clock.h"

namespace fakeclock {
namespace {

constexpr int64_t kNsPerMs = 1000000;

constexpr int kWaiters = 4;

std::atomic<int64_t> gNowNs{0};
std::atomic<bool> gHeld{false};
std::atomic<int64_t> gWaiterDeadlineNs[kWaiters] = {{-1}, {-1}, {-1}, {-1}};  // -1: free
std::atomic<uint64_t> gWakes{0};  // the library's wakes; counted under its mutex

bool Waiting(int64_t deadlineNs) {
    for (const std::atomic<int64_t>& waiter : gWaiterDeadlineNs) {
        if (waiter.load() == deadlineNs) return true;
    }
    return false;
}

}  // namespace

void SetNowMs(int64_t ms) { gNowNs.store(ms * kNsPerMs); }
void HoldWakes(bool held) { gHeld.store(held); }

bool WaitForWaiter(int64_t deadlineMs, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!Waiting(deadlineMs * kNsPerMs)) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace fakeclock

namespace zov {

int64_t SteadyNowNs() { return fakeclock::gNowNs.load(); }

void WaitUntilNs(std::condition_variable& cond, std::unique_lock<std::mutex>& lock,
                 int64_t deadlineNs) {
    // Waits of several watchdogs at once, the managed one and direct callers of TimeoutLoop.
    std::atomic<int64_t>* waiter = nullptr;
    for (std::atomic<int64_t>& free : fakeclock::gWaiterDeadlineNs) {
        int64_t none = -1;
        if (free.compare_exchange_strong(none, deadlineNs)) {
            waiter = &free;
            break;
        }
    }
    // Real waits of a millisecond poll the fake time; a wake is told by the count, which a
    // timed wait's status may miss.
    const uint64_t wakes = fakeclock::gWakes.load();
    for (;;) {
        cond.wait_for(lock, std::chrono::milliseconds(1));
        if (fakeclock::gHeld.load()) continue;
        if (fakeclock::gWakes.load() != wakes || fakeclock::gNowNs.load() >= deadlineNs) break;
    }
    if (waiter != nullptr) waiter->store(-1);
}

void WakeAll(std::condition_variable& cond) {
    fakeclock::gWakes.fetch_add(1);
    cond.notify_all();
}

}  // namespace zov
