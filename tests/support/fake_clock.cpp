#include "fake_clock.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "clock.h"

namespace fakeclock {
namespace {

constexpr int64_t kNsPerMs = 1000000;
constexpr std::chrono::seconds kDelayBound(1);

constexpr int kWaiters = 4;

std::atomic<int64_t> gNowNs{0};
std::atomic<bool> gHeld{false};
std::atomic<bool> gDelayed{false};
std::atomic<int64_t> gEarlyEveryNs{0};
std::atomic<int64_t> gWaiterDeadlineNs[kWaiters] = {{-1}, {-1}, {-1}, {-1}};  // -1: free
// Each waiter's looks at the time, the hold and the wakes; the last one after it freed its slot.
std::atomic<uint64_t> gWaiterLooks[kWaiters] = {{0}, {0}, {0}, {0}};
std::atomic<uint64_t> gWaitsBegun{0};  // counted once each wait has read the wakes
std::atomic<uint64_t> gWakes{0};       // the library's wakes

int64_t RealNowNs() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

bool Waiting(int64_t deadlineNs) {
    for (const std::atomic<int64_t>& waiter : gWaiterDeadlineNs) {
        if (waiter.load() == deadlineNs) return true;
    }
    return false;
}

}  // namespace

void SetNowMs(int64_t ms) { gNowNs.store(ms * kNsPerMs); }
void HoldWakes(bool held) { gHeld.store(held); }
void DelayWakes(bool delayed) { gDelayed.store(delayed); }
void ReturnEarlyEveryMs(int64_t everyMs) { gEarlyEveryNs.store(everyMs * kNsPerMs); }

bool WaitForWaiter(int64_t deadlineMs, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!Waiting(deadlineMs * kNsPerMs)) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

bool WaitForLooks(std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (int i = 0; i < kWaiters; ++i) {
        if (gWaiterDeadlineNs[i].load() == -1) continue;
        // The look under way may have begun before this call; the one after it has not.
        const uint64_t seen = gWaiterLooks[i].load() + 2;
        while (gWaiterLooks[i].load() < seen) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    return true;
}

}  // namespace fakeclock

namespace zov {

int64_t SteadyNowNs() { return fakeclock::gNowNs.load(); }

void WaitUntilNs(SteadyCondition& cond, std::unique_lock<std::mutex>& lock, int64_t deadlineNs) {
    // Waits of several watchdogs at once, the managed one and direct callers of TimeoutLoop.
    std::atomic<int64_t>* waiter = nullptr;
    std::atomic<uint64_t>* looks = nullptr;
    for (int i = 0; i < fakeclock::kWaiters; ++i) {
        int64_t none = -1;
        if (fakeclock::gWaiterDeadlineNs[i].compare_exchange_strong(none, deadlineNs)) {
            waiter = &fakeclock::gWaiterDeadlineNs[i];
            looks = &fakeclock::gWaiterLooks[i];
            break;
        }
    }
    // Freed however the wait ends, also by a cancel of its thread inside it.
    struct Leave {
        std::atomic<int64_t>* waiter;
        std::atomic<uint64_t>* looks;
        ~Leave() {
            if (waiter != nullptr) waiter->store(-1);
            if (looks != nullptr) looks->fetch_add(1);
        }
    } leave{waiter, looks};
    // Real waits of a millisecond poll the fake time; a wake is told by the count, which a
    // timed wait's status may miss.
    const uint64_t wakes = fakeclock::gWakes.load();
    const int64_t earlyEveryNs = fakeclock::gEarlyEveryNs.load();
    const int64_t earlyAtNs =
        earlyEveryNs > 0 ? fakeclock::gNowNs.load() + earlyEveryNs : INT64_MAX;
    fakeclock::gWaitsBegun.fetch_add(1);
    for (;;) {
        cond.WaitUntilNs(lock, fakeclock::RealNowNs() + fakeclock::kNsPerMs);
        const int64_t nowNs = fakeclock::gNowNs.load();
        if (!fakeclock::gHeld.load() &&
            (fakeclock::gWakes.load() != wakes || nowNs >= deadlineNs || nowNs >= earlyAtNs)) {
            break;
        }
        if (looks != nullptr) looks->fetch_add(1);
    }
}

void WakeAll(SteadyCondition& cond) {
    if (fakeclock::gDelayed.load()) {
        const uint64_t begun = fakeclock::gWaitsBegun.load();
        const auto end = std::chrono::steady_clock::now() + fakeclock::kDelayBound;
        while (fakeclock::gWaitsBegun.load() == begun && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    fakeclock::gWakes.fetch_add(1);
    cond.NotifyAll();
}

}  // namespace zov
