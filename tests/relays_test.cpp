/*
 * Checks the three calls that the library relays to callables in a registered platform table:
 * frame drop, TX2 start-up and wait locked. Each test makes the calls, then compares what the
 * platform object recorded with the captured log. A callable that is present is invoked silently;
 * a missing one, or a missing table, gives one warning per call and leaves the other relays
 * working.
 */
#include <android/log.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "world.h"

namespace zovtest {
namespace {

// The same text is expected for a missing table and for an empty callable.
const std::string kDropMissing =
    "[NotifyMTKFrameDropFunc] [NotifyMTKFrameDropFunc] mMTKCustomFunctions->notifyFrameDrop is "
    "nullptr!";
const std::string kTx2Missing =
    "[NotifyMTKTX2StartUp] [NotifyMTKTX2StartUp] mMTKCustomFunctions->notifyTX2StartUp is "
    "nullptr!";
const std::string kWaitMissing =
    "[NotifyMTKWaitLocked] [NotifyMTKWaitLocked] mMTKCustomFunctions->notifyWaitLocked is "
    "nullptr!";

class RelaysTest : public LibraryTest {
protected:
    // The order of the calls is the order of the expected log lines, and 5 is the value the tests
    // look for in frameDrops.
    void AllThree() {
        lib->NotifyMTKFrameDropFunc(5);
        lib->NotifyMTKTX2StartUp();
        lib->NotifyMTKWaitLocked();
    }
    Platform platform;
};

TEST_F(RelaysTest, WithoutTableEachWarnsFromDetailLevelTwo) {
    host::OpenULogGate(2, 0, 0x1);
    AllThree();
    const std::vector<host::LogLine> lines = host::CapturedLogs();
    ASSERT_EQ(lines.size(), 3u);
    for (const host::LogLine& line : lines) EXPECT_EQ(line.priority, ANDROID_LOG_WARN);
    EXPECT_EQ(Logs(), (std::vector<std::string>{kDropMissing, kTx2Missing, kWaitMissing}));

    host::ClearCapturedLogs();
    // The second argument now has all bits set, yet a first argument of 1 keeps the warnings out.
    host::OpenULogGate(1, 0xFFFFFFFF, 0x1);
    AllThree();
    EXPECT_TRUE(Logs().empty());
}

TEST_F(RelaysTest, AnEmptyCallableWarnsWhileTheOthersAreInvoked) {
    // Emptied before the table is registered, so the library sees it empty from the start.
    platform.table.notifyTX2StartUp = nullptr;
    lib->RegisterASICHalPlatformCustomCallback(&platform.table);
    AllThree();
    EXPECT_EQ(Logs(), std::vector<std::string>{kTx2Missing});
    EXPECT_EQ(platform.frameDrops, std::vector<int64_t>{5});
    EXPECT_EQ(platform.waitLocks, 1);
    EXPECT_EQ(platform.tx2StartUps, 0);
}

TEST_F(RelaysTest, FrameDropValuePassesUnchanged) {
    lib->RegisterASICHalPlatformCustomCallback(&platform.table);
    // 2147483648 is one above the int32_t maximum. Cut to 32 bits it would turn into -2147483648,
    // the int64_t minimum into 0 and the maximum into -1.
    const std::vector<int64_t> values = {-5, 0, 2147483648ll, std::numeric_limits<int64_t>::min(),
                                         std::numeric_limits<int64_t>::max()};
    for (int64_t value : values) lib->NotifyMTKFrameDropFunc(value);
    lib->NotifyMTKTX2StartUp();
    lib->NotifyMTKWaitLocked();
    EXPECT_EQ(platform.frameDrops, values);
    EXPECT_EQ(platform.tx2StartUps, 1);
    EXPECT_EQ(platform.waitLocks, 1);
    EXPECT_TRUE(Logs().empty());
}

}  // namespace
}  // namespace zovtest
