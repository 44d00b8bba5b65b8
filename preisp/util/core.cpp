#include <cstring>
#include <new>

#include "ZovAZORora.h"
#include "clock.h"
#include "provider.h"
#include "tables.h"

namespace {

// Runs a function when the process exits or the library is unloaded.
struct AtExit {
    void (*run)();
    ~AtExit() { run(); }
};

}  // namespace

ZovAZORora* ZovAZORora::getInstance() {
    alignas(ZovAZORora) static unsigned char storage[sizeof(ZovAZORora)];
    static ZovAZORora* const instance = new (storage) ZovAZORora;
    static const AtExit close{[] { instance->Close(); }};
    return instance;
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
      mShuttingDown(false),
      mPassSignOfLifeNs(-1),
      mTableCallOverflow(nullptr),
      mTableRegistrationsWaiting(0),
      mTablesClosed(false) {
    memset(&mSavedAWBParam, 0, sizeof(mSavedAWBParam));
    for (TableCalls* calls : {&mVendorCalls, &mPlatformCalls}) {
        calls->generation.store(0);
        for (TableCallSlot& slot : calls->slots) {
            slot.word.store(0);
            slot.thread.store(std::thread::id());
        }
    }
    zov::GetProviderCache();
}

// Runs once, at process exit or library unload. The watchdog must be gone before the library's
// code is unmapped; it wakes at once and asks for no recovery. Calls that come later, from
// threads still running, find every lock alive, start no thread and wait for no one.
void ZovAZORora::Close() {
    {
        std::lock_guard<std::mutex> lock(mTableMutex);
        mTablesClosed = true;
    }
    std::thread watchdog;
    {
        std::lock_guard<std::mutex> lock(mTimeoutMutex);
        mShuttingDown = true;
        watchdog = std::move(mThread);
        zov::WakeAll(mTimeoutCond);
    }
    if (!watchdog.joinable()) return;
    // A RecoveryCallback that ends the process runs this on the watchdog itself.
    if (watchdog.get_id() == std::this_thread::get_id()) {
        watchdog.detach();
    } else {
        watchdog.join();
    }
}

bool ZovAZORora::InsideTableCallLocked() const {
    const std::thread::id self = std::this_thread::get_id();
    for (const TableCalls* calls : {&mVendorCalls, &mPlatformCalls}) {
        // A thread reads its own last store to thread, or a later one of another thread: never
        // its own id once it has left the slot.
        for (const TableCallSlot& slot : calls->slots) {
            if ((slot.word.load() & 1) != 0 &&
                slot.thread.load(std::memory_order_relaxed) == self) {
                return true;
            }
        }
    }
    for (const TableCallNode* node = mTableCallOverflow; node != nullptr; node = node->next) {
        if (node->thread == self) return true;
    }
    return false;
}

// A slot read as taken with an older generation may have been freed and taken again since;
// waiting for it once more is only cautious. A call that took its slot after this read has read
// the raised generation, and so the new table.
bool ZovAZORora::OlderTableCallsLocked(const TableCalls& calls, uint64_t generation) const {
    for (const TableCallSlot& slot : calls.slots) {
        const uint64_t word = slot.word.load();
        if ((word & 1) != 0 && word >> 1 < generation) return true;
    }
    for (const TableCallNode* node = mTableCallOverflow; node != nullptr; node = node->next) {
        if (node->kind == &calls && node->generation < generation) return true;
    }
    return false;
}

template <typename Table>
void ZovAZORora::RegisterTable(std::atomic<Table*>& slot, TableCalls& calls, Table* table) {
    std::unique_lock<std::mutex> lock(mTableMutex);
    if (slot.load() == table) return;
    slot.store(table);
    const uint64_t generation = calls.generation.load() + 1;
    calls.generation.store(generation);
    if (mTablesClosed || InsideTableCallLocked()) return;
    mTableRegistrationsWaiting.fetch_add(1);
    mTableCallsDrained.wait(lock, [&] { return !OlderTableCallsLocked(calls, generation); });
    mTableRegistrationsWaiting.fetch_sub(1);
}

void ZovAZORora::RegisterASICHalUpdateCallback(void* table) {
    RegisterTable(mVendorHalFunctions, mVendorCalls, static_cast<VendorHalFunctions*>(table));
}

void ZovAZORora::RegisterASICHalPlatformCustomCallback(void* table) {
    RegisterTable(mMTKCustomFunctions, mPlatformCalls, static_cast<MTKCustomFunctions*>(table));
}
