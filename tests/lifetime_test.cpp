#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "host_properties.h"
#include "host_provider.h"
#include "threads.h"

// This test does not link the library; it loads it, through a probe, with dlopen.
namespace zovtest {
namespace {

std::atomic<int> gRecoveries{0};
void CountRecovery() { gRecoveries.fetch_add(1); }

using ArmFunction = void (*)(void (*)());

bool LibraryLoaded() {
    void* handle = dlopen(ZOV_LIBRARY_PATH, RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr) return false;
    dlclose(handle);
    return true;
}

TEST(LoadTest, LoadingDoesNoWork) {
    ASSERT_FALSE(LibraryLoaded());
    const size_t threads = BaselineThreadCount();
    const uint64_t reads = host::PropertyReads();
    const uint64_t lookups = host::ServiceLookups();
    void* handle = dlopen(ZOV_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    EXPECT_EQ(ThreadCountSettledTo(threads), threads);
    EXPECT_EQ(host::PropertyReads(), reads);
    EXPECT_EQ(host::ServiceLookups(), lookups);
    dlclose(handle);
    EXPECT_FALSE(LibraryLoaded());
}

TEST(LoadTest, OnlyThePublicApiIsExported) {
    void* handle = dlopen(ZOV_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    for (const char* symbol : {"_ZN10ZovAZORora11getInstanceEv", "_Z22GetITeskCameraProviderv",
                               "_ZN10ZovAZORora27Update3AParametersToASICHALEPv12PerFrame_CMD"}) {
        EXPECT_NE(dlsym(handle, symbol), nullptr) << symbol;
    }
    for (const char* symbol :
         {"_ZN3zov12LogToULoggerENS_8LogLevelEPKcz", "_ZN3zov16GetProviderCacheEv"}) {
        EXPECT_EQ(dlsym(handle, symbol), nullptr) << symbol << " is the library's own";
    }
    dlclose(handle);
}

TEST(LoadTest, UnloadStopsAWaitingWatchdog) {
    host::SetProperty("vendor.debug.gc1recovery.milliseconds", "60000");
    const size_t threads = BaselineThreadCount();
    void* probe = dlopen(ZOV_PROBE_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(probe, nullptr) << dlerror();
    auto arm = reinterpret_cast<ArmFunction>(dlsym(probe, "ProbeArmWatchdog"));
    ASSERT_NE(arm, nullptr);
    arm(&CountRecovery);
    EXPECT_EQ(ThreadCountSettledTo(threads + 1), threads + 1) << "one watchdog waits";

    dlclose(probe);  // returns long before the minute is out: the test's timeout bounds it
    EXPECT_FALSE(LibraryLoaded()) << "the library was really unloaded";
    EXPECT_EQ(ThreadCountSettledTo(threads), threads) << "the watchdog ended";
    EXPECT_EQ(gRecoveries.load(), 0);
}

// How many thread-specific keys the process can still create.
size_t KeysLeft() {
    std::vector<pthread_key_t> keys;
    pthread_key_t key;
    while (pthread_key_create(&key, nullptr) == 0) keys.push_back(key);
    for (const pthread_key_t made : keys) pthread_key_delete(made);
    return keys.size();
}

// Each load makes the library's thread-specific keys anew; its unload must give them back, or
// some hundred cycles leave the process none (the phone's C library has fewer than this one).
TEST(LoadTest, LoadsAndUnloadsLeaveTheProcessItsThreadSpecificKeys) {
    constexpr int kCycles = 600;
    const size_t before = KeysLeft();
    ASSERT_GT(before, 0u);
    for (int cycle = 0; cycle < kCycles; ++cycle) {
        void* probe = dlopen(ZOV_PROBE_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(probe, nullptr) << dlerror();
        auto callIn = reinterpret_cast<void (*)()>(dlsym(probe, "ProbeCallIn"));
        ASSERT_NE(callIn, nullptr);
        callIn();
        dlclose(probe);
        ASSERT_FALSE(LibraryLoaded()) << "cycle " << cycle;
    }
    EXPECT_EQ(KeysLeft(), before) << "after " << kCycles << " loads and unloads";
}

// A child that exits while its watchdog waits out a minute exits at once and without a
// recovery request; the test's timeout bounds how long it may take.
TEST(ExitTest, ExitWhileAWatchdogWaits) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            host::SetProperty("vendor.debug.gc1recovery.milliseconds", "60000");
            void* probe = dlopen(ZOV_PROBE_PATH, RTLD_NOW | RTLD_LOCAL);
            if (probe == nullptr) _exit(10);
            auto arm = reinterpret_cast<ArmFunction>(dlsym(probe, "ProbeArmWatchdog"));
            arm([] {
                fputs("recovery requested\n", stderr);
                _exit(11);
            });
            exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

// Each run is a process of its own; one under ThreadSanitizer takes about a second.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ZOV_UNDER_TSAN 1
#endif
#endif
#if defined(__SANITIZE_THREAD__) || defined(ZOV_UNDER_TSAN)
constexpr int kExitRuns = 20;
#else
constexpr int kExitRuns = 200;
#endif

// A thread still sending results while the process exits: its armings after the watchdog was
// stopped start no thread, and it finds every lock alive. Each run exits cleanly.
TEST(ExitTest, ExitWhileAThreadSendsResults) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (int run = 0; run < kExitRuns; ++run) {
        EXPECT_EXIT(
            {
                host::SetProperty("vendor.debug.gc1recovery.milliseconds", "60000");
                if (run % 2 == 1) {
                    host::RegisterProvider();  // the provider's cache is released at exit too
                    host::SetEngineerType(0);
                }
                void* probe = dlopen(ZOV_PROBE_PATH, RTLD_NOW | RTLD_LOCAL);
                if (probe == nullptr) _exit(10);
                auto send = reinterpret_cast<void (*)()>(dlsym(probe, "ProbeSendResultsForever"));
                send();
                std::this_thread::sleep_for(std::chrono::microseconds(run * 10));
                exit(0);
            },
            ::testing::ExitedWithCode(0), "")
            << "run " << run;
    }
}

// A recovery callback that ends the process runs the library's destructor on the watchdog
// thread itself, which must not join itself.
TEST(ExitTest, ExitFromTheRecoveryCallback) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            host::SetProperty("vendor.debug.gc1recovery.milliseconds", "0");
            void* probe = dlopen(ZOV_PROBE_PATH, RTLD_NOW | RTLD_LOCAL);
            if (probe == nullptr) _exit(10);
            auto arm = reinterpret_cast<ArmFunction>(dlsym(probe, "ProbeArmWatchdog"));
            arm([] { exit(7); });
            for (;;) pause();
        },
        ::testing::ExitedWithCode(7), "");
}

}  // namespace
}  // namespace zovtest
