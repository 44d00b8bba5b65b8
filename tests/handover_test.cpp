#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "world.h"

namespace zovtest {
namespace {

using std::chrono::milliseconds;
constexpr milliseconds kBound(20000);  // how long a test waits for what must come

// A gate one thread waits at until another opens it.
class Latch {
public:
    void Open() {
        std::lock_guard<std::mutex> lock(mMutex);
        mOpen = true;
        mCond.notify_all();
    }
    bool Wait(milliseconds timeout = kBound) {
        std::unique_lock<std::mutex> lock(mMutex);
        return mCond.wait_for(lock, timeout, [this] { return mOpen; });
    }

private:
    std::mutex mMutex;
    std::condition_variable mCond;
    bool mOpen = false;  // guarded by mMutex
};

// What happened, in the order it happened, across threads.
class Events {
public:
    void Add(const std::string& event) {
        std::lock_guard<std::mutex> lock(mMutex);
        mEvents.push_back(event);
    }
    std::vector<std::string> get() const {
        std::lock_guard<std::mutex> lock(mMutex);
        return mEvents;
    }

private:
    mutable std::mutex mMutex;
    std::vector<std::string> mEvents;  // guarded by mMutex
};

// Runs fn on a thread of its own and tells whether it returned within the bound. A call that
// never returns is a deadlock: the process cannot go on, so it ends here with the test's name.
bool ReturnsWithinBound(std::function<void()> fn) {
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> returned = done->get_future();
    std::thread([fn, done] {
        fn();
        done->set_value();
    }).detach();
    if (returned.wait_for(kBound) == std::future_status::ready) return true;
    ADD_FAILURE() << "deadlocked";
    fflush(nullptr);
    _exit(1);
}

class HandoverTest : public LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        Gc1Session();
        host::SetProperty("vendor.debug.gc1recovery.milliseconds", "0");
    }
    void Send(PerFrame_CMD cmd, uint64_t reqId = 10) {
        PerFrameParam record = MarkedRecord(reqId);
        lib->Update3AParametersToASICHAL(&record, cmd);
    }
};

// An owner frees its table as soon as a registration that replaced it returns: that
// registration must wait for the recovery report under way.
TEST_F(HandoverTest, ARegistrationReturnsOnlyAfterTheReplacedTableIsLeft) {
    Events events;
    Latch inRecovery;
    Latch releaseRecovery;
    auto first = std::make_unique<AsicHal>();
    first->onRecovery = [&](void*) {
        events.Add("recovery entered");
        inRecovery.Open();
        releaseRecovery.Wait();
        events.Add("recovery returns");
    };
    lib->RegisterASICHalUpdateCallback(&first->table);
    Send(PERFRAME_CMD_RESULT);  // times out at once
    ASSERT_TRUE(inRecovery.Wait());
    lib->NotifyGC1SensorStatus(0);

    AsicHal second;
    std::thread owner([&] {
        lib->RegisterASICHalUpdateCallback(&second.table);
        events.Add("registration returned");
        first.reset();
    });
    std::this_thread::sleep_for(milliseconds(100));  // time for a wrong registration to return
    events.Add("release");
    releaseRecovery.Open();
    owner.join();
    lib->RegisterASICHalUpdateCallback(nullptr);
    EXPECT_EQ(events.get(),
              (std::vector<std::string>{"recovery entered", "release", "recovery returns",
                                        "registration returned"}));
}

// More calls at once than the library keeps slots for: the registration waits for every one.
TEST_F(HandoverTest, ARegistrationWaitsForEveryCallUnderWay) {
    constexpr int kCallers = 20;
    Latch release;
    std::atomic<int> inside{0};
    std::atomic<int> returned{0};
    auto first = std::make_unique<Platform>();
    first->table.notifyFrameDrop = [&](int64_t) {
        inside.fetch_add(1);
        release.Wait();
        returned.fetch_add(1);
    };
    lib->RegisterASICHalPlatformCustomCallback(&first->table);
    std::vector<std::thread> callers;
    for (int i = 0; i < kCallers; ++i)
        callers.emplace_back([this, i] { lib->NotifyMTKFrameDropFunc(i); });
    while (inside.load() < kCallers) std::this_thread::yield();

    Platform second;
    std::atomic<int> returnedWhenRegistered{-1};
    std::thread owner([&] {
        lib->RegisterASICHalPlatformCustomCallback(&second.table);
        returnedWhenRegistered = returned.load();
        first.reset();
    });
    std::this_thread::sleep_for(milliseconds(100));  // time for a wrong registration to return
    EXPECT_EQ(returnedWhenRegistered.load(), -1);
    release.Open();
    owner.join();
    for (std::thread& caller : callers) caller.join();
    EXPECT_EQ(returnedWhenRegistered.load(), kCallers);
    lib->NotifyMTKFrameDropFunc(7);
    EXPECT_EQ(second.frameDrops, std::vector<int64_t>{7});
    lib->RegisterASICHalPlatformCustomCallback(nullptr);
}

TEST_F(HandoverTest, RegisteringTheSameTableOrFromInsideACallbackReturnsAtOnce) {
    AsicHal asic;
    Latch inRecovery;
    Latch releaseRecovery;
    asic.onRecovery = [&](void*) {
        inRecovery.Open();
        releaseRecovery.Wait();
    };
    lib->RegisterASICHalUpdateCallback(&asic.table);
    Send(PERFRAME_CMD_RESULT);
    ASSERT_TRUE(inRecovery.Wait());
    lib->NotifyGC1SensorStatus(0);
    // The recovery callback is inside the table, but it is the table registered now.
    EXPECT_TRUE(ReturnsWithinBound([&] { lib->RegisterASICHalUpdateCallback(&asic.table); }));
    releaseRecovery.Open();
    lib->RegisterASICHalUpdateCallback(nullptr);  // waits for the recovery report to end
}

// The watchdog's recovery callback registers a table while the session thread is inside a
// forward: each would wait for the other if a registration from a callback waited.
TEST_F(HandoverTest, ARecoveryCallbackRegistersWhileTheSessionIsInsideAForward) {
    host::SetProperty("vendor.debug.gc1recovery.milliseconds", "200");
    AsicHal first;
    AsicHal second;
    Latch registered;
    std::atomic<int> forwards{0};
    first.table.Update3AParametersCallback = [&](void*) {
        if (forwards.fetch_add(1) == 1) registered.Wait();  // the request: held until then
    };
    first.onRecovery = [&](void*) {
        lib->RegisterASICHalUpdateCallback(&second.table);
        registered.Open();
    };
    lib->RegisterASICHalUpdateCallback(&first.table);
    Send(PERFRAME_CMD_RESULT);  // arms
    EXPECT_TRUE(ReturnsWithinBound([&] { Send(PERFRAME_CMD_REQUEST); }));
    EXPECT_EQ(first.recoveryCount(), 1u) << "the watchdog timed out during the forward";
    lib->NotifyGC1SensorStatus(0);
    EXPECT_EQ(second.statuses(), std::vector<uint8_t>{0});
    lib->RegisterASICHalUpdateCallback(nullptr);
}

// Each kind of table's callback registers the other kind, on two threads at once.
TEST_F(HandoverTest, CallbacksRegisteringEachOthersTablesReturn) {
    AsicHal asic;
    AsicHal asic2;
    Platform platform;
    Platform platform2;
    Latch asicInside;
    Latch platformInside;
    asic.table.Update3AParametersCallback = [&](void*) {
        asicInside.Open();
        platformInside.Wait();
        lib->RegisterASICHalPlatformCustomCallback(&platform2.table);
    };
    platform.table.notifyFrameDrop = [&](int64_t) {
        platformInside.Open();
        asicInside.Wait();
        lib->RegisterASICHalUpdateCallback(&asic2.table);
    };
    lib->RegisterASICHalUpdateCallback(&asic.table);
    lib->RegisterASICHalPlatformCustomCallback(&platform.table);
    lib->mSessionId = 0;  // forwarding without arming
    EngineerMode(5);
    host::SetProperty("debug.camera.factorytestItem", "x");
    EXPECT_TRUE(ReturnsWithinBound([&] {
        std::thread session([&] { Send(PERFRAME_CMD_RESULT); });
        std::thread platformThread([&] { lib->NotifyMTKFrameDropFunc(3); });
        session.join();
        platformThread.join();
    }));
    EXPECT_EQ(asic2.records().size(), 0u);
    Send(PERFRAME_CMD_RESULT);
    EXPECT_EQ(asic2.records().size(), 1u) << "the table registered from the callback is used";
    lib->RegisterASICHalUpdateCallback(nullptr);
    lib->RegisterASICHalPlatformCustomCallback(nullptr);
}

// A callback that ends the process, while a watchdog waits: the exit stops and joins the
// watchdog from inside a table call, and every registration made during it only publishes.
TEST_F(HandoverTest, ExitFromACallbackReturns) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* callable;
        int code;
    };
    for (const Case c : {Case{"Update3AParametersCallback", 3}, Case{"NotifySrteamStatus", 4},
                         Case{"notifyFrameDrop", 5}}) {
        EXPECT_EXIT(
            {
                alarm(20);
                host::SetProperty("vendor.debug.gc1recovery.milliseconds", "60000");
                static AsicHal asic;  // static: still registered while the exit runs
                static Platform platform;
                static int code;
                code = c.code;
                const std::string callable = c.callable;
                lib->RegisterASICHalUpdateCallback(&asic.table);
                lib->RegisterASICHalPlatformCustomCallback(&platform.table);
                Send(PERFRAME_CMD_RESULT);  // a watchdog waits
                atexit([] { ZovAZORora::getInstance()->RegisterASICHalUpdateCallback(nullptr); });
                if (callable == "Update3AParametersCallback") {
                    asic.table.Update3AParametersCallback = [](void*) { exit(code); };
                    Send(PERFRAME_CMD_REQUEST);
                } else if (callable == "NotifySrteamStatus") {
                    asic.table.NotifySrteamStatus = [](uint8_t) { exit(code); };
                    lib->NotifyGC1SensorStatus(0);
                } else {
                    platform.table.notifyFrameDrop = [](int64_t) { exit(code); };
                    lib->NotifyMTKFrameDropFunc(1);
                }
                _exit(1);
            },
            ::testing::ExitedWithCode(c.code), "")
            << c.callable;
    }
}

// The owner's whole cycle, many times, with recovery reports under way: stop the stream,
// register null, free the table. AddressSanitizer and ThreadSanitizer watch every call.
TEST_F(HandoverTest, OwnersFreeingTheirTablesWhileTheWatchdogReportsIsSafe) {
    std::atomic<int> recoveries{0};
    for (int i = 0; i < 2000; ++i) {
        auto asic = std::make_unique<VendorHalFunctions>();
        asic->Update3AParametersCallback = [](void*) {};
        asic->RecoveryCallback = [&recoveries](void*) { recoveries.fetch_add(1); };
        asic->NotifySrteamStatus = [](uint8_t) {};
        lib->RegisterASICHalUpdateCallback(asic.get());
        Send(PERFRAME_CMD_RESULT);
        if (i % 2 == 0) std::this_thread::yield();
        lib->NotifyGC1SensorStatus(0);
        lib->RegisterASICHalUpdateCallback(nullptr);
    }
    EXPECT_GT(recoveries.load(), 0);
}

}  // namespace
}  // namespace zovtest
