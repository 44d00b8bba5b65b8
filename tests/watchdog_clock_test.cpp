// The watchdog's wait and a registration's bound against a wall clock that moves while they
// wait, as a user or the network sets a phone's clock: both follow the steady clock, so the
// recovery comes after its full time and no later, whichever way the wall clock went, and a
// registration gives up after its bound.
#include <gtest/gtest.h>

#include <atomic>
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

// A registration waits for the calls into the table it replaced for one second at most, on the
// steady clock too: a wall clock set back a minute while it waits neither stretches its bound
// nor keeps it from giving up with its warning. The call inside waits without a timed wait of
// its own, so that the jump comes in the registration's.
TEST_F(WatchdogWallClockTest, AWallClockSetBackDuringARegistrationsWaitLeavesItsBound) {
    Platform platform;
    std::atomic<bool> inside{false};
    std::atomic<bool> release{false};
    platform.table.notifyWaitLocked = [&] {
        inside.store(true);
        while (!release.load()) std::this_thread::sleep_for(milliseconds(1));
    };
    lib->RegisterASICHalPlatformCustomCallback(&platform.table);
    std::thread call([this] { lib->NotifyMTKWaitLocked(); });
    while (!inside.load()) std::this_thread::sleep_for(milliseconds(1));
    wallclock::JumpDuringNextWait(seconds(-60));
    const auto start = std::chrono::steady_clock::now();
    std::atomic<bool> returned{false};
    std::thread owner([&] {
        lib->RegisterASICHalPlatformCustomCallback(nullptr);
        returned.store(true);
    });
    while (!returned.load() && std::chrono::steady_clock::now() - start < kBound) {
        std::this_thread::sleep_for(milliseconds(1));
    }
    const bool inTime = returned.load();
    release.store(true);
    call.join();
    owner.join();
    EXPECT_TRUE(inTime) << "the registration's bound followed the wall clock back";
    EXPECT_EQ(CountLogged("gave up after 1000 ms"), 1u);
}

}  // namespace
}  // namespace zovtest
