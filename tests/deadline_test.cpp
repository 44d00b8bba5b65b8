// The watchdog against a clock the test sets: where a sign of life falls against the deadline
// of the pass under way decides, however late the watchdog wakes.
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "fake_clock.h"
#include "held_checkpoints.h"
#include "world.h"

namespace zovtest {
namespace {

using std::chrono::milliseconds;
using zov::Checkpoint;
constexpr milliseconds kBound(20000);
const std::string kRefreshed = "[TimeoutLoop] [TimeoutLoop] none NotifyGC1Recovery !!!";

class DeadlineTest : public LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        lib->RegisterASICHalUpdateCallback(&asic.table);
        Gc1Session();
        host::SetProperty("vendor.debug.gc1recovery.milliseconds", "100");
        fakeclock::SetNowMs(0);
        fakeclock::HoldWakes(true);
        baseline = BaselineThreadCount();
    }
    // Stops the watchdog and waits until its thread has ended.
    void Stop() {
        fakeclock::HoldWakes(false);
        lib->NotifyGC1SensorStatus(0);
        ASSERT_LE(ThreadCountSettledTo(baseline, kBound), baseline) << "the watchdog did not end";
    }
    void TearDown() override {
        fakeclock::HoldWakes(false);
        lib->NotifyGC1SensorStatus(0);
        LibraryTest::TearDown();
    }
    void Send(PerFrame_CMD cmd) {
        PerFrameParam record = MarkedRecord(10);
        lib->Update3AParametersToASICHAL(&record, cmd);
    }

    AsicHal asic;
    size_t baseline = 0;
};

TEST_F(DeadlineTest, WhatWasStoredBeforeTheDeadlineDecidesHoweverLateTheWake) {
    // What the camera session sends during the pass, at which fake times.
    struct Event {
        int64_t atMs;
        enum { kRefresh, kStop, kArm } what;
    };
    struct Case {
        const char* what;
        std::vector<Event> events;
        int64_t wakeMs;
        bool recovers;
    };
    const Case cases[] = {
        {"a refresh just before the deadline, a late wake", {{99, Event::kRefresh}}, 150, false},
        {"a refresh at the deadline, a late wake", {{100, Event::kRefresh}}, 150, true},
        {"a refresh after the deadline, a late wake", {{120, Event::kRefresh}}, 150, true},
        {"a stop before the deadline, an arming after it, a late wake",
         {{50, Event::kStop}, {120, Event::kArm}},
         150,
         false},
        {"a refresh, a stop and a refresh before the deadline, a late wake: wanted again",
         {{40, Event::kRefresh}, {50, Event::kStop}, {60, Event::kRefresh}},
         150,
         false},
        {"no refresh, a late wake", {}, 150, true},
        {"no refresh, a wake at the deadline", {}, 100, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        host::ClearCapturedLogs();
        const size_t recoveries = asic.recoveryCount();
        fakeclock::SetNowMs(0);
        fakeclock::HoldWakes(true);
        Send(PERFRAME_CMD_RESULT);  // arms at 0: the pass waits until 100
        ASSERT_TRUE(fakeclock::WaitForWaiter(100, kBound));
        for (const Event& event : c.events) {
            fakeclock::SetNowMs(event.atMs);
            if (event.what == Event::kRefresh) Send(PERFRAME_CMD_REQUEST);
            if (event.what == Event::kStop) lib->NotifyGC1SensorStatus(0);
            if (event.what == Event::kArm) Send(PERFRAME_CMD_RESULT);
        }
        fakeclock::SetNowMs(c.wakeMs);
        fakeclock::HoldWakes(false);
        if (c.recovers) {
            EXPECT_TRUE(asic.waitForRecoveries(recoveries + 1, kBound));
        } else {
            // The next pass begins at the wake and waits its full time.
            ASSERT_TRUE(fakeclock::WaitForWaiter(c.wakeMs + 100, kBound));
            EXPECT_EQ(asic.recoveryCount(), recoveries);
            EXPECT_EQ(CountLogged(kRefreshed), 1u);
        }
        Stop();
    }
}

TEST_F(DeadlineTest, AWakeBeforeTheDeadlineIsARefreshEvenWithoutASignOfLife) {
    fakeclock::HoldWakes(false);
    Send(PERFRAME_CMD_RESULT);
    ASSERT_TRUE(fakeclock::WaitForWaiter(100, kBound));
    fakeclock::SetNowMs(40);
    Send(PERFRAME_CMD_REQUEST);  // wakes it at 40
    ASSERT_TRUE(fakeclock::WaitForWaiter(140, kBound)) << "a new pass from the wake";
    EXPECT_EQ(asic.recoveryCount(), 0u);
    fakeclock::SetNowMs(140);
    EXPECT_TRUE(asic.waitForRecoveries(1, kBound)) << "then silence times out";
}

// A pass's start and what lets a refresh return without the mutex are set together: a refresh
// that comes once the pass has read its start counts for that pass, and the stall is measured
// from it. The pass is held after reading its start, with its mutex.
TEST_F(DeadlineTest, ARefreshJustAfterAPassBeginsCountsForThatPass) {
    fakeclock::HoldWakes(false);
    heldpoints::Hold(Checkpoint::kPassBegins);
    const uint64_t begun = heldpoints::Reached(Checkpoint::kPassBegins);
    Send(PERFRAME_CMD_RESULT);  // arms at 0: the first pass begins at 0
    ASSERT_TRUE(heldpoints::WaitReached(Checkpoint::kPassBegins, begun + 1, kBound));
    fakeclock::SetNowMs(40);
    // The refresh waits for the mutex the held pass keeps, unless it returns without it; the
    // pass goes on once the refresh has chosen.
    const uint64_t locks = heldpoints::Reached(Checkpoint::kStoreLocks);
    std::atomic<bool> returned{false};
    std::thread session([&] {
        Send(PERFRAME_CMD_REQUEST);
        returned.store(true);
    });
    const auto end = std::chrono::steady_clock::now() + kBound;
    while (!returned.load() && heldpoints::Reached(Checkpoint::kStoreLocks) == locks) {
        ASSERT_LT(std::chrono::steady_clock::now(), end) << "the refresh did not choose";
        std::this_thread::sleep_for(milliseconds(1));
    }
    heldpoints::Release(Checkpoint::kPassBegins);
    session.join();
    ASSERT_TRUE(fakeclock::WaitForWaiter(140, kBound)) << "a new pass from the refresh at 40";
    fakeclock::SetNowMs(100);
    ASSERT_TRUE(fakeclock::WaitForLooks(kBound));
    EXPECT_EQ(asic.recoveryCount(), 0u) << "a wait after the pass began is not a stall";
    fakeclock::SetNowMs(140);
    EXPECT_TRUE(asic.waitForRecoveries(1, kBound)) << "a wait after the refresh is";
    Stop();
    EXPECT_EQ(asic.recoveryCount(), 1u);
    EXPECT_EQ(CountLogged(kRefreshed), 1u);
}

// The arming that starts the watchdog thread leaves that thread no wake to take for a sign of
// life: however late the arming's wake would come, the first pass waits its full time from the
// arming and the stall brings one recovery, with no refresh logged.
TEST_F(DeadlineTest, AnArmingThatStartsTheWatchdogLeavesItsFirstPassWhole) {
    fakeclock::DelayWakes(true);
    Send(PERFRAME_CMD_RESULT);  // arms at 0 and starts the thread
    ASSERT_TRUE(fakeclock::WaitForWaiter(100, kBound));
    fakeclock::DelayWakes(false);
    fakeclock::SetNowMs(50);
    fakeclock::HoldWakes(false);
    ASSERT_TRUE(fakeclock::WaitForLooks(kBound));
    ASSERT_TRUE(fakeclock::WaitForWaiter(100, milliseconds(0))) << "the first pass was cut short";
    fakeclock::SetNowMs(100);
    EXPECT_TRUE(asic.waitForRecoveries(1, kBound));
    Stop();
    EXPECT_EQ(asic.recoveryCount(), 1u);
    EXPECT_EQ(CountLogged(kRefreshed), 0u);
}

// A direct caller of TimeoutLoop runs passes of its own beside the managed watchdog's; a pass it
// begins must not erase the sign of life the managed watchdog's pass holds.
TEST_F(DeadlineTest, ADirectCallerOfTimeoutLoopLeavesTheManagedWatchdogsSignOfLife) {
    Send(PERFRAME_CMD_RESULT);  // arms at 0: the managed pass waits until 100
    ASSERT_TRUE(fakeclock::WaitForWaiter(100, kBound));
    fakeclock::SetNowMs(50);
    Send(PERFRAME_CMD_REQUEST);  // a refresh during that pass, its wake held
    fakeclock::SetNowMs(60);
    std::thread direct([this] { lib->TimeoutLoop(); });
    ASSERT_TRUE(fakeclock::WaitForWaiter(160, kBound)) << "the direct caller's pass";
    fakeclock::SetNowMs(150);  // the managed watchdog wakes late
    fakeclock::HoldWakes(false);
    ASSERT_TRUE(fakeclock::WaitForWaiter(250, kBound)) << "the managed watchdog waits again";
    EXPECT_EQ(asic.recoveryCount(), 0u);
    Stop();
    direct.join();
    EXPECT_EQ(asic.recoveryCount(), 0u);
}

// A direct caller of TimeoutLoop whose thread is cancelled inside its wait leaves no pass behind:
// the refresh and the stop after it return, and the managed watchdog goes on. A pass left in the
// list would point into the ended thread's stack, and they would follow it under the mutex.
TEST_F(DeadlineTest, ADirectCallerCancelledInsideItsWaitLeavesNoPassBehind) {
    fakeclock::HoldWakes(false);
    Send(PERFRAME_CMD_RESULT);  // arms at 0: the managed pass waits until 100
    ASSERT_TRUE(fakeclock::WaitForWaiter(100, kBound));
    fakeclock::SetNowMs(10);
    pthread_t direct;
    ASSERT_EQ(pthread_create(
                  &direct, nullptr,
                  [](void* lib) -> void* {
                      static_cast<ZovAZORora*>(lib)->TimeoutLoop();
                      return nullptr;
                  },
                  lib),
              0);
    ASSERT_TRUE(fakeclock::WaitForWaiter(110, kBound)) << "the direct caller's pass";
    ASSERT_EQ(pthread_cancel(direct), 0);
    ASSERT_EQ(pthread_join(direct, nullptr), 0);

    std::atomic<bool> returned{false};
    std::thread session([&] {
        fakeclock::SetNowMs(20);
        Send(PERFRAME_CMD_REQUEST);
        EXPECT_TRUE(fakeclock::WaitForWaiter(120, kBound)) << "the managed watchdog's next pass";
        lib->NotifyGC1SensorStatus(0);
        returned.store(true);
    });
    const auto end = std::chrono::steady_clock::now() + kBound;
    while (!returned.load() && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(milliseconds(1));
    }
    if (!returned.load()) {
        // The session's thread holds the watchdog's mutex for ever: nothing after this returns.
        fprintf(stderr, "the refresh and the stop after the cancel did not return\n");
        std::_Exit(1);
    }
    session.join();
    Stop();
    EXPECT_EQ(asic.recoveryCount(), 0u);
}

// The managed watchdog's thread ended by its own RecoveryCallback leaves no watchdog behind that
// would take the next arming: that arming starts a new one, and a stall after it is recovered.
TEST_F(DeadlineTest, AWatchdogEndedByItsRecoveryCallbackLeavesTheNextArmingAWatchdog) {
    fakeclock::HoldWakes(false);
    // Static: the recovery count rises before the callback runs, so the second watchdog may still
    // be inside it when this test has returned.
    static std::atomic<bool> endThread;
    endThread = true;
    asic.onRecovery = [](void*) {
        if (endThread.exchange(false)) pthread_exit(nullptr);
    };
    Send(PERFRAME_CMD_RESULT);  // arms at 0
    ASSERT_TRUE(fakeclock::WaitForWaiter(100, kBound));
    fakeclock::SetNowMs(100);
    ASSERT_TRUE(asic.waitForRecoveries(1, kBound));
    fakeclock::SetNowMs(200);
    Send(PERFRAME_CMD_RESULT);  // arms at 200
    ASSERT_TRUE(fakeclock::WaitForWaiter(300, kBound)) << "no watchdog after the arming";
    fakeclock::SetNowMs(300);
    EXPECT_TRUE(asic.waitForRecoveries(2, kBound));
    Stop();
    EXPECT_EQ(asic.recoveryCount(), 2u);
}

}  // namespace
}  // namespace zovtest
