/*
 * Connects the library under test to recorders and resets the shared surroundings between tests.
 * Calls from the library land in lambdas that store what they received, and the tests read it back
 * as copies. The ASIC HAL side is locked because recoveries arrive on the watchdog's thread, while
 * the platform side has no lock. The fixture clears the registered tables before and after a test,
 * so that no call reaches a recorder that is gone.
 */
#include "world.h"

#include <cstring>

namespace zovtest {

// The lambdas capture this, so the object must stay alive until its table is unregistered and
// calls under way have ended.
AsicHal::AsicHal() {
    table.Update3AParametersCallback = [this](void* param) {
        auto* record = static_cast<PerFrameParam*>(param);
        {
            std::lock_guard<std::mutex> lock(mMutex);
            // Stores a copy, so later changes to the caller's record do not show in what was
            // recorded.
            mRecords.push_back(*record);
        }
        mChanged.notify_all();
    };
    table.RecoveryCallback = [this](void* arg) {
        {
            std::lock_guard<std::mutex> lock(mMutex);
            mRecoveryValues.push_back(arg != nullptr ? *static_cast<int32_t*>(arg) : -1);
        }
        mChanged.notify_all();
        // Runs after the lock is released, because a hook may cause a nested recovery that takes
        // mMutex again. A thread in waitForRecoveries may wake before the hook has finished. Set
        // the hook before a recovery can come, as it is read without the lock.
        if (onRecovery) onRecovery(arg);
    };
    table.NotifySrteamStatus = [this](uint8_t status) {
        std::lock_guard<std::mutex> lock(mMutex);
        mStatuses.push_back(status);
    };
}

std::vector<PerFrameParam> AsicHal::records() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mRecords;
}

std::vector<int32_t> AsicHal::recoveryValues() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mRecoveryValues;
}

std::vector<uint8_t> AsicHal::statuses() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mStatuses;
}

size_t AsicHal::recoveryCount() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mRecoveryValues.size();
}

// The condition is tested before waiting, so recoveries that came earlier count and n of 0 returns
// true at once.
bool AsicHal::waitForRecoveries(size_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(mMutex);
    return mChanged.wait_for(lock, timeout, [&] { return mRecoveryValues.size() >= n; });
}

// These recorders are plain members without a lock: read them when no other thread can be sending
// notices.
Platform::Platform() {
    table.notifyFrameDrop = [this](int64_t value) { frameDrops.push_back(value); };
    table.notifyTX2StartUp = [this] { ++tx2StartUps; };
    table.notifyWaitLocked = [this] { ++waitLocks; };
}

PerFrameParam MarkedRecord(uint64_t reqId, uint8_t marker) {
    PerFrameParam record;
    memset(&record, marker, sizeof(record));
    // Set after the fill, which would otherwise overwrite it with the marker.
    record.reqId = reqId;
    return record;
}

bool CallerBytesEqual(const PerFrameParam& a, const PerFrameParam& b) {
    const auto* x = reinterpret_cast<const uint8_t*>(&a);
    const auto* y = reinterpret_cast<const uint8_t*>(&b);
    // The last argument is a length: offset 35 with 4 covers bytes 35 to 38. Differences outside
    // the three ranges are ignored.
    return memcmp(x + 2, y + 2, 5) == 0 && memcmp(x + 35, y + 35, 4) == 0 &&
           memcmp(x + 77, y + 77, 8) == 0;
}

void LibraryTest::SetUp() {
    host::ClearAllProperties();
    host::RemoveProvider();
    host::RemoveSensorList();
    host::ClearCapturedLogs();
    host::SetLogCapture(true);
    host::OpenULogGate();
    // Drops a logger that an earlier test may have installed and that may no longer exist.
    NSCam::Utils::ULog::ULogger::sULogger = nullptr;
    lib = ZovAZORora::getInstance();
    lib->RegisterASICHalUpdateCallback(nullptr);
    lib->RegisterASICHalPlatformCustomCallback(nullptr);
}

// A test that leaves a watchdog waiting is safe: at exit the watchdog is stopped without a
// recovery request. One with a short wait time must stop it itself. Clearing the tables waits
// for calls into them still under way, such as a recovery report, so that the test's tables
// may be freed.
void LibraryTest::TearDown() {
    lib->RegisterASICHalUpdateCallback(nullptr);
    lib->RegisterASICHalPlatformCustomCallback(nullptr);
    host::SetLogCapture(false);
}

std::vector<std::string> LibraryTest::Logs() {
    std::vector<std::string> texts;
    for (const host::LogLine& line : host::CapturedLogs()) texts.push_back(line.text);
    return texts;
}

size_t LibraryTest::CountLogged(const std::string& text) {
    size_t count = 0;
    // Adds 1 for a line that contains the text, however often it occurs in it.
    for (const std::string& line : Logs()) count += line.find(text) != std::string::npos;
    return count;
}

void LibraryTest::EngineerMode(int32_t type) {
    host::RegisterProvider();
    host::SetEngineerType(type);
}

void LibraryTest::Gc1Session() {
    lib->mSessionId = 3;
    lib->mUiMode = 31;
}

}  // namespace zovtest
