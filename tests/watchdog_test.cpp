#include <gtest/gtest.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "fork_tests.h"
#include "world.h"

namespace zovtest {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

const std::string kTimedOut = "[TimeoutLoop] [TimeoutLoop] NotifyGC1Recovery !!!";
const std::string kRefreshed = "[TimeoutLoop] [TimeoutLoop] none NotifyGC1Recovery !!!";
const std::string kStreamOff =
    "[NotifyGC1SensorStatus] [NotifyGC1SensorStatus] sensor streamoff stop TimeoutLoop !!!";
constexpr milliseconds kBound(20000);  // how long a test waits for what must come

// A GC1 session with the ASIC HAL registered. Tests choose the wait time.
class WatchdogTest : public LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        lib->RegisterASICHalUpdateCallback(&asic.table);
        Gc1Session();
        baseline = BaselineThreadCount();
    }
    void TearDown() override {
        lib->NotifyGC1SensorStatus(0);
        EXPECT_TRUE(WatchdogGone());
        LibraryTest::TearDown();
    }

    static void WaitMs(int ms) {
        host::SetProperty("vendor.debug.gc1recovery.milliseconds", std::to_string(ms));
    }
    void Command(PerFrame_CMD cmd, uint64_t reqId = 10) {
        PerFrameParam record = MarkedRecord(reqId);
        lib->Update3AParametersToASICHAL(&record, cmd);
    }
    void Arm() { Command(PERFRAME_CMD_RESULT); }
    void Refresh() { Command(PERFRAME_CMD_REQUEST); }
    bool WatchdogAlive() const { return ThreadCount() > baseline; }
    // The watchdog thread ends soon after a stop or a time-out.
    bool WatchdogGone() const { return ThreadCountSettledTo(baseline, kBound) <= baseline; }

    AsicHal asic;
    size_t baseline = 0;
};

TEST_F(WatchdogTest, AStallBringsOneRecoveryWithTwoAndTheThreadEnds) {
    WaitMs(50);
    Arm();
    ASSERT_TRUE(asic.waitForRecoveries(1, kBound));
    EXPECT_TRUE(WatchdogGone());
    EXPECT_EQ(asic.recoveryValues(), std::vector<int32_t>{2});
    EXPECT_EQ(CountLogged(kTimedOut), 1u);
    EXPECT_EQ(asic.recoveryCount(), 1u);
}

TEST_F(WatchdogTest, WaitBelowOneTimesOutAtOnce) {
    for (const char* value : {"0", "-5"}) {
        host::SetProperty("vendor.debug.gc1recovery.milliseconds", value);
        const size_t before = asic.recoveryCount();
        Arm();
        ASSERT_TRUE(asic.waitForRecoveries(before + 1, kBound)) << value;
        EXPECT_TRUE(WatchdogGone());
    }
    EXPECT_EQ(CountLogged(kRefreshed), 0u) << "no pass waited";
}

TEST_F(WatchdogTest, StreamOffStopsAWaitingWatchdogWithoutRecovery) {
    WaitMs(1000);
    Arm();
    ASSERT_TRUE(WatchdogAlive());
    lib->NotifyGC1SensorStatus(0);
    EXPECT_TRUE(WatchdogGone());
    std::this_thread::sleep_for(milliseconds(1500));
    EXPECT_EQ(asic.recoveryCount(), 0u);
    EXPECT_EQ(asic.statuses(), std::vector<uint8_t>{0});
    EXPECT_LE(CountLogged(kRefreshed), 1u) << "one wake, if it was already waiting";
    EXPECT_EQ(CountLogged(kStreamOff), 1u);
}

TEST_F(WatchdogTest, StatusesOtherThanZeroKeepItRunning) {
    WaitMs(60000);
    Arm();
    for (int status : {256, -1, 1}) lib->NotifyGC1SensorStatus(status);
    EXPECT_EQ(asic.statuses(), (std::vector<uint8_t>{0, 0xFF, 1}));
    EXPECT_TRUE(WatchdogAlive());
    EXPECT_EQ(CountLogged(kStreamOff), 0u);
}

TEST_F(WatchdogTest, StreamOffWithoutStatusCallableLeavesTheWatchdogToRecover) {
    WaitMs(300);
    Arm();
    asic.table.NotifySrteamStatus = nullptr;
    lib->NotifyGC1SensorStatus(0);
    EXPECT_TRUE(asic.waitForRecoveries(1, kBound));
    EXPECT_EQ(CountLogged(kStreamOff), 0u);
}

TEST_F(WatchdogTest, RecoveryWithoutCallbackIsLoggedAndTheWatchdogStillEnds) {
    asic.table.RecoveryCallback = nullptr;
    WaitMs(0);
    Arm();
    EXPECT_TRUE(WatchdogGone());
    // The recovery message comes before the watchdog's own.
    const std::vector<std::string> logs = Logs();
    ASSERT_GE(logs.size(), 2u);
    EXPECT_EQ(logs[logs.size() - 2],
              "[NotifyGC1Recovery] [NotifyGC1Recovery] mVendorHalFunctions->RecoveryCallback is "
              "nullptr, please call registerASICHalUpdateCallback");
    EXPECT_EQ(logs.back(), kTimedOut);
}

TEST_F(WatchdogTest, CommandsOutsideSessionThreeStopIt) {
    EngineerMode(5);
    host::SetProperty("debug.camera.factorytestItem", "GC1_SELF_TEST_ABP");
    WaitMs(1000);
    for (PerFrame_CMD stop : {PERFRAME_CMD_RESULT, PERFRAME_CMD_REQUEST}) {
        lib->mSessionId = 3;
        Arm();
        ASSERT_TRUE(WatchdogAlive());
        lib->mSessionId = 0;  // GC1 still applies through the override
        const size_t forwarded = asic.records().size();
        Command(stop);
        EXPECT_EQ(asic.records().size(), forwarded + 1);
        EXPECT_TRUE(WatchdogGone());
    }
    std::this_thread::sleep_for(milliseconds(1500));
    EXPECT_EQ(asic.recoveryCount(), 0u);
}

TEST_F(WatchdogTest, RequestsAndResultsKeepItFromTimingOut) {
    WaitMs(1500);
    Arm();
    for (int i = 0; i < 20; ++i) {
        std::this_thread::sleep_for(milliseconds(100));
        if (i % 2 == 0)
            Refresh();
        else
            Arm();
    }
    EXPECT_EQ(asic.recoveryCount(), 0u);
    EXPECT_GE(CountLogged(kRefreshed), 19u) << "each sign of life restarts the wait";
}

TEST_F(WatchdogTest, DisabledRecoveryKeepsResultsFromArming) {
    host::SetProperty("vendor.debug.gc1recovery.enable", "0");
    WaitMs(0);
    for (int i = 0; i < 5; ++i) Arm();
    EXPECT_FALSE(WatchdogAlive());
    EXPECT_EQ(asic.records().size(), 5u) << "results are still forwarded";
    host::SetProperty("vendor.debug.gc1recovery.enable", "-1");  // any other value enables
    Arm();
    EXPECT_TRUE(asic.waitForRecoveries(1, kBound));
}

TEST_F(WatchdogTest, ARequestNeverStartsAWatchdog) {
    WaitMs(0);
    for (int i = 0; i < 5; ++i) Refresh();
    EXPECT_FALSE(WatchdogAlive());
    EXPECT_EQ(asic.recoveryCount(), 0u);
}

TEST_F(WatchdogTest, AfterARecoveryOnlyTheNextArmingRunsItAgain) {
    WaitMs(50);
    Arm();
    ASSERT_TRUE(asic.waitForRecoveries(1, kBound));
    EXPECT_TRUE(WatchdogGone());
    for (int i = 0; i < 3; ++i) Refresh();  // the flag is still true; nobody waits
    EXPECT_FALSE(WatchdogAlive());
    Arm();
    ASSERT_TRUE(asic.waitForRecoveries(2, kBound));
    EXPECT_TRUE(WatchdogGone());
    EXPECT_EQ(asic.recoveryCount(), 2u);
}

TEST_F(WatchdogTest, AChangedWaitTimeTakesEffectAtTheNextPass) {
    WaitMs(60000);
    Arm();
    while (CountLogged(kRefreshed) == 0) {  // until a pass has surely begun with 60 s
        Refresh();
        std::this_thread::sleep_for(milliseconds(10));
    }
    std::this_thread::sleep_for(milliseconds(500));
    WaitMs(50);
    EXPECT_FALSE(asic.waitForRecoveries(1, milliseconds(300))) << "the wait under way keeps 60 s";
    Refresh();
    EXPECT_TRUE(asic.waitForRecoveries(1, kBound));
}

TEST_F(WatchdogTest, ManyArmingsKeepOneThreadAndAStallRecoversOnce) {
    WaitMs(60000);
    for (int i = 0; i < 500; ++i) {
        Arm();
        ASSERT_LE(ThreadCountSettledTo(baseline + 1), baseline + 1) << "after arming " << i;
    }
    WaitMs(50);
    Refresh();
    ASSERT_TRUE(asic.waitForRecoveries(1, kBound));
    EXPECT_TRUE(WatchdogGone());
    std::this_thread::sleep_for(milliseconds(200));
    EXPECT_EQ(asic.recoveryCount(), 1u);
}

// Stops that return before the wait time has run out never lead to a recovery, however they
// fall against the watchdog's passes.
TEST_F(WatchdogTest, ArmThenStopCyclesNeverRecover) {
    WaitMs(1000);
    for (int i = 0; i < 300; ++i) {
        Arm();
        if (i % 3 == 0) {
            lib->NotifyGC1SensorStatus(0);
        } else {
            lib->mSessionId = 0;
            lib->mUiMode = 0;
            EngineerMode(5);
            host::SetProperty("debug.camera.factorytestItem", "x");
            Command(i % 3 == 1 ? PERFRAME_CMD_REQUEST : PERFRAME_CMD_RESULT);
            host::SetEngineerType(0);
            Gc1Session();
        }
        ASSERT_LE(ThreadCountSettledTo(baseline + 1), baseline + 1);
    }
    EXPECT_TRUE(WatchdogGone());
    std::this_thread::sleep_for(milliseconds(1500));
    EXPECT_EQ(asic.recoveryCount(), 0u);
}

// The recovery callback runs on the watchdog with no lock held: it may call back in.
TEST_F(WatchdogTest, ReEntrantRecoveryCallbackDoesNotDeadlock) {
    WaitMs(30);
    std::atomic<int> calls{0};
    std::thread::id watchdogThread;
    asic.onRecovery = [&](void*) {
        watchdogThread = std::this_thread::get_id();
        if (calls.fetch_add(1) == 0) {
            lib->CheckGC1Status();
            lib->NotifyGC1Recovery(nullptr);  // nested recovery, straight to the ASIC HAL
            PerFrameParam record = MarkedRecord(12);
            lib->Update3AParametersToASICHAL(&record, PERFRAME_CMD_RESULT);  // arms again
        } else {
            lib->NotifyGC1SensorStatus(0);
        }
    };
    Arm();
    ASSERT_TRUE(asic.waitForRecoveries(3, kBound)) << "deadlocked";
    EXPECT_TRUE(WatchdogGone());
    EXPECT_NE(watchdogThread, std::this_thread::get_id());
    EXPECT_EQ(asic.recoveryValues(), (std::vector<int32_t>{2, -1, 2}));
}

// A unified logger that acts once on the watchdog's "none" message, on the watchdog's thread.
class WakeLogger : public NSCam::Utils::ULog::ULogger {
public:
    explicit WakeLogger(std::function<void()> onWake) : mOnWake(std::move(onWake)) {}
    int logMessage(uint32_t, const char*, int, const char* text, int32_t) override {
        if (strstr(text, "none NotifyGC1Recovery") != nullptr && !mActed.exchange(true)) mOnWake();
        return 0;
    }

private:
    std::function<void()> mOnWake;
    std::atomic<bool> mActed{false};
};

// The watchdog writes its messages with its mutex released: a slow logger never holds the camera
// session's next command, and a logger that calls back into the library does not deadlock. A
// child process runs each, so that a deadlock ends in the alarm instead of hanging the suite.
TEST_F(WatchdogTest, ItsLogWritesNeverHoldTheSession) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* what;
        bool callsBack;  // else it blocks until the session's next command has returned
    };
    for (const Case c : {Case{"a logger calling back in", true}, Case{"a slow logger", false}}) {
        EXPECT_EXIT(
            {
                alarm(20);
                std::atomic<bool> sessionReturned{false};
                WakeLogger logger([&] {
                    if (c.callsBack) {
                        Refresh();
                        lib->NotifyGC1SensorStatus(0);
                        return;
                    }
                    while (!sessionReturned.load()) std::this_thread::sleep_for(milliseconds(1));
                });
                NSCam::Utils::ULog::ULogger::sULogger = &logger;
                host::OpenULogGate(5, 0x101000, 0x2);
                WaitMs(60000);
                Arm();
                Refresh();  // wakes the watchdog: it logs "none" to the logger
                std::this_thread::sleep_for(milliseconds(50));
                Refresh();  // the session's next command, while the logger may still write
                sessionReturned = true;
                lib->NotifyGC1SensorStatus(0);
                exit(WatchdogGone() && asic.recoveryCount() == 0 ? 0 : 1);  // joins the watchdog
            },
            ::testing::ExitedWithCode(0), "")
            << c.what;
    }
}

// The child of a fork has only the forking thread: the parent's watchdog, waiting as the fork
// comes, is not the child's. An arming there starts a watchdog of the child's own, and its stall
// brings the child one recovery; the parent's watchdog waits on untouched.
TEST_F(WatchdogTest, AChildOfForkArmsAWatchdogOfItsOwn) {
    // The parent's watchdog has just started, and may be allocating as the fork comes.
    SKIP_FORK_WHILE_ALLOCATING_UNDER_SANITIZER();
    WaitMs(60000);
    Arm();
    ASSERT_TRUE(WatchdogAlive());
    const pid_t pid = fork();
    if (pid == 0) {
        alarm(20);
        WaitMs(50);
        Arm();
        if (!asic.waitForRecoveries(1, seconds(10))) _exit(10);
        if (!WatchdogGone()) _exit(11);
        _exit(asic.recoveryCount() == 1 ? 0 : 12);
    }
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "the child hung";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10: no recovery, 11: its watchdog lived on, 12: more";
    EXPECT_EQ(asic.recoveryCount(), 0u);
    EXPECT_TRUE(WatchdogAlive());
}

// Signals delivered to the watchdog's thread, a quarter of the wait time apart, as a stack dump
// or a profiler sends them: still one recovery, at the wait time, and no refresh. A guard only:
// glibc's timed wait absorbs a signal and waits on, so this cannot fail here; bionic's returns
// as if woken, which DeadlineTest.EarlyReturnsOfTheWaitAreNoSignOfLife plays through the clock.
TEST_F(WatchdogTest, SignalsToTheWatchdogThreadAreNoSignOfLife) {
    constexpr int kWaitMs = 400;
    struct sigaction ignore {};
    ignore.sa_handler = [](int) {};
    sigemptyset(&ignore.sa_mask);
    struct sigaction before {};
    ASSERT_EQ(sigaction(SIGUSR1, &ignore, &before), 0);
    WaitMs(kWaitMs);
    const std::vector<pid_t> others = ThreadIds();
    const auto armedAt = std::chrono::steady_clock::now();
    Arm();
    pid_t watchdog = 0;
    for (const pid_t tid : ThreadIds()) {
        if (std::find(others.begin(), others.end(), tid) == others.end()) watchdog = tid;
    }
    ASSERT_NE(watchdog, 0) << "no watchdog thread";
    int signals = 0;
    while (!asic.waitForRecoveries(1, milliseconds(kWaitMs / 4)) &&
           std::chrono::steady_clock::now() - armedAt < kBound) {
        if (syscall(SYS_tgkill, getpid(), watchdog, SIGUSR1) == 0) ++signals;
    }
    const auto recoveredAfter = std::chrono::steady_clock::now() - armedAt;
    sigaction(SIGUSR1, &before, nullptr);
    ASSERT_EQ(asic.recoveryCount(), 1u);
    EXPECT_GE(recoveredAfter, milliseconds(kWaitMs));
    EXPECT_GE(signals, 3);
    EXPECT_EQ(CountLogged(kRefreshed), 0u);
}

TEST_F(WatchdogTest, DirectTimeoutLoopRunsOnTheCallingThread) {
    lib->TimeoutLoop();  // flag false: returns at once
    EXPECT_EQ(asic.recoveryCount(), 0u);

    std::thread::id ranOn;
    asic.onRecovery = [&](void*) { ranOn = std::this_thread::get_id(); };
    WaitMs(0);
    Refresh();  // the flag is true, with no thread
    lib->TimeoutLoop();
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    EXPECT_EQ(asic.recoveryValues(), std::vector<int32_t>{2});
    EXPECT_EQ(Logs().back(), kTimedOut);
}

}  // namespace
}  // namespace zovtest
