/*
 * Checks that concurrent getInstance calls share one object, and that operations which call into a
 * registered table use the table registered last. TablesTest pairs such operations with the
 * message each logs when its callable cannot be reached. The tests run that list with no table and
 * again after null is registered, then empty a single callable and replace one table by another.
 * AsicHal and Platform record what reaches them, which shows whether a table was called and which
 * one.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "world.h"

namespace zovtest {
namespace {

// Creation can race only on the first getInstance call of a process, so this covers creation only
// while it runs before other users of the instance; afterwards it checks just that the pointer
// stays the same.
TEST(InstanceTest, ConcurrentFirstCallsShareOneInstance) {
    constexpr int kThreads = 16;
    std::vector<ZovAZORora*> seen(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        // Each thread writes its own element of a vector sized beforehand, so no lock is needed,
        // and the joins make the writes visible to the checks.
        threads.emplace_back([&seen, i] { seen[i] = ZovAZORora::getInstance(); });
    }
    for (std::thread& t : threads) t.join();
    for (ZovAZORora* instance : seen) {
        ASSERT_NE(instance, nullptr);
        EXPECT_EQ(instance, seen[0]);
    }
    EXPECT_EQ(ZovAZORora::getInstance(), seen[0]);
}

// Reads the process-wide instance without a fixture, so a value left by a test that ran earlier in
// the same process would show here.
TEST(InstanceTest, SessionMembersReadZeroUntilSet) {
    ZovAZORora* lib = ZovAZORora::getInstance();
    EXPECT_EQ(lib->mSessionId, 0);
    EXPECT_EQ(lib->mUiMode, 0);
}

class TablesTest : public LibraryTest {
protected:
    // Every operation that invokes a table callable, with the message it gives when it cannot.
    struct Invocation {
        const char* missingMessage;
        // A plain function pointer, so the lambdas below must capture nothing and take the library
        // as their argument.
        void (*call)(ZovAZORora*);
    };
    // The order matters: the empty-callable test takes the NotifyGC1Recovery message by index 1.
    static std::vector<Invocation> Invocations() {
        return {
            {"[Update3AParametersToASICHAL] [Update3AParametersToASICHAL] "
             "mVendorHalFunctions->Update3AParametersCallback is nullptr, please call "
             "registerASICHalUpdateCallback",
             [](ZovAZORora* lib) {
                 PerFrameParam record = MarkedRecord(5);
                 lib->Update3AParametersToASICHAL(&record, PERFRAME_CMD_RESULT);
             }},
            {"[NotifyGC1Recovery] [NotifyGC1Recovery] mVendorHalFunctions->RecoveryCallback is "
             "nullptr, please call registerASICHalUpdateCallback",
             [](ZovAZORora* lib) { lib->NotifyGC1Recovery(nullptr); }},
            {"[NotifyGC1SensorStatus] [NotifyGC1SensorStatus] mVendorHalFunctions->"
             "NotifySrteamStatus is nullptr, please call registerASICHalUpdateCallback",
             [](ZovAZORora* lib) { lib->NotifyGC1SensorStatus(0); }},
            {"[NotifyMTKFrameDropFunc] [NotifyMTKFrameDropFunc] mMTKCustomFunctions->"
             "notifyFrameDrop is nullptr!",
             [](ZovAZORora* lib) { lib->NotifyMTKFrameDropFunc(1); }},
            {"[NotifyMTKTX2StartUp] [NotifyMTKTX2StartUp] mMTKCustomFunctions->notifyTX2StartUp "
             "is nullptr!",
             [](ZovAZORora* lib) { lib->NotifyMTKTX2StartUp(); }},
            {"[NotifyMTKWaitLocked] [NotifyMTKWaitLocked] mMTKCustomFunctions->notifyWaitLocked "
             "is nullptr!",
             [](ZovAZORora* lib) { lib->NotifyMTKWaitLocked(); }},
        };
    }

    // The log is cleared before each call, so one message exactly is expected from each.
    // NotifyGC1SensorStatus(0) fits this because it returns at the missing table, before it would
    // stop the watchdog and log the stream-off.
    void ExpectEveryInvocationMissing() {
        for (const Invocation& invocation : Invocations()) {
            host::ClearCapturedLogs();
            invocation.call(lib);
            EXPECT_EQ(Logs(), std::vector<std::string>{invocation.missingMessage});
        }
    }
};

TEST_F(TablesTest, BeforeRegistrationEachOperationLogsOneMessageAndReturns) {
    Gc1Session();
    ExpectEveryInvocationMissing();
    EXPECT_EQ(host::ServiceLookups(), 0u) << "a missing table stops before the GC1 check";
}

TEST_F(TablesTest, RegisteringNullMakesTheTablesMissingAgain) {
    Gc1Session();
    AsicHal asic;
    Platform platform;
    lib->RegisterASICHalUpdateCallback(&asic.table);
    lib->RegisterASICHalPlatformCustomCallback(&platform.table);
    lib->RegisterASICHalUpdateCallback(nullptr);
    lib->RegisterASICHalPlatformCustomCallback(nullptr);
    ExpectEveryInvocationMissing();
    EXPECT_TRUE(asic.records().empty());
    EXPECT_TRUE(asic.statuses().empty());
    EXPECT_TRUE(platform.frameDrops.empty());
}

TEST_F(TablesTest, EachEmptyCallableIsMissingWhileItsNeighboursAreInvoked) {
    Gc1Session();
    AsicHal asic;
    // Emptied before registration, so the table itself is present and only the test of this one
    // callable can fail.
    asic.table.RecoveryCallback = nullptr;
    lib->RegisterASICHalUpdateCallback(&asic.table);

    lib->NotifyGC1Recovery(nullptr);
    EXPECT_EQ(Logs(), std::vector<std::string>{Invocations()[1].missingMessage});

    PerFrameParam record = MarkedRecord(9);
    lib->Update3AParametersToASICHAL(&record, PERFRAME_CMD_REQUEST);
    // A non-zero status is passed on and then returns, leaving the watchdog alone.
    lib->NotifyGC1SensorStatus(1);
    EXPECT_EQ(asic.records().size(), 1u);
    EXPECT_EQ(asic.statuses(), std::vector<uint8_t>{1});
    // Status 0 goes on to SetWatchdogWanted(false), so the request above leaves no watchdog
    // wanted. It follows the status check, which expects 1 alone.
    lib->NotifyGC1SensorStatus(0);
}

// Both kinds of table are tried, since each has its own pointer. Status 7 must reach the second
// table unchanged and the first not at all.
TEST_F(TablesTest, TheLastRegistrationWins) {
    Gc1Session();
    AsicHal first;
    AsicHal second;
    lib->RegisterASICHalUpdateCallback(&first.table);
    lib->RegisterASICHalUpdateCallback(&second.table);
    lib->NotifyGC1SensorStatus(7);
    EXPECT_TRUE(first.statuses().empty());
    EXPECT_EQ(second.statuses(), std::vector<uint8_t>{7});

    Platform one;
    Platform two;
    lib->RegisterASICHalPlatformCustomCallback(&one.table);
    lib->RegisterASICHalPlatformCustomCallback(&two.table);
    lib->NotifyMTKTX2StartUp();
    EXPECT_EQ(one.tx2StartUps, 0);
    EXPECT_EQ(two.tx2StartUps, 1);
}

}  // namespace
}  // namespace zovtest
