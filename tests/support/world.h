// The world a test of the library lives in: a fake ASIC HAL and platform that record what they
// receive, and a fixture that sets the host platform to a known state and opens the log gate.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "ZovAZORora.h"
#include "host_log.h"
#include "host_properties.h"
#include "host_provider.h"
#include "host_sensors.h"
#include "threads.h"

namespace zovtest {

// The ASIC HAL: a registered VendorHalFunctions whose callables record what they receive.
// Hooks run on the calling thread after the recording, for re-entrant tests.
class AsicHal {
public:
    AsicHal();
    VendorHalFunctions table;

    std::vector<PerFrameParam> records() const;   // copies, as seen during each forward
    std::vector<int32_t> recoveryValues() const;  // *arg when non-null, else -1
    std::vector<uint8_t> statuses() const;
    size_t recoveryCount() const;

    // Waits until at least n recoveries arrived or the timeout passed; true if they did.
    bool waitForRecoveries(size_t n, std::chrono::milliseconds timeout) const;

    std::function<void(void*)> onRecovery;

private:
    mutable std::mutex mMutex;
    mutable std::condition_variable mChanged;
    std::vector<PerFrameParam> mRecords;   // guarded by mMutex
    std::vector<int32_t> mRecoveryValues;  // guarded by mMutex
    std::vector<uint8_t> mStatuses;        // guarded by mMutex
};

// The platform: a registered MTKCustomFunctions that records its notices.
class Platform {
public:
    Platform();
    MTKCustomFunctions table;
    std::vector<int64_t> frameDrops;
    int tx2StartUps = 0;
    int waitLocks = 0;
};

// A record with every byte set to a marker, so that a test sees what an operation wrote.
PerFrameParam MarkedRecord(uint64_t reqId, uint8_t marker = 0xA5);

// Bytes 2 to 6, 35 to 38 and 77 to 84: the caller's, never touched by the library.
bool CallerBytesEqual(const PerFrameParam& a, const PerFrameParam& b);

// Debug output open to the Android log, log capture on, host properties cleared, no tables, no
// sensor list, provider removed.
class LibraryTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Texts of the captured Android log lines, in order.
    static std::vector<std::string> Logs();
    static size_t CountLogged(const std::string& text);

    static void EngineerMode(int32_t type);  // registers the provider answering type
    void Gc1Session();                       // session 3, UI mode 31

    ZovAZORora* lib = nullptr;
};

}  // namespace zovtest
