// What a frame on a real-time thread waits for behind normal-priority threads that hold the
// library's locks, on one CPU shared with busy normal-priority threads: the watchdog (armed from
// a normal thread, so it runs at normal priority) takes its mutex once per pass, and an owner
// registering without pause takes the table mutex, which a frame that leaves while that
// registration waits takes to wake it. The locks do not inherit priority, so such a frame waits
// until the scheduler gives the holder its turn among the busy threads. Skipped where real-time
// priority cannot be set.
#include <benchmark/benchmark.h>
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "bench_world.h"

namespace {

constexpr int kFrames = 2000;
constexpr int kBusyThreads = 3;

bool PinTo(std::thread& thread, int cpu) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    return pthread_setaffinity_np(thread.native_handle(), sizeof(set), &set) == 0;
}

void BM_RealTimeFrameBehindNormalHolders(benchmark::State& state) {
    const int cpu = sched_getcpu();
    ZovAZORora* lib = BenchGc1Session();
    PerFrameParam record = BenchRecord();
    lib->Update3AParametersToASICHAL(&record, PERFRAME_CMD_RESULT);  // a normal-priority watchdog

    std::atomic<bool> stop{false};
    std::vector<std::thread> others;
    for (int i = 0; i < kBusyThreads; ++i) {
        others.emplace_back([&] {
            while (!stop.load(std::memory_order_relaxed)) {
            }
        });
    }
    VendorHalFunctions second = BenchAsicHal();
    others.emplace_back([&] {
        for (int i = 0; !stop.load(std::memory_order_relaxed); ++i) {
            lib->RegisterASICHalUpdateCallback(i % 2 == 0 ? &second : &BenchAsicHal());
        }
    });
    std::vector<double> waitsUs;
    bool realTime = true;
    std::thread frames([&] {
        sched_param param{};
        param.sched_priority = 10;
        realTime = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
        if (!realTime) return;
        for (int i = 0; i < kFrames; ++i) {
            const auto start = std::chrono::steady_clock::now();
            lib->Update3AParametersToASICHAL(&record, PERFRAME_CMD_REQUEST);
            waitsUs.push_back(
                std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
                    .count());
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    bool pinned = PinTo(frames, cpu);
    for (std::thread& other : others) pinned = PinTo(other, cpu) && pinned;
    for (auto _ : state) frames.join();
    stop.store(true);
    for (std::thread& other : others) other.join();
    lib->RegisterASICHalUpdateCallback(&BenchAsicHal());
    lib->NotifyGC1SensorStatus(0);
    if (!realTime || !pinned) {
        state.SkipWithError("real-time priority or CPU affinity cannot be set here");
        return;
    }
    std::sort(waitsUs.begin(), waitsUs.end());
    state.counters["frames"] = static_cast<double>(waitsUs.size());
    state.counters["frame_median_us"] = waitsUs[waitsUs.size() / 2];
    state.counters["frame_p99_us"] = waitsUs[(waitsUs.size() * 99) / 100];
    state.counters["frame_max_us"] = waitsUs.back();
}
BENCHMARK(BM_RealTimeFrameBehindNormalHolders)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
