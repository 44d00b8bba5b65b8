/*
 * Tracks one watchdog wait at a time: a restart closes the current wait through Ended, which draws
 * its slice, and opens the next with Begin.
 */
#include "watchdog_waits.h"

namespace gc1trace {

void WatchdogWaits::Begin(int64_t tsUs, const std::string& why) {
    mWaiting = true;
    mStartUs = tsUs;
    mWhy = why;
}

bool WatchdogWaits::ArmedOrRefreshed(int64_t tsUs, const std::string& why) {
    // Ended draws the slice from the old mStartUs and mWhy, so it must run before Begin overwrites
    // them.
    const bool arming = !Ended(tsUs, why);
    ++(arming ? mArmings : mRefreshes);
    Begin(tsUs, why);
    return arming;
}

bool WatchdogWaits::Refreshed(int64_t tsUs, const std::string& why) {
    if (!Ended(tsUs, why)) return false;
    ++mRefreshes;
    Begin(tsUs, why);
    return true;
}

bool WatchdogWaits::Ended(int64_t tsUs, const std::string& why) {
    if (!mWaiting) return false;
    mWaiting = false;
    if (mTrace != nullptr) {
        mTrace->Slice(
            mProcess, Track::kWatchdog, mStartUs, tsUs, "wait",
            R"({"began":")" + JsonEscape(mWhy) + R"(","ended":")" + JsonEscape(why) + R"("})");
    }
    return true;
}

}  // namespace gc1trace
