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
        fakeclock::ReturnEarlyEveryMs(0);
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

// A wait that returns before the deadline with nothing stored, as bionic's does for a signal
// delivered to the watchdog's thread, is no sign of life: with such returns every S ms of a
// W ms wait, silence still brings exactly one recovery, at W, and no refresh is logged.
TEST_F(DeadlineTest, EarlyReturnsOfTheWaitAreNoSignOfLife) {
    struct Case {
        int64_t waitMs;
        int64_t everyMs;
    };
    const Case cases[] = {{2000, 1500}, {2000, 500}, {100, 30}, {100, 99}, {100, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE("W " + std::to_string(c.waitMs) + " ms, S " + std::to_string(c.everyMs) +
                     " ms");
        host::ClearCapturedLogs();
        host::SetProperty("vendor.debug.gc1recovery.milliseconds", std::to_string(c.waitMs));
        const size_t recoveries = asic.recoveryCount();
        fakeclock::SetNowMs(0);
        fakeclock::HoldWakes(false);
        fakeclock::ReturnEarlyEveryMs(c.everyMs);
        Send(PERFRAME_CMD_RESULT);  // arms at 0
        ASSERT_TRUE(fakeclock::WaitForWaiter(c.waitMs, kBound));
        std::vector<int64_t> times;
        for (int64_t t = c.everyMs; t < c.waitMs; t += c.everyMs) times.push_back(t);
        times.push_back(c.waitMs - 1);
        for (const int64_t t : times) {
            fakeclock::SetNowMs(t);
            ASSERT_TRUE(fakeclock::WaitForLooks(kBound));
            ASSERT_EQ(asic.recoveryCount(), recoveries) << "at " << t << " ms";
            ASSERT_TRUE(fakeclock::WaitForWaiter(c.waitMs, kBound))
                << "at " << t << " ms the pass no longer ends at W";
        }
        fakeclock::SetNowMs(c.waitMs);
        EXPECT_TRUE(asic.waitForRecoveries(recoveries + 1, kBound));
        fakeclock::SetNowMs(3 * c.waitMs);
        Stop();
        fakeclock::ReturnEarlyEveryMs(0);
        EXPECT_EQ(asic.recoveryCount(), recoveries + 1);
        EXPECT_EQ(CountLogged(kRefreshed), 0u);
    }
}

// The documented default wait time, 2000 ms, where the property gives none: unset, empty or not
// a number. gc1log and gc1fleet assume the same (gc1log_session_test holds their constant to it).
TEST_F(DeadlineTest, WithoutAWaitTimeTheWaitIsTheDocumented2000Ms) {
    constexpr int64_t kDocumentedDefaultMs = 2000;
    fakeclock::HoldWakes(false);
    for (const char* value : {"unset", "", "two seconds"}) {
        SCOPED_TRACE(value);
        const std::string given = value;
        if (given == "unset") {
            host::ClearProperty("vendor.debug.gc1recovery.milliseconds");
        } else {
            host::SetProperty("vendor.debug.gc1recovery.milliseconds", given);
        }
        const size_t recoveries = asic.recoveryCount();
        fakeclock::SetNowMs(0);
        Send(PERFRAME_CMD_RESULT);  // arms at 0
        ASSERT_TRUE(fakeclock::WaitForWaiter(kDocumentedDefaultMs, kBound));
        fakeclock::SetNowMs(kDocumentedDefaultMs - 1);
        ASSERT_TRUE(fakeclock::WaitForLooks(kBound));
        EXPECT_EQ(asic.recoveryCount(), recoveries);
        fakeclock::SetNowMs(kDocumentedDefaultMs);
        EXPECT_TRUE(asic.waitForRecoveries(recoveries + 1, kBound));
        Stop();
    }
}

// A refresh's own record moves the deadline: a wake from a refresh before the deadline begins a
// new pass of the full time from it.
TEST_F(DeadlineTest, ARefreshBeforeTheDeadlineBeginsANewPassFromIt) {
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

// A direct caller cancelled inside its wait while another caller's passes go on: its thread's
// end unlinks its pass under the watchdog's mutex, as every walk of the pass list is made. Under
// ThreadSanitizer an unlink without the mutex is a race with the other caller's later passes;
// the test sees the end only through a relaxed flag, which orders nothing, so that its own waits
// hide no such race.
TEST_F(DeadlineTest, ADirectCallerCancelledBesideAnotherUnlinksItsPassUnderTheMutex) {
    fakeclock::HoldWakes(false);
    Send(PERFRAME_CMD_REQUEST);  // the flag is true, with no watchdog thread
    static std::atomic<bool> cancelledEnded;
    cancelledEnded.store(false, std::memory_order_relaxed);
    // Made after the library's keys, so that its destructor runs after theirs at a thread's end.
    static pthread_key_t ended;
    ASSERT_EQ(pthread_key_create(
                  &ended, [](void*) { cancelledEnded.store(true, std::memory_order_relaxed); }),
              0);
    const auto directCaller = [](void* lib) -> void* {
        pthread_setspecific(ended, lib);
        static_cast<ZovAZORora*>(lib)->TimeoutLoop();
        return nullptr;
    };
    fakeclock::SetNowMs(10);
    pthread_t cancelled;
    ASSERT_EQ(pthread_create(&cancelled, nullptr, directCaller, lib), 0);
    ASSERT_TRUE(fakeclock::WaitForWaiter(110, kBound));
    fakeclock::SetNowMs(20);
    std::thread other([this] { lib->TimeoutLoop(); });
    ASSERT_TRUE(fakeclock::WaitForWaiter(120, kBound));
    ASSERT_EQ(pthread_cancel(cancelled), 0);
    while (!cancelledEnded.load(std::memory_order_relaxed)) std::this_thread::yield();
    // Two more passes of the other caller, each linking and unlinking its pass.
    const uint64_t passes = heldpoints::Reached(Checkpoint::kPassBegins);
    for (int64_t at = 30; heldpoints::Reached(Checkpoint::kPassBegins) < passes + 2; at += 10) {
        fakeclock::SetNowMs(at);
        Send(PERFRAME_CMD_REQUEST);
        ASSERT_TRUE(fakeclock::WaitForWaiter(at + 100, kBound));
    }
    lib->NotifyGC1SensorStatus(0);
    other.join();
    ASSERT_EQ(pthread_join(cancelled, nullptr), 0);
    pthread_key_delete(ended);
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
