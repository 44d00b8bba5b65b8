/*
 * Measures the library's watchdog in a GC1 session: how many threads it leaves running after many
 * result commands, and how late its recovery callback comes. Each result command arms the
 * watchdog; the second benchmark then sends nothing more until the callback, run on another
 * thread, reports back through a mutex and a condition variable. Both loop inside a single
 * benchmark iteration, publish their findings as counters and finish by sending sensor status 0.
 */
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "bench_world.h"
#include "threads.h"

namespace {

// Threads of the process after 10,000 result commands of the GC1 session, against before.
void BM_ThreadsAfterResults(benchmark::State& state) {
    ZovAZORora* lib = BenchGc1Session();
    PerFrameParam record = BenchRecord();
    // Counted after the session is set up, so threads started by the setup are not blamed on the
    // commands.
    const size_t before = zovtest::ThreadCount();
    size_t after = 0;
    for (auto _ : state) {
        for (int i = 0; i < 10000; ++i) {
            lib->Update3AParametersToASICHAL(&record, PERFRAME_CMD_RESULT);
        }
        after = zovtest::ThreadCount();
    }
    state.counters["watchdog_threads"] = static_cast<double>(after - before);
    lib->NotifyGC1SensorStatus(0);
}
BENCHMARK(BM_ThreadsAfterResults)->Iterations(1);

// From the arming to RecoveryCallback, minus the configured 20 ms, over many stalls.
// ZOV_BENCH_STALLS sets how many (300 by default).
void BM_RecoveryOvershoot(benchmark::State& state) {
    const char* env = getenv("ZOV_BENCH_STALLS");
    // Text that is no number gives 0 and is raised to 1, so there is at least one sample to index
    // below.
    const int stalls = env != nullptr ? std::max(1, atoi(env)) : 300;
    // The wait in milliseconds; it must match the 20000 µs subtracted from each sample.
    ZovAZORora* lib = BenchGc1Session("20");

    std::mutex mutex;
    std::condition_variable recovered;
    std::chrono::steady_clock::time_point recoveredAt;
    bool done = false;  // guarded by mutex
    // The callbacks hold references to this function's locals, so the table must be replaced
    // before returning.
    VendorHalFunctions table{[](void*) {},
                             [&](void*) {
                                 std::lock_guard<std::mutex> lock(mutex);
                                 recoveredAt = std::chrono::steady_clock::now();
                                 done = true;
                                 recovered.notify_all();
                             },
                             [](uint8_t) {}};
    lib->RegisterASICHalUpdateCallback(&table);

    std::vector<double> overshootUs;
    PerFrameParam record = BenchRecord();
    for (auto _ : state) {
        for (int i = 0; i < stalls; ++i) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                // Cleared before arming; otherwise the previous stall's flag would end the wait at
                // once.
                done = false;
            }
            lib->Update3AParametersToASICHAL(&record, PERFRAME_CMD_RESULT);
            const auto armedAt = std::chrono::steady_clock::now();
            std::unique_lock<std::mutex> lock(mutex);
            // The predicate also catches a recovery that came before the wait began. The lock is
            // held again afterwards, which makes reading recoveredAt sound.
            recovered.wait(lock, [&] { return done; });
            overshootUs.push_back(
                std::chrono::duration<double, std::micro>(recoveredAt - armedAt).count() - 20000.0);
        }
    }
    lib->NotifyGC1SensorStatus(0);
    lib->RegisterASICHalUpdateCallback(&BenchAsicHal());
    std::sort(overshootUs.begin(), overshootUs.end());
    state.counters["stalls"] = static_cast<double>(overshootUs.size());
    state.counters["overshoot_median_us"] = overshootUs[overshootUs.size() / 2];
    // With 300 samples the median is at index 150 and the 99th percentile at index 297.
    state.counters["overshoot_p99_us"] = overshootUs[(overshootUs.size() * 99) / 100];
}
BENCHMARK(BM_RecoveryOvershoot)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
