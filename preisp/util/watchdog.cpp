// The GC1 recovery watchdog.
//
// A result command of the GC1 session arms it; later requests and results refresh it; a command
// outside the session or a sensor stream-off stops it. When no refresh comes within
// "vendor.debug.gc1recovery.milliseconds", it asks the ASIC HAL for one recovery and ends.
//
// At most one watchdog thread lives at a time, held in mThread: an arming while it waits restarts
// its wait, an arming while it reports makes it wait again afterwards, and an arming after it
// ended joins it and starts a new one. Stops and refreshes store the flag under mTimeoutMutex,
// and the watchdog decides with that mutex held, so a stop that returns before the deadline
// never leads to a recovery request. The recovery callback runs with the mutex released, so it
// may call back into any operation.
#include <cutils/properties.h>

#include <chrono>

#include "ZovAZORora.h"
#include "logging.h"

namespace {

constexpr char kWaitProperty[] = "vendor.debug.gc1recovery.milliseconds";
constexpr int32_t kDefaultWaitMs = 2000;
constexpr int32_t kRecoveryArgument = 2;

}  // namespace

// Notifying under the mutex keeps the condition variable alive for the notify even when the
// watchdog ends the process from its recovery callback.
void ZovAZORora::SetWatchdogWanted(bool wanted) {
    std::lock_guard<std::mutex> lock(mTimeoutMutex);
    mTimeoutLoopRunning = wanted;
    mTimeoutCond.notify_all();
}

void ZovAZORora::ArmWatchdog() noexcept {
    std::lock_guard<std::mutex> lock(mTimeoutMutex);
    mTimeoutLoopRunning = true;
    switch (mWatchdogState) {
        case WatchdogState::kNone:
            // The old thread set kNone as its last act under the mutex; it only has to exit.
            if (mThread.joinable()) mThread.join();
            mWatchdogState = WatchdogState::kWaiting;
            mThread = std::thread([this] { RunWatchdog(true); });
            break;
        case WatchdogState::kWaiting:
            break;  // the notify below restarts its wait
        case WatchdogState::kReporting:
            mRearmed = true;
            break;
    }
    mTimeoutCond.notify_all();
}

void ZovAZORora::TimeoutLoop() { RunWatchdog(false); }

// managed: this is the thread held in mThread, which keeps mWatchdogState. A direct call of
// TimeoutLoop runs the same passes on the caller's thread and ends after its first time-out.
void ZovAZORora::RunWatchdog(bool managed) {
    std::unique_lock<std::mutex> lock(mTimeoutMutex);
    while (mTimeoutLoopRunning && !mShuttingDown) {
        const int32_t waitMs = property_get_int32(kWaitProperty, kDefaultWaitMs);
        bool timedOut = true;
        if (waitMs >= 1) {
            const std::chrono::milliseconds wait(waitMs);
            const auto start = std::chrono::steady_clock::now();
            mTimeoutCond.wait_until(lock, start + wait);
            // Only the elapsed time tells a time-out from a refresh.
            timedOut = std::chrono::steady_clock::now() - start >= wait;
        }
        if (!timedOut || !mTimeoutLoopRunning || mShuttingDown) {
            ZLOGD_AS("TimeoutLoop", "none NotifyGC1Recovery !!!");
            continue;
        }

        int32_t recoveryArgument = kRecoveryArgument;
        if (managed) {
            mWatchdogState = WatchdogState::kReporting;
            mRearmed = false;
        }
        lock.unlock();
        NotifyGC1Recovery(&recoveryArgument);
        ZLOGD_AS("TimeoutLoop", "NotifyGC1Recovery !!!");
        lock.lock();
        if (!managed || !mRearmed) break;
        mRearmed = false;
        mWatchdogState = WatchdogState::kWaiting;
    }
    if (managed) mWatchdogState = WatchdogState::kNone;
}

void ZovAZORora::NotifyGC1Recovery(void* arg) {
    VendorHalFunctions* table = mVendorHalFunctions;
    if (table == nullptr || !table->RecoveryCallback) {
        ZLOGD(
            "mVendorHalFunctions->RecoveryCallback is nullptr, please call "
            "registerASICHalUpdateCallback");
        return;
    }
    table->RecoveryCallback(arg);
}

void ZovAZORora::NotifyGC1SensorStatus(int status) {
    VendorHalFunctions* table = mVendorHalFunctions;
    if (table == nullptr || !table->NotifySrteamStatus) {
        ZLOGD(
            "mVendorHalFunctions->NotifySrteamStatus is nullptr, please call "
            "registerASICHalUpdateCallback");
        return;
    }
    // The low 8 bits, not a truth value: 256 gives 0.
    table->NotifySrteamStatus(static_cast<uint8_t>(status));
    if (status != 0) return;
    SetWatchdogWanted(false);
    ZLOGD("sensor streamoff stop TimeoutLoop !!!");
}
