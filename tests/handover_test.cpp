#include <android/log.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csetjmp>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fork_tests.h"
#include "held_checkpoints.h"
#include "world.h"

// Under ThreadSanitizer a child of a threaded fork would end at once, and the exit tests leave
// threads the library does not own running on purpose.
#ifdef ZOV_UNDER_TSAN
extern "C" const char* __tsan_default_options() { return "die_after_fork=0:report_thread_leaks=0"; }
#endif

namespace zovtest {
namespace {

using std::chrono::milliseconds;
using zov::Checkpoint;
constexpr milliseconds kBound(20000);  // how long a test waits for what must come
// What a registration past its bound writes.
const std::string kGaveUp = "gave up after 1000 ms";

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

TEST_F(HandoverTest, ARegistrationFromInsideACallbackReturnsAtOnce) {
    AsicHal asic;
    AsicHal second;
    Latch inRecovery;
    Latch releaseRecovery;
    asic.onRecovery = [&](void*) {
        inRecovery.Open();
        releaseRecovery.Wait();
    };
    Platform platform;
    platform.table.notifyTX2StartUp = [&] {
        // Inside a platform call, while the recovery report is inside the ASIC HAL's table.
        lib->RegisterASICHalUpdateCallback(&second.table);
    };
    lib->RegisterASICHalUpdateCallback(&asic.table);
    lib->RegisterASICHalPlatformCustomCallback(&platform.table);
    Send(PERFRAME_CMD_RESULT);
    ASSERT_TRUE(inRecovery.Wait());
    lib->NotifyGC1SensorStatus(0);
    EXPECT_TRUE(ReturnsWithinBound([&] { lib->NotifyMTKTX2StartUp(); }));
    EXPECT_EQ(CountLogged(kGaveUp), 0u) << "it did not wait for its bound";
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
// register null, free the table. In every other cycle the owner clears only once the report
// has begun, so that the run holds as many clears during a report as it has such cycles.
// AddressSanitizer and ThreadSanitizer watch every call.
TEST_F(HandoverTest, OwnersFreeingTheirTablesWhileTheWatchdogReportsIsSafe) {
    constexpr int kCycles = 2000;
    std::atomic<int> recoveries{0};
    for (int i = 0; i < kCycles; ++i) {
        auto reported = std::make_shared<Latch>();
        auto asic = std::make_unique<VendorHalFunctions>();
        asic->Update3AParametersCallback = [](void*) {};
        asic->RecoveryCallback = [&recoveries, reported](void*) {
            recoveries.fetch_add(1);
            reported->Open();
            std::this_thread::yield();
        };
        asic->NotifySrteamStatus = [](uint8_t) {};
        lib->RegisterASICHalUpdateCallback(asic.get());
        Send(PERFRAME_CMD_RESULT);  // times out at once
        if (i % 2 == 0) {
            ASSERT_TRUE(reported->Wait()) << "cycle " << i;
        }
        lib->NotifyGC1SensorStatus(0);
        lib->RegisterASICHalUpdateCallback(nullptr);
        EXPECT_FALSE(lib->TableInUse(asic.get()));
    }
    EXPECT_GE(recoveries.load(), kCycles / 2);
    EXPECT_EQ(CountLogged(kGaveUp), 0u);
}

// A call into a platform table, held inside until released.
class HeldCall {
public:
    HeldCall(ZovAZORora* lib, Platform& platform) : mLib(lib) {
        platform.table.notifyWaitLocked = [this] {
            mInside.Open();
            mRelease.Wait();
            mCallableReturned.store(true);
        };
    }
    ~HeldCall() {
        mRelease.Open();
        if (mThread.joinable()) mThread.join();
    }
    void Start() {
        mThread = std::thread([this] {
            mLib->NotifyMTKWaitLocked();
            mReturned.store(true);
        });
        ASSERT_TRUE(mInside.Wait());
    }
    void Release() { mRelease.Open(); }
    void Join() { mThread.join(); }
    bool returned() const { return mReturned.load(); }
    // The callable has returned: the call leaves the table right after.
    bool callableReturned() const { return mCallableReturned.load(); }

private:
    ZovAZORora* mLib;
    Latch mInside;
    Latch mRelease;
    std::atomic<bool> mReturned{false};
    std::atomic<bool> mCallableReturned{false};
    std::thread mThread;
};

// Ends the calling thread from inside a callback the way bionic's pthread_exit does, without
// unwinding a frame: a longjmp past the library's frames back to the start of a StackThread,
// which then returns.
thread_local jmp_buf* tThreadStart = nullptr;
[[noreturn]] void EndThreadWithoutUnwinding() { longjmp(*tThreadStart, 1); }

// A thread started on the one stack this class keeps, one at a time: the C library puts a thread's
// record, whose address is its id, on that stack, so each such thread gets the id of the last.
class StackThread {
public:
    explicit StackThread(std::function<void()> body) : mBody(std::move(body)) {
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        pthread_attr_setstack(&attr, sStack, sizeof(sStack));
        mStarted = pthread_create(&mThread, &attr, Start, this) == 0;
        pthread_attr_destroy(&attr);
        EXPECT_TRUE(mStarted);
    }
    ~StackThread() {
        if (mStarted) join();
    }
    void join() {
        pthread_join(mThread, nullptr);
        mStarted = false;
    }
    pthread_t id() const { return mThread; }

private:
    static void* Start(void* self) {
        jmp_buf start;
        if (setjmp(start) == 0) {
            tThreadStart = &start;
            static_cast<StackThread*>(self)->mBody();
        }
        return nullptr;
    }
    alignas(64) static char sStack[1 << 20];
    std::function<void()> mBody;
    pthread_t mThread{};
    bool mStarted = false;
};
alignas(64) char StackThread::sStack[1 << 20];

// Runs a registration on a thread of its own and says, once it returned, whether the call was
// still inside then. The call is released as soon as the registration waits (or has returned).
template <typename Thread = std::thread>
bool RegistrationReturnsBeforeTheCallLeaves(HeldCall& call, std::function<void()> registration) {
    const uint64_t waits = heldpoints::Reached(Checkpoint::kRegistrationWaits);
    std::atomic<bool> returned{false};
    std::atomic<bool> callWasInside{false};
    Thread owner([&] {
        registration();
        callWasInside.store(!call.callableReturned());
        returned.store(true);
    });
    const auto end = std::chrono::steady_clock::now() + kBound;
    while (!returned.load() && heldpoints::Reached(Checkpoint::kRegistrationWaits) == waits &&
           std::chrono::steady_clock::now() < end) {
        std::this_thread::yield();
    }
    call.Release();
    owner.join();
    call.Join();
    return callWasInside.load();
}

// A thread that ends inside a call without unwinding leaves it as it ends: the table it was in
// is not in use, and a registration that replaces it neither waits nor warns. A call left in its
// slot would keep every later registration of its kind waiting for its bound.
TEST_F(HandoverTest, AThreadThatEndsInsideACallWithoutUnwindingLeavesIt) {
    struct Case {
        const char* what;
        bool platform;
    };
    for (const Case c : {Case{"a platform relay", true}, Case{"a forward", false},
                         Case{"a direct caller's recovery report", false}}) {
        SCOPED_TRACE(c.what);
        host::ClearCapturedLogs();
        const std::string what = c.what;
        Platform platform;
        AsicHal asic;
        platform.table.notifyWaitLocked = [] { EndThreadWithoutUnwinding(); };
        asic.table.Update3AParametersCallback = [](void*) { EndThreadWithoutUnwinding(); };
        asic.onRecovery = [](void*) { EndThreadWithoutUnwinding(); };
        lib->RegisterASICHalPlatformCustomCallback(&platform.table);
        lib->RegisterASICHalUpdateCallback(&asic.table);
        if (what == "a direct caller's recovery report") {
            asic.table.Update3AParametersCallback = [](void*) {};
            Send(PERFRAME_CMD_REQUEST);  // the flag is true, with no watchdog thread
        }
        StackThread([&] {
            if (what == "a platform relay") lib->NotifyMTKWaitLocked();
            if (what == "a forward") Send(PERFRAME_CMD_REQUEST);
            if (what == "a direct caller's recovery report") lib->TimeoutLoop();
            ADD_FAILURE() << "the thread did not end inside the call";
        }).join();
        const void* table = c.platform ? static_cast<const void*>(&platform.table) : &asic.table;
        EXPECT_FALSE(lib->TableInUse(table));
        const uint64_t waits = heldpoints::Reached(Checkpoint::kRegistrationWaits);
        EXPECT_TRUE(ReturnsWithinBound([&] {
            lib->RegisterASICHalPlatformCustomCallback(nullptr);
            lib->RegisterASICHalUpdateCallback(nullptr);
        }));
        EXPECT_EQ(heldpoints::Reached(Checkpoint::kRegistrationWaits), waits);
        EXPECT_EQ(CountLogged(kGaveUp), 0u);
        EXPECT_TRUE(ReturnsWithinBound([&] { lib->NotifyGC1SensorStatus(0); }));
    }
}

// The C library hands an ended thread's id to a later thread. A thread that ended inside a call
// must not make that later thread, outside every callback, look like one inside a call: its
// registration would only publish and return while another call is still inside the table it
// replaced, and the owner would free that table under the call.
TEST_F(HandoverTest, ALaterThreadWithAnEndedThreadsIdIsNotInsideItsCall) {
    Platform first;
    Platform second;
    HeldCall call(lib, first);
    first.table.notifyTX2StartUp = [] { EndThreadWithoutUnwinding(); };
    lib->RegisterASICHalPlatformCustomCallback(&first.table);
    call.Start();  // really inside, on a thread of its own
    StackThread ended([this] { lib->NotifyMTKTX2StartUp(); });
    const pthread_t endedId = ended.id();
    ended.join();
    pthread_t laterId{};
    EXPECT_FALSE(RegistrationReturnsBeforeTheCallLeaves<StackThread>(call, [&] {
        laterId = pthread_self();
        lib->RegisterASICHalPlatformCustomCallback(&second.table);
    })) << "the registration returned while a call was still inside the table it replaced";
    EXPECT_TRUE(pthread_equal(laterId, endedId)) << "the later thread was given another id";
    EXPECT_EQ(CountLogged(kGaveUp), 0u);
    lib->RegisterASICHalPlatformCustomCallback(nullptr);
}

// Whatever pointer a registration stores, the table already stored or null again, it waits for
// the calls into the tables registered before it.
TEST_F(HandoverTest, ARegistrationOfThePointerAlreadyStoredWaitsLikeAnyOther) {
    struct Case {
        const char* what;
        bool clearFromACallbackFirst;
        bool registerNull;
    };
    for (const Case c :
         {Case{"the same table again", false, false}, Case{"null after null", false, true},
          Case{"null after a clear from inside a callback", true, true}}) {
        SCOPED_TRACE(c.what);
        Platform platform;
        HeldCall call(lib, platform);
        platform.table.notifyTX2StartUp = [&] {
            lib->RegisterASICHalPlatformCustomCallback(nullptr);
        };
        lib->RegisterASICHalPlatformCustomCallback(&platform.table);
        call.Start();
        if (c.clearFromACallbackFirst) {
            lib->NotifyMTKTX2StartUp();  // clears from inside a call: only publishes
        } else if (c.registerNull) {
            const uint64_t waits = heldpoints::Reached(Checkpoint::kRegistrationWaits);
            std::thread([&] { lib->RegisterASICHalPlatformCustomCallback(nullptr); }).detach();
            ASSERT_TRUE(heldpoints::WaitReached(Checkpoint::kRegistrationWaits, waits + 1, kBound));
        }
        void* again = c.registerNull ? nullptr : &platform.table;
        EXPECT_FALSE(RegistrationReturnsBeforeTheCallLeaves(
            call, [&] { lib->RegisterASICHalPlatformCustomCallback(again); }));
        lib->RegisterASICHalPlatformCustomCallback(nullptr);
        EXPECT_EQ(CountLogged(kGaveUp), 0u);
    }
}

// A registration waits only for calls that began before it: not for a call into the table it
// published, even one that began while it waited.
TEST_F(HandoverTest, ARegistrationDoesNotWaitForCallsIntoTheTableItPublished) {
    Platform first;
    Platform second;
    HeldCall oldCall(lib, first);
    HeldCall newCall(lib, second);
    lib->RegisterASICHalPlatformCustomCallback(&first.table);
    oldCall.Start();
    const uint64_t waits = heldpoints::Reached(Checkpoint::kRegistrationWaits);
    std::atomic<bool> returned{false};
    std::thread owner([&] {
        lib->RegisterASICHalPlatformCustomCallback(&second.table);
        returned.store(true);
    });
    ASSERT_TRUE(heldpoints::WaitReached(Checkpoint::kRegistrationWaits, waits + 1, kBound));
    newCall.Start();  // into the table the waiting registration published
    oldCall.Release();
    oldCall.Join();
    owner.join();
    EXPECT_FALSE(newCall.returned()) << "the registration returned while the new call is inside";
    EXPECT_EQ(CountLogged(kGaveUp), 0u);
    EXPECT_TRUE(lib->TableInUse(&second.table));
    EXPECT_FALSE(lib->TableInUse(&first.table));
    newCall.Release();
}

// A call that leaves as a registration looks for it, in the orders that could lose the
// registration's wake-up: the call held just before freeing its slot while the registration
// counts itself and begins to wait; the call held just after freeing it, before it looks for a
// waiting registration, or just after it looked, while the registration begins; and the
// registration held just before its wait, holding the table mutex, until the call has seen it
// waiting (or has returned). Each way the registration must be woken, not left waiting for its
// bound.
TEST_F(HandoverTest, ACallLeavingAsARegistrationBeginsToWaitWakesIt) {
    struct Case {
        const char* what;
        Checkpoint held;
    };
    for (const Case c :
         {Case{"the call held before it frees its slot", Checkpoint::kCallFreesSlot},
          Case{"the call held as it leaves", Checkpoint::kCallLeaves},
          Case{"the call held once it read whether a registration waits",
               Checkpoint::kCallSawWaiting},
          Case{"the registration held as it waits", Checkpoint::kRegistrationWaits}}) {
        SCOPED_TRACE(c.what);
        const Checkpoint held = c.held;
        Platform first;
        Platform second;
        HeldCall call(lib, first);
        lib->RegisterASICHalPlatformCustomCallback(&first.table);
        call.Start();
        const uint64_t bounds = heldpoints::Reached(Checkpoint::kRegistrationBound);
        const uint64_t waits = heldpoints::Reached(Checkpoint::kRegistrationWaits);
        const uint64_t wakes = heldpoints::Reached(Checkpoint::kLeaveWakes);
        std::atomic<bool> returned{false};
        std::thread owner;
        const auto startOwner = [&] {
            owner = std::thread([&] {
                lib->RegisterASICHalPlatformCustomCallback(&second.table);
                returned.store(true);
            });
        };
        const auto end = std::chrono::steady_clock::now() + kBound;
        heldpoints::Hold(held);
        if (held != Checkpoint::kRegistrationWaits) {
            const uint64_t leaves = heldpoints::Reached(held);
            call.Release();
            ASSERT_TRUE(heldpoints::WaitReached(held, leaves + 1, kBound));
            startOwner();
            while (!returned.load() && heldpoints::Reached(Checkpoint::kRegistrationWaits) == waits)
                ASSERT_LT(std::chrono::steady_clock::now(), end);
        } else {
            startOwner();
            ASSERT_TRUE(heldpoints::WaitReached(held, waits + 1, kBound));
            call.Release();
            while (heldpoints::Reached(Checkpoint::kLeaveWakes) == wakes && !call.returned())
                ASSERT_LT(std::chrono::steady_clock::now(), end);
        }
        heldpoints::Release(held);
        owner.join();
        call.Join();
        EXPECT_EQ(heldpoints::Reached(Checkpoint::kRegistrationBound), bounds)
            << "the registration waited for its bound";
        lib->RegisterASICHalPlatformCustomCallback(nullptr);
    }
}

// Each kind of callable registers each kind of table from inside its call: neither
// registration waits, so the callable returns at once.
TEST_F(HandoverTest, EveryCallableMayRegisterEitherKindOfTable) {
    EngineerMode(5);
    host::SetProperty("debug.camera.factorytestItem", "x");  // forwards without a session
    lib->mSessionId = 0;
    for (bool asicKind : {true, false}) {
        for (const char* callable : {"Update3AParametersCallback", "NotifySrteamStatus",
                                     "notifyFrameDrop", "notifyTX2StartUp", "notifyWaitLocked"}) {
            SCOPED_TRACE(std::string(callable) + (asicKind ? " registers VendorHalFunctions"
                                                           : " registers MTKCustomFunctions"));
            host::ClearCapturedLogs();
            AsicHal asic;
            AsicHal asic2;
            Platform platform;
            Platform platform2;
            const std::function<void()> reg = [&] {
                if (asicKind) {
                    lib->RegisterASICHalUpdateCallback(&asic2.table);
                } else {
                    lib->RegisterASICHalPlatformCustomCallback(&platform2.table);
                }
            };
            asic.table.Update3AParametersCallback = [&](void*) { reg(); };
            asic.table.NotifySrteamStatus = [&](uint8_t) { reg(); };
            platform.table.notifyFrameDrop = [&](int64_t) { reg(); };
            platform.table.notifyTX2StartUp = [&] { reg(); };
            platform.table.notifyWaitLocked = [&] { reg(); };
            lib->RegisterASICHalUpdateCallback(&asic.table);
            lib->RegisterASICHalPlatformCustomCallback(&platform.table);
            const std::string name = callable;
            EXPECT_TRUE(ReturnsWithinBound([&] {
                if (name == "Update3AParametersCallback") Send(PERFRAME_CMD_RESULT);
                if (name == "NotifySrteamStatus") lib->NotifyGC1SensorStatus(1);
                if (name == "notifyFrameDrop") lib->NotifyMTKFrameDropFunc(1);
                if (name == "notifyTX2StartUp") lib->NotifyMTKTX2StartUp();
                if (name == "notifyWaitLocked") lib->NotifyMTKWaitLocked();
            }));
            EXPECT_EQ(CountLogged(kGaveUp), 0u) << "the registration waited for its own call";
            lib->RegisterASICHalUpdateCallback(nullptr);
            lib->RegisterASICHalPlatformCustomCallback(nullptr);
        }
    }
}

// Threads that enter calls at the same moment each take a slot of their own: when all but one
// have left, the one left is still seen inside.
TEST_F(HandoverTest, CallersEnteringAtOnceNeverShareASlot) {
    constexpr int kThreads = 8;
    constexpr int kRounds = 300;
    Platform platform;
    std::atomic<int> inside{0};
    std::atomic<int> release{-1};  // callers with a lower index may return
    platform.table.notifyFrameDrop = [&](int64_t index) {
        inside.fetch_add(1);
        while (release.load() <= index) std::this_thread::yield();
    };
    lib->RegisterASICHalPlatformCustomCallback(&platform.table);
    for (int round = 0; round < kRounds; ++round) {
        inside.store(0);
        release.store(-1);
        std::atomic<int> ready{0};
        std::vector<std::thread> callers;
        for (int i = 0; i < kThreads; ++i) {
            callers.emplace_back([&, i] {
                ready.fetch_add(1);
                while (ready.load() < kThreads) {
                }
                lib->NotifyMTKFrameDropFunc(i);
            });
        }
        while (inside.load() < kThreads) std::this_thread::yield();
        release.store(kThreads - 1);
        for (int i = 0; i < kThreads - 1; ++i) callers[i].join();
        const bool seen = lib->TableInUse(&platform.table);
        release.store(kThreads);
        callers.back().join();
        ASSERT_TRUE(seen) << "round " << round << ": the last caller's slot was freed by another";
    }
    EXPECT_FALSE(lib->TableInUse(&platform.table));
}

TEST_F(HandoverTest, TableInUseTellsWhetherACallIsInsideThatTable) {
    Platform platform;
    Platform other;
    AsicHal asic;
    HeldCall call(lib, platform);
    EXPECT_FALSE(lib->TableInUse(&platform.table)) << "never registered";
    EXPECT_FALSE(lib->TableInUse(nullptr));
    lib->RegisterASICHalPlatformCustomCallback(&platform.table);
    lib->RegisterASICHalUpdateCallback(&asic.table);
    EXPECT_FALSE(lib->TableInUse(&platform.table)) << "registered, no call inside";
    call.Start();
    EXPECT_TRUE(lib->TableInUse(&platform.table));
    EXPECT_FALSE(lib->TableInUse(&other.table));
    EXPECT_FALSE(lib->TableInUse(&asic.table));
    {
        // A call that has taken its slot but not yet read the pointer may be about to call into
        // its kind's table, never into one never registered.
        heldpoints::Hold(Checkpoint::kCallTakesSlot);
        const uint64_t taken = heldpoints::Reached(Checkpoint::kCallTakesSlot);
        std::thread caller([&] { lib->NotifyMTKTX2StartUp(); });
        ASSERT_TRUE(heldpoints::WaitReached(Checkpoint::kCallTakesSlot, taken + 1, kBound));
        EXPECT_TRUE(lib->TableInUse(&platform.table)) << "a call about to read the pointer";
        EXPECT_FALSE(lib->TableInUse(&other.table)) << "never registered";
        heldpoints::Release(Checkpoint::kCallTakesSlot);
        caller.join();
    }
    lib->RegisterASICHalPlatformCustomCallback(&other.table);  // from outside: waits, then warns
    EXPECT_TRUE(lib->TableInUse(&platform.table)) << "replaced, the call still inside";
    call.Release();
    call.Join();
    EXPECT_FALSE(lib->TableInUse(&platform.table));
    // A recovery report is inside the ASIC HAL's table.
    Latch inRecovery;
    Latch releaseRecovery;
    asic.onRecovery = [&](void*) {
        inRecovery.Open();
        releaseRecovery.Wait();
    };
    Send(PERFRAME_CMD_RESULT);
    ASSERT_TRUE(inRecovery.Wait());
    EXPECT_TRUE(lib->TableInUse(&asic.table));
    EXPECT_FALSE(lib->TableInUse(&other.table));
    releaseRecovery.Open();
    lib->NotifyGC1SensorStatus(0);
    lib->RegisterASICHalUpdateCallback(nullptr);
    EXPECT_FALSE(lib->TableInUse(&asic.table));
}

// A registration that returned within its bound leaves no call that can reach the table it
// replaced: TableInUse is false for it while a later call has taken its slot but not read the
// pointer, and while one leaves, as it is for an address never registered; the table in force
// counts for both.
TEST_F(HandoverTest, ACallThatCannotReachATableIsNotInIt) {
    Platform replaced;
    Platform current;
    Platform never;
    lib->RegisterASICHalPlatformCustomCallback(&replaced.table);
    lib->RegisterASICHalPlatformCustomCallback(&current.table);
    for (const Checkpoint point : {Checkpoint::kCallTakesSlot, Checkpoint::kCallFreesSlot}) {
        SCOPED_TRACE(point == Checkpoint::kCallTakesSlot ? "slot taken" : "leaving");
        heldpoints::Hold(point);
        const uint64_t reached = heldpoints::Reached(point);
        std::thread caller([&] { lib->NotifyMTKTX2StartUp(); });
        ASSERT_TRUE(heldpoints::WaitReached(point, reached + 1, kBound));
        EXPECT_FALSE(lib->TableInUse(&replaced.table));
        EXPECT_FALSE(lib->TableInUse(&never.table));
        EXPECT_TRUE(lib->TableInUse(&current.table));
        heldpoints::Release(point);
        caller.join();
    }
    EXPECT_FALSE(lib->TableInUse(&current.table));
}

// The tables a registration replaced are remembered with the generation that replaced them,
// the last several of each kind: asked about the first of two replaced tables while a later call
// has taken its slot but not yet noted its table, TableInUse must know that call cannot reach it
// (it began after that table was replaced), even as it counts it for the newer ones.
TEST_F(HandoverTest, ACallAfterTwoReplacementsIsNotInTheFirstTableReplaced) {
    Platform first;
    Platform second;
    Platform third;
    lib->RegisterASICHalPlatformCustomCallback(&first.table);
    lib->RegisterASICHalPlatformCustomCallback(&second.table);  // replaces the first
    heldpoints::Hold(Checkpoint::kCallBeforeSlot);
    heldpoints::Hold(Checkpoint::kCallTakesSlot);
    const uint64_t before = heldpoints::Reached(Checkpoint::kCallBeforeSlot);
    const uint64_t taken = heldpoints::Reached(Checkpoint::kCallTakesSlot);
    std::thread caller([&] { lib->NotifyMTKTX2StartUp(); });
    ASSERT_TRUE(heldpoints::WaitReached(Checkpoint::kCallBeforeSlot, before + 1, kBound));
    lib->RegisterASICHalPlatformCustomCallback(&third.table);  // replaces the second
    heldpoints::Release(Checkpoint::kCallBeforeSlot);
    ASSERT_TRUE(heldpoints::WaitReached(Checkpoint::kCallTakesSlot, taken + 1, kBound));
    EXPECT_FALSE(lib->TableInUse(&first.table));
    EXPECT_TRUE(lib->TableInUse(&third.table));
    heldpoints::Release(Checkpoint::kCallTakesSlot);
    caller.join();
    EXPECT_EQ(third.tx2StartUps, 1);
    EXPECT_FALSE(lib->TableInUse(&first.table));
    EXPECT_EQ(CountLogged(kGaveUp), 0u);
}

// The owner's check, as an owner writes it: four threads call in without pause while the owner
// hands the table back and forth; right after each registration that returned within its bound,
// neither the table it replaced nor an address never registered is in use.
TEST_F(HandoverTest, AfterARegistrationInTimeTheReplacedTableIsNotInUse) {
    MTKCustomFunctions tables[2];
    for (MTKCustomFunctions& table : tables) table.notifyTX2StartUp = [] {};
    const MTKCustomFunctions never{};
    lib->RegisterASICHalPlatformCustomCallback(&tables[0]);
    std::atomic<bool> stop{false};
    std::vector<std::thread> callers;
    for (int i = 0; i < 4; ++i) {
        callers.emplace_back([&] {
            while (!stop.load()) lib->NotifyMTKTX2StartUp();
        });
    }
    int inUse = 0;
    int neverInUse = 0;
    constexpr int kRegistrations = 20000;
    for (int i = 1; i <= kRegistrations; ++i) {
        lib->RegisterASICHalPlatformCustomCallback(&tables[i % 2]);
        inUse += lib->TableInUse(&tables[(i + 1) % 2]);
        neverInUse += lib->TableInUse(&never);
    }
    stop.store(true);
    for (std::thread& caller : callers) caller.join();
    ASSERT_EQ(CountLogged("gave up after"), 0u) << "every registration returned within its bound";
    EXPECT_EQ(inUse, 0) << "of " << kRegistrations << " registrations";
    EXPECT_EQ(neverInUse, 0) << "of " << kRegistrations << " registrations";
}

// More callers inside a table than it has slots: the first to find them all taken is in the
// overflow list, and TableInUse still sees it once every caller in a slot has left.
TEST_F(HandoverTest, TableInUseSeesACallBeyondTheSlots) {
    constexpr int kMostCallers = 64;
    // Released and joined however the test ends.
    struct Caller {
        ~Caller() {
            release.Open();
            if (thread.joinable()) thread.join();
        }
        Latch entered;
        Latch release;
        std::thread thread;
    };
    Platform platform;
    std::vector<std::unique_ptr<Caller>> callers;
    for (int i = 0; i < kMostCallers; ++i) callers.push_back(std::make_unique<Caller>());
    platform.table.notifyFrameDrop = [&](int64_t i) {
        callers[i]->entered.Open();
        callers[i]->release.Wait();
    };
    lib->RegisterASICHalPlatformCustomCallback(&platform.table);
    // One caller at a time, until one enters without taking a slot.
    int beyond = -1;
    for (int i = 0; i < kMostCallers && beyond < 0; ++i) {
        const uint64_t taken = heldpoints::Reached(Checkpoint::kCallTakesSlot);
        callers[i]->thread = std::thread([this, i] { lib->NotifyMTKFrameDropFunc(i); });
        ASSERT_TRUE(callers[i]->entered.Wait());
        if (heldpoints::Reached(Checkpoint::kCallTakesSlot) == taken) beyond = i;
    }
    ASSERT_GT(beyond, 0) << "no caller went beyond the slots";
    for (int i = 0; i < beyond; ++i) {
        callers[i]->release.Open();
        callers[i]->thread.join();
    }
    EXPECT_TRUE(lib->TableInUse(&platform.table)) << "only the call beyond the slots is inside";
    callers[beyond]->release.Open();
    callers[beyond]->thread.join();
    EXPECT_FALSE(lib->TableInUse(&platform.table));
}

// A call that has read the generation but not yet taken its slot is not one a registration
// waits for: the registration returns at once and the owner frees the table it replaced. The
// call must then use the table registered meanwhile.
TEST_F(HandoverTest, ACallThatTakesItsSlotAfterARegistrationUsesTheNewTable) {
    Platform first;
    Platform second;
    lib->RegisterASICHalPlatformCustomCallback(&first.table);
    heldpoints::Hold(Checkpoint::kCallBeforeSlot);
    const uint64_t before = heldpoints::Reached(Checkpoint::kCallBeforeSlot);
    std::thread caller([&] { lib->NotifyMTKTX2StartUp(); });
    ASSERT_TRUE(heldpoints::WaitReached(Checkpoint::kCallBeforeSlot, before + 1, kBound));
    lib->RegisterASICHalPlatformCustomCallback(&second.table);
    EXPECT_FALSE(lib->TableInUse(&first.table));
    // The owner frees it: what is left of it fails the test if called.
    first.table.notifyTX2StartUp = [] { ADD_FAILURE() << "a call into the table freed"; };
    heldpoints::Release(Checkpoint::kCallBeforeSlot);
    caller.join();
    EXPECT_EQ(second.tx2StartUps, 1);
    EXPECT_EQ(CountLogged(kGaveUp), 0u);
}

// The warning of a registration past its bound is written with the library's locks released,
// so a log that calls in while it is written returns: it asks TableInUse, or registers the
// other kind of table from another thread.
TEST_F(HandoverTest, ALogThatCallsInAsARegistrationWarnsReturns) {
    struct Case {
        const char* what;
        bool registers;
    };
    for (const Case c :
         {Case{"TableInUse", false}, Case{"a registration on another thread", true}}) {
        SCOPED_TRACE(c.what);
        host::ClearCapturedLogs();
        Platform first;
        Platform second;
        AsicHal asic;
        HeldCall call(lib, first);
        lib->RegisterASICHalUpdateCallback(&asic.table);
        lib->RegisterASICHalPlatformCustomCallback(&first.table);
        call.Start();
        std::atomic<int> calledIn{0};
        const bool registers = c.registers;
        host::SetLogSink([&, registers](const host::LogLine& line) {
            if (line.text.find(kGaveUp) == std::string::npos) return;
            if (registers) {
                std::thread([&] { lib->RegisterASICHalUpdateCallback(nullptr); }).join();
            } else {
                EXPECT_FALSE(lib->TableInUse(&asic.table));
            }
            calledIn.fetch_add(1);
        });
        EXPECT_TRUE(
            ReturnsWithinBound([&] { lib->RegisterASICHalPlatformCustomCallback(&second.table); }));
        host::SetLogSink(nullptr);
        EXPECT_EQ(calledIn.load(), 1);
        EXPECT_EQ(CountLogged(kGaveUp), 1u);
        call.Release();
        call.Join();
        lib->RegisterASICHalUpdateCallback(nullptr);
        lib->RegisterASICHalPlatformCustomCallback(nullptr);
    }
}

// The owner's pattern that waits for itself: a callback hands work to the owner's worker and
// waits for it; the worker registers a fresh table. The registration gives up after its bound,
// with one warning that names the kind, the worker's thread and the callback's, and returns.
TEST_F(HandoverTest, ACallbackWaitingForAWorkerThatRegistersReturnsAfterTheBound) {
    struct Case {
        const char* callback;
        const char* kind;
    };
    for (const Case c : {Case{"RecoveryCallback", "VendorHalFunctions"},
                         Case{"Update3AParametersCallback", "VendorHalFunctions"},
                         Case{"notifyFrameDrop", "MTKCustomFunctions"}}) {
        SCOPED_TRACE(c.callback);
        host::ClearCapturedLogs();
        const std::string name = c.callback;
        AsicHal asic;
        AsicHal fresh;
        Platform platform;
        Platform freshPlatform;
        std::atomic<int32_t> callbackTid{0};
        std::atomic<int32_t> workerTid{0};
        Latch done;
        // The worker registers on its own thread and says when it returned.
        const std::function<void()> handToWorker = [&] {
            callbackTid.store(static_cast<int32_t>(gettid()));
            std::thread worker([&] {
                workerTid.store(static_cast<int32_t>(gettid()));
                if (name == "notifyFrameDrop") {
                    lib->RegisterASICHalPlatformCustomCallback(&freshPlatform.table);
                } else {
                    lib->RegisterASICHalUpdateCallback(&fresh.table);
                }
                done.Open();
            });
            done.Wait();
            worker.join();
        };
        if (name == "RecoveryCallback") asic.onRecovery = [&](void*) { handToWorker(); };
        if (name == "Update3AParametersCallback") {
            asic.table.Update3AParametersCallback = [&](void*) { handToWorker(); };
        }
        platform.table.notifyFrameDrop = [&](int64_t) { handToWorker(); };
        lib->RegisterASICHalUpdateCallback(&asic.table);
        lib->RegisterASICHalPlatformCustomCallback(&platform.table);
        if (name == "RecoveryCallback") {
            Send(PERFRAME_CMD_RESULT);  // the watchdog reports at once
            ASSERT_TRUE(done.Wait());
        } else if (name == "Update3AParametersCallback") {
            host::SetProperty("vendor.debug.gc1recovery.enable", "0");
            EXPECT_TRUE(ReturnsWithinBound([&] { Send(PERFRAME_CMD_RESULT); }));
            host::ClearProperty("vendor.debug.gc1recovery.enable");
        } else {
            EXPECT_TRUE(ReturnsWithinBound([&] { lib->NotifyMTKFrameDropFunc(1); }));
        }
        lib->NotifyGC1SensorStatus(0);
        const std::string op = name == "notifyFrameDrop" ? "RegisterASICHalPlatformCustomCallback"
                                                         : "RegisterASICHalUpdateCallback";
        const std::string expected =
            "[" + op + "] [" + op + "] " + c.kind + " registration on thread " +
            std::to_string(workerTid.load()) +
            " gave up after 1000 ms: calls into the table it replaced still run on threads " +
            std::to_string(callbackTid.load()) + "; free that table only once TableInUse is false";
        EXPECT_EQ(CountLogged(expected), 1u) << ::testing::PrintToString(Logs());
        for (const host::LogLine& line : host::CapturedLogs()) {
            if (line.text.find(kGaveUp) != std::string::npos) {
                EXPECT_EQ(line.priority, ANDROID_LOG_WARN);
            }
        }
        lib->RegisterASICHalUpdateCallback(nullptr);
        lib->RegisterASICHalPlatformCustomCallback(nullptr);
        EXPECT_FALSE(lib->TableInUse(&asic.table));
        EXPECT_FALSE(lib->TableInUse(&platform.table));
    }
}

// Runs what a test sets after the library's exit hook: a static object of the test program is
// destroyed after the hook the library's first use arranged.
struct AfterTheExitHook {
    ~AfterTheExitHook() {
        if (run) run();
    }
    std::function<void()> run;
};
AfterTheExitHook gAfterTheExitHook;

// A registration once exit has begun, made outside every call, waits as any other: the owner
// cannot tell that the process exits. Here it comes after the library's exit hook, while a
// relay's call is still inside the table; the call leaves as soon as the registration waits.
TEST_F(HandoverTest, ARegistrationDuringExitWaitsForTheCallsInside) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            alarm(20);
            static Platform platform;
            HeldCall* call = new HeldCall(lib, platform);  // left alive through the exit
            lib->RegisterASICHalPlatformCustomCallback(&platform.table);
            call->Start();
            gAfterTheExitHook.run = [call] {
                std::thread([call] {
                    heldpoints::WaitReached(Checkpoint::kRegistrationWaits, 1, kBound);
                    call->Release();
                }).detach();
                ZovAZORora::getInstance()->RegisterASICHalPlatformCustomCallback(nullptr);
                _exit(call->callableReturned() ? 0 : 3);
            };
            exit(1);
        },
        ::testing::ExitedWithCode(0), "");
}

// Forks while another thread is inside a table call, from outside every call and from inside
// one: the child keeps only its own thread's call, and registers without waiting for the
// parent's threads. A registration there returns without its warning.
TEST_F(HandoverTest, AChildOfForkKeepsOnlyItsOwnThreadsCalls) {
    SKIP_FORK_UNDER_TSAN();
    struct Case {
        const char* what;
        bool fromACallback;
    };
    for (const Case c :
         {Case{"fork outside every call", false}, Case{"fork inside a call", true}}) {
        SCOPED_TRACE(c.what);
        host::ClearCapturedLogs();
        Platform platform;
        Platform other;
        AsicHal asic;
        HeldCall call(lib, platform);
        lib->RegisterASICHalPlatformCustomCallback(&platform.table);
        lib->RegisterASICHalUpdateCallback(&asic.table);
        host::SetProperty("vendor.debug.gc1recovery.milliseconds", "60000");
        Send(PERFRAME_CMD_RESULT);  // a watchdog waits
        call.Start();
        std::thread owner;
        const auto ownerRegisters = [&] { lib->RegisterASICHalUpdateCallback(nullptr); };
        const std::function<int()> child = [&]() -> int {
            alarm(10);
            ZovAZORora* in = ZovAZORora::getInstance();
            if (c.fromACallback && !in->TableInUse(&asic.table)) return 10;
            if (in->TableInUse(&platform.table)) return 11;  // the parent's thread's call
            in->RegisterASICHalPlatformCustomCallback(&other.table);
            if (c.fromACallback && !in->TableInUse(&asic.table)) return 12;
            Send(PERFRAME_CMD_REQUEST);  // refreshes: wakes the watchdog's condition variable
            Send(PERFRAME_CMD_RESULT);   // arms: the child's own watchdog
            in->NotifyGC1SensorStatus(0);
            return 0;
        };
        pid_t pid = -1;
        std::atomic<int> childCode{-1};
        if (c.fromACallback) {
            asic.table.NotifySrteamStatus = [&](uint8_t status) {
                if (status != 7) return;
                // A registration of the parent waits for this call as the fork comes.
                const uint64_t waits = heldpoints::Reached(Checkpoint::kRegistrationWaits);
                owner = std::thread(ownerRegisters);
                if (!heldpoints::WaitReached(Checkpoint::kRegistrationWaits, waits + 1, kBound)) {
                    return;
                }
                pid = fork();
                if (pid == 0) {
                    const int code = childCode.load() < 0 ? child() : 13;
                    _exit(code);
                }
            };
            lib->NotifyGC1SensorStatus(7);
        } else {
            owner = std::thread(ownerRegisters);
            pid = fork();
            if (pid == 0) _exit(child());
        }
        ASSERT_GT(pid, 0) << "forked";
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status)) << "the child hung";
        EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0);
        call.Release();
        owner.join();
        // The watchdog stopped, and ended: else the next case's arming wakes it, it logs, and a
        // child of a fork made while another thread is inside the platform's logger finds that
        // logger's lock taken. The owner's registration left no table to hear the stream-off.
        const uint64_t returned = heldpoints::Reached(Checkpoint::kWatchdogReturns);
        lib->RegisterASICHalUpdateCallback(&asic.table);
        lib->NotifyGC1SensorStatus(0);
        ASSERT_TRUE(heldpoints::WaitReached(Checkpoint::kWatchdogReturns, returned + 1, kBound));
        lib->RegisterASICHalPlatformCustomCallback(nullptr);
    }
}

// The watchdog forks from its recovery callback: the child runs on as that watchdog.
TEST_F(HandoverTest, AWatchdogThatForksRunsOnInTheChild) {
    SKIP_FORK_UNDER_TSAN();
    AsicHal asic;
    std::atomic<pid_t> pid{-1};
    Latch forked;
    asic.onRecovery = [&](void*) {
        const pid_t child = fork();
        if (child == 0) {
            alarm(10);
            ZovAZORora* in = ZovAZORora::getInstance();
            in->RegisterASICHalUpdateCallback(nullptr);  // inside its call: publishes
            if (!in->TableInUse(&asic.table)) _exit(10);
            std::thread([in] {
                in->RegisterASICHalUpdateCallback(nullptr);  // waits for the report to end
                _exit(0);
            }).detach();
            return;
        }
        pid.store(child);
        forked.Open();
    };
    lib->RegisterASICHalUpdateCallback(&asic.table);
    Send(PERFRAME_CMD_RESULT);
    ASSERT_TRUE(forked.Wait());
    int status = 0;
    ASSERT_EQ(waitpid(pid.load(), &status, 0), pid.load());
    EXPECT_TRUE(WIFEXITED(status)) << "the child hung";
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0);
    lib->NotifyGC1SensorStatus(0);
}

// A watchdog thread that ended is joined before the next one starts, so that neither an
// arming nor the exit or unload leaves it running the library's code. The ended thread is held
// at its last point in the library.
class EndedWatchdogTest : public HandoverTest {
protected:
    void EndAWatchdog() {
        lib->RegisterASICHalUpdateCallback(&asic.table);
        heldpoints::Hold(Checkpoint::kWatchdogReturns);
        const uint64_t returns = heldpoints::Reached(Checkpoint::kWatchdogReturns);
        Send(PERFRAME_CMD_RESULT);  // times out at once, reports and ends
        ASSERT_TRUE(asic.waitForRecoveries(1, kBound));
        ASSERT_TRUE(heldpoints::WaitReached(Checkpoint::kWatchdogReturns, returns + 1, kBound));
    }
    AsicHal asic;
};

TEST_F(EndedWatchdogTest, AnArmingWaitsForTheEndedThread) {
    EndAWatchdog();
    host::SetProperty("vendor.debug.gc1recovery.milliseconds", "60000");
    std::atomic<bool> armed{false};
    std::thread session([&] {
        Send(PERFRAME_CMD_RESULT);
        armed.store(true);
    });
    const auto end = std::chrono::steady_clock::now() + milliseconds(300);
    while (!armed.load() && std::chrono::steady_clock::now() < end) std::this_thread::yield();
    EXPECT_FALSE(armed.load()) << "the arming returned with the ended thread still running";
    heldpoints::Release(Checkpoint::kWatchdogReturns);
    session.join();
    lib->NotifyGC1SensorStatus(0);
}

TEST_F(EndedWatchdogTest, ExitWaitsForTheEndedThread) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            alarm(20);
            EndAWatchdog();
            std::thread([] {
                std::this_thread::sleep_for(milliseconds(300));
                heldpoints::Release(Checkpoint::kWatchdogReturns);
            }).detach();
            gAfterTheExitHook.run = [] {
                _exit(heldpoints::HeldNow(Checkpoint::kWatchdogReturns) == 0 ? 0 : 3);
            };
            exit(1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace zovtest
