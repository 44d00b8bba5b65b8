// The GC1 recovery watchdog.
//
// A result command of the GC1 session arms it; later requests and results refresh it; a command
// outside the session or a sensor stream-off stops it. When no refresh comes within
// "vendor.debug.gc1recovery.milliseconds", it asks the ASIC HAL for one recovery and ends.
//
// At most one watchdog thread lives at a time, held in mThread: an arming while it waits restarts
// its wait, an arming while it reports makes it wait again afterwards, and an arming after it
// ended joins it and starts a new one. Armings, refreshes and stops are stored under
// mTimeoutMutex, armings and refreshes with the time they came (a refresh that would store
// nothing new returns without it), and the watchdog decides with that mutex held: a stop that
// returns before the deadline never leads to a recovery request, and neither does an arming,
// refresh or stop stored before the deadline, however late the watchdog wakes. The watchdog logs
// and calls the recovery callback with the mutex released, so neither a slow logger nor a callback
// that calls back in holds the camera session.
#include <cutils/properties.h>
#include <pthread.h>

#include <cstdint>

#include "ZovAZORora.h"
#include "checkpoints.h"
#include "clock.h"
#include "logging.h"
#include "tables.h"

namespace {

constexpr char kWaitProperty[] = "vendor.debug.gc1recovery.milliseconds";
constexpr int32_t kDefaultWaitMs = 2000;
constexpr int32_t kRecoveryArgument = 2;
constexpr int64_t kNsPerMs = 1000000;

}  // namespace

// Only the first arming, refresh or stop of a pass matters: it alone can come before the
// deadline. A stop counts too: a stop before the deadline followed by an arming after it must
// not turn that pass into a time-out. Every pass under way keeps its own, so that a direct
// caller of TimeoutLoop starting a pass erases nothing of the managed watchdog's.
void ZovAZORora::StoreSignOfLife() {
    int64_t nowNs = -1;
    for (WatchdogPass* pass = mWatchdogPasses; pass != nullptr; pass = pass->next) {
        if (pass->signOfLifeNs >= 0) continue;
        if (nowNs < 0) nowNs = zov::SteadyNowNs();
        pass->signOfLifeNs = nowNs;
    }
}

// Every frame refreshes the watchdog, and most refreshes would change nothing: the flag is true
// and the pass under way already has the sign of life whose store woke the watchdog. Those
// return after one load, with no lock taken.
void ZovAZORora::SetWatchdogWanted(bool wanted) {
    if (wanted && mRefreshChangesNothing) return;
    zov::Reach(zov::Checkpoint::kStoreLocks);
    {
        std::lock_guard<std::mutex> lock(mTimeoutMutex);
        if (!wanted) mRefreshChangesNothing = false;  // before the flag it falsifies
        // Stored only when it changes: a locked store costs more than the read.
        if (mTimeoutLoopRunning != wanted) mTimeoutLoopRunning = wanted;
        StoreSignOfLife();
        if (wanted) mRefreshChangesNothing = true;
    }
    // After the unlock, so that the woken watchdog finds the mutex free rather than blocking on
    // it: what it decides hangs on what was stored under the mutex, not on when the wake comes.
    zov::WakeAll(mTimeoutCond);
}

void ZovAZORora::ArmWatchdog() noexcept {
    {
        std::lock_guard<std::mutex> lock(mTimeoutMutex);
        if (mShuttingDown) return;  // the process is exiting: no new thread
        if (!mTimeoutLoopRunning) mTimeoutLoopRunning = true;
        StoreSignOfLife();
        if (!mRefreshChangesNothing) mRefreshChangesNothing = true;
        switch (mWatchdogState) {
            case WatchdogState::kNone:
                // The old thread set kNone as its last act under the mutex; it only has to exit.
                if (mThread.joinable()) mThread.join();
                StartWatchdogLocked();
                // The new thread sees this arming when it takes the mutex. A wake after the
                // unlock could come once its first pass waits and cut that pass short, so only a
                // direct caller's passes are woken, here, where no pass of the new thread waits.
                if (mWatchdogPasses != nullptr) zov::WakeAll(mTimeoutCond);
                return;
            case WatchdogState::kWaiting:
                break;  // the wake below restarts its wait
            case WatchdogState::kReporting:
                mRearmed = true;
                break;
        }
    }
    zov::WakeAll(mTimeoutCond);  // after the unlock, as in SetWatchdogWanted
}

void ZovAZORora::StartWatchdogLocked() {
    mWatchdogState = WatchdogState::kWaiting;
    mThread = std::thread([this] {
        RunWatchdog(true);
        zov::Reach(zov::Checkpoint::kWatchdogReturns);
    });
}

void ZovAZORora::TimeoutLoop() { RunWatchdog(false); }

// A thread that ended inside the watchdog's loop: cancelled while it waited, or ended by
// pthread_exit from a callback. Bionic's pthread_exit unwinds nothing, so this runs as the
// destructor of a thread-specific value, which runs on every C library, after any unwinding
// released mTimeoutMutex. Its passes leave the list, and a managed watchdog's state ends with
// it: a later arming starts a new one, and an arming it had taken while reporting does so now.
void ZovAZORora::WatchdogThreadEnded(void* run) {
    ZovAZORora* lib = getInstance();
    std::lock_guard<std::mutex> lock(lib->mTimeoutMutex);
    for (WatchdogPass* pass = static_cast<WatchdogPass*>(run); pass != nullptr;) {
        WatchdogPass** link = &lib->mWatchdogPasses;
        while (*link != nullptr && *link != pass) link = &(*link)->next;
        if (*link == pass) *link = pass->next;
        if (pass->managed) {
            lib->mWatchdogState = WatchdogState::kNone;
            if (lib->mRearmed && lib->mTimeoutLoopRunning && !lib->mShuttingDown) {
                lib->mRearmed = false;
                lib->mThread.detach();  // this thread, which no one can join once it is replaced
                lib->StartWatchdogLocked();
            }
        }
        WatchdogPass* const outer = pass->outer;
        delete pass;
        pass = outer;
    }
}

// managed: this is the thread held in mThread, which keeps mWatchdogState. A direct call of
// TimeoutLoop runs the same passes on the caller's thread and ends after its first time-out.
void ZovAZORora::RunWatchdog(bool managed) {
    // Without the keys (a direct caller at exit) a thread that ends inside leaves its pass.
    const zov::ThreadKeys* keys = zov::Keys();
    // On the heap, so that it outlives the thread's stack if the thread ends inside.
    WatchdogPass* const pass = new WatchdogPass{
        nullptr, -1, managed,
        keys != nullptr ? static_cast<WatchdogPass*>(pthread_getspecific(keys->run)) : nullptr};
    if (keys != nullptr) pthread_setspecific(keys->run, pass);
    std::unique_lock<std::mutex> lock(mTimeoutMutex);
    while (mTimeoutLoopRunning && !mShuttingDown) {
        // Read under the mutex, which a fork's prepare handler holds: a child never finds the
        // platform's property store locked by this thread, which it does not have.
        const int32_t waitMs = property_get_int32(kWaitProperty, kDefaultWaitMs);
        bool timedOut = true;
        if (waitMs >= 1) {
            // Before the pass's start is read: a refresh that still finds it true came earlier.
            mRefreshChangesNothing = false;
            const int64_t deadlineNs = zov::SteadyNowNs() + waitMs * kNsPerMs;
            zov::Reach(zov::Checkpoint::kPassBegins);
            pass->next = mWatchdogPasses;
            pass->signOfLifeNs = -1;
            mWatchdogPasses = pass;
            // A wake is no sign of life: a wait may return early with nothing stored, spuriously
            // or, on bionic, for a signal delivered to this thread. Such a wake waits again for
            // what is left of the pass.
            do {
                zov::WaitUntilNs(mTimeoutCond, lock, deadlineNs);
            } while (pass->signOfLifeNs < 0 && mTimeoutLoopRunning && !mShuttingDown &&
                     zov::SteadyNowNs() < deadlineNs);
            WatchdogPass** link = &mWatchdogPasses;
            while (*link != pass) link = &(*link)->next;
            *link = pass->next;
            // Only a sign of life stored during the pass, before the deadline, is a refresh,
            // however late the wake.
            const bool signOfLife = pass->signOfLifeNs >= 0 && pass->signOfLifeNs < deadlineNs;
            timedOut = !signOfLife && zov::SteadyNowNs() >= deadlineNs;
        }
        if (!timedOut || !mTimeoutLoopRunning || mShuttingDown) {
            if (zov::LogPasses(zov::LogLevel::kDebug)) {  // else there is nothing to write
                lock.unlock();
                ZLOGD_AS("TimeoutLoop", "none NotifyGC1Recovery !!!");
                lock.lock();
            }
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
        if (!managed || !mRearmed || mShuttingDown) break;
        mRearmed = false;
        mWatchdogState = WatchdogState::kWaiting;
    }
    if (managed) mWatchdogState = WatchdogState::kNone;
    lock.unlock();
    if (keys != nullptr && zov::Keys() != nullptr) pthread_setspecific(keys->run, pass->outer);
    delete pass;
}

void ZovAZORora::NotifyGC1Recovery(void* arg) {
    TableCall<VendorHalFunctions> call(*this, mVendorHalFunctions, mVendorCalls);
    VendorHalFunctions* table = call.table();
    if (table == nullptr || !table->RecoveryCallback) {
        call.Leave();
        ZLOGD(
            "mVendorHalFunctions->RecoveryCallback is nullptr, please call "
            "registerASICHalUpdateCallback");
        return;
    }
    table->RecoveryCallback(arg);
}

void ZovAZORora::NotifyGC1SensorStatus(int status) {
    {
        TableCall<VendorHalFunctions> call(*this, mVendorHalFunctions, mVendorCalls);
        VendorHalFunctions* table = call.table();
        if (table == nullptr || !table->NotifySrteamStatus) {
            call.Leave();
            ZLOGD(
                "mVendorHalFunctions->NotifySrteamStatus is nullptr, please call "
                "registerASICHalUpdateCallback");
            return;
        }
        // The low 8 bits, not a truth value: 256 gives 0.
        table->NotifySrteamStatus(static_cast<uint8_t>(status));
    }
    if (status != 0) return;
    SetWatchdogWanted(false);
    ZLOGD("sensor streamoff stop TimeoutLoop !!!");
}
