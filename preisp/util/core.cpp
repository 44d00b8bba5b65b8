#include <cstring>

#include "ZovAZORora.h"
#include "provider.h"

ZovAZORora* ZovAZORora::getInstance() {
    static ZovAZORora instance;
    return &instance;
}

ZovAZORora::ZovAZORora()
    : mPreSensorMode(0),
      mPreDCGValue(0),
      mIsEngineerMode(false),
      mSessionId(0),
      mUiMode(0),
      mTimeoutLoopRunning(false),
      mVendorHalFunctions(nullptr),
      mMTKCustomFunctions(nullptr),
      mWatchdogState(WatchdogState::kNone),
      mRearmed(false),
      mShuttingDown(false) {
    memset(&mSavedAWBParam, 0, sizeof(mSavedAWBParam));
    zov::GetProviderCache();
}

// Runs at process exit or library unload. The watchdog must be gone before the members it uses
// are, and before the library's code is unmapped; it wakes at once and asks for no recovery.
ZovAZORora::~ZovAZORora() {
    std::thread watchdog;
    {
        std::lock_guard<std::mutex> lock(mTimeoutMutex);
        mShuttingDown = true;
        watchdog = std::move(mThread);
        mTimeoutCond.notify_all();
    }
    if (!watchdog.joinable()) return;
    // A RecoveryCallback that ends the process runs this on the watchdog itself.
    if (watchdog.get_id() == std::this_thread::get_id()) {
        watchdog.detach();
    } else {
        watchdog.join();
    }
}

void ZovAZORora::RegisterASICHalUpdateCallback(void* table) {
    mVendorHalFunctions = static_cast<VendorHalFunctions*>(table);
}

void ZovAZORora::RegisterASICHalPlatformCustomCallback(void* table) {
    mMTKCustomFunctions = static_cast<MTKCustomFunctions*>(table);
}
