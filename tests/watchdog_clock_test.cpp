// The watchdog's wait against a wall clock that moves while it waits, as a user or the network
// sets a phone's clock: the wait follows the steady clock, so the recovery comes after its full
// time and no later, whichever way the wall clock went.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "wall_clock.h"
#include "world.h"

namespace zovtest {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

const std::string kRefreshed = "[TimeoutLoop] [TimeoutLoop] none NotifyGC1Recovery !!!";
constexpr int kWaitMs = 200;
// Far below the hour the wall clock moves, far above the wait.
constexpr milliseconds kBound(10000);

class WatchdogWallClockTest : public LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        lib->RegisterASICHalUpdateCallback(&asic.table);
        Gc1Session();
        host::SetProperty("vendor.debug.gc1recovery.milliseconds", std::to_string(kWaitMs));
    }
    void TearDown() override {
        lib->NotifyGC1SensorStatus(0);
        LibraryTest::TearDown();
    }

    AsicHal asic;
};

TEST_F(WatchdogWallClockTest, AWallClockMovedDuringTheWaitNeitherDelaysNorHastensTheRecovery) {
    struct Case {
        const char* what;
        seconds jump;
    };
    const Case cases[] = {
        {"the wall clock set back an hour", seconds(-3600)},
        {"the wall clock set forward an hour", seconds(3600)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const size_t recoveries = asic.recoveryCount();
        const size_t refreshes = CountLogged(kRefreshed);
        wallclock::JumpDuringNextWait(c.jump);
        const auto armedAt = std::chrono::steady_clock::now();
        PerFrameParam record = MarkedRecord(10);
        lib->Update3AParametersToASICHAL(&record, PERFRAME_CMD_RESULT);
        // Polled with sleeps: a wait of the test's own on a condition variable would follow the
        // wall clock too.
        while (asic.recoveryCount() == recoveries &&
               std::chrono::steady_clock::now() - armedAt < kBound) {
            std::this_thread::sleep_for(milliseconds(1));
        }
        ASSERT_EQ(asic.recoveryCount(), recoveries + 1) << "no recovery within the bound";
        EXPECT_GE(std::chrono::steady_clock::now() - armedAt, milliseconds(kWaitMs));
        EXPECT_EQ(CountLogged(kRefreshed), refreshes) << "the wait ended before its time";
    }
}

}  // namespace
}  // namespace zovtest
