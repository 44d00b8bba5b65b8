// A request and a result command of the GC1 session against their floor: the same platform
// calls made directly in sequence, with one store and notify to a waiting thread of the
// benchmark as the watchdog waits.
#include <aidl/vendor/tesk/hardware/teskcameraprovider/ITeskCameraProvider.h>
#include <benchmark/benchmark.h>
#include <cutils/properties.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "alloc_counter.h"
#include "bench_world.h"

namespace {

// Waits on a condition variable the way the watchdog does, for the floor to notify.
class Waiter {
public:
    Waiter() : mThread([this] { Run(); }) {}
    ~Waiter() {
        {
            std::lock_guard<std::mutex> lock(mMutex);
            mStop = true;
        }
        mCond.notify_all();
        mThread.join();
    }
    void Poke() {
        mFlag.store(true);
        mCond.notify_all();
    }

private:
    void Run() {
        std::unique_lock<std::mutex> lock(mMutex);
        while (!mStop) mCond.wait_for(lock, std::chrono::seconds(60));
    }
    std::mutex mMutex;
    std::condition_variable mCond;
    std::atomic<bool> mFlag{false};
    bool mStop = false;  // guarded by mMutex
    std::thread mThread;
};

int32_t QueryEngineerTypeDirectly() {
    int32_t type = 0;
    auto provider = GetITeskCameraProvider();
    provider->getEngineerType(1, &type);
    return type;
}

// What a request command asks of the platform.
void FloorRequest(Waiter& waiter, PerFrameParam& record) {
    benchmark::DoNotOptimize(QueryEngineerTypeDirectly());
    char item[128];
    memset(item, 0, sizeof(item));
    property_get("debug.camera.factorytestItem", item, "");
    BenchAsicHal().Update3AParametersCallback(&record);
    waiter.Poke();
}

// What a result command asks of the platform.
void FloorResult(Waiter& waiter, PerFrameParam& record) {
    benchmark::DoNotOptimize(QueryEngineerTypeDirectly());
    char item[128];
    memset(item, 0, sizeof(item));
    property_get("debug.camera.factorytestItem", item, "");
    benchmark::DoNotOptimize(QueryEngineerTypeDirectly());
    BenchAsicHal().Update3AParametersCallback(&record);
    benchmark::DoNotOptimize(property_get_int32("vendor.debug.gc1recovery.enable", 1));
    waiter.Poke();
}

// The library's command in the GC1 session, with a watchdog waiting.
void RunCommand(benchmark::State& state, PerFrame_CMD cmd) {
    ZovAZORora* lib = BenchGc1Session();
    PerFrameParam record = BenchRecord();
    lib->Update3AParametersToASICHAL(&record, PERFRAME_CMD_RESULT);  // a watchdog waits
    for (auto _ : state) lib->Update3AParametersToASICHAL(&record, cmd);
    lib->NotifyGC1SensorStatus(0);
}

void RunFloor(benchmark::State& state, void (*floor)(Waiter&, PerFrameParam&)) {
    BenchGc1Session();
    Waiter waiter;
    PerFrameParam record = BenchRecord();
    for (auto _ : state) floor(waiter, record);
}

void BM_Request(benchmark::State& state) { RunCommand(state, PERFRAME_CMD_REQUEST); }
void BM_RequestFloor(benchmark::State& state) { RunFloor(state, FloorRequest); }
void BM_Result(benchmark::State& state) { RunCommand(state, PERFRAME_CMD_RESULT); }
void BM_ResultFloor(benchmark::State& state) { RunFloor(state, FloorResult); }
BENCHMARK(BM_Request);
BENCHMARK(BM_RequestFloor);
BENCHMARK(BM_Result);
BENCHMARK(BM_ResultFloor);

// The same without a thread to wake: what the library adds of its own, with no scheduler in it.
void FloorRequestAlone(PerFrameParam& record) {
    benchmark::DoNotOptimize(QueryEngineerTypeDirectly());
    char item[128];
    memset(item, 0, sizeof(item));
    property_get("debug.camera.factorytestItem", item, "");
    BenchAsicHal().Update3AParametersCallback(&record);
}

void BM_RequestAlone(benchmark::State& state) {
    ZovAZORora* lib = BenchGc1Session();
    PerFrameParam record = BenchRecord();
    lib->NotifyGC1SensorStatus(0);  // no watchdog runs; requests still refresh
    for (auto _ : state) lib->Update3AParametersToASICHAL(&record, PERFRAME_CMD_REQUEST);
}
void BM_RequestAloneFloor(benchmark::State& state) {
    BenchGc1Session();
    PerFrameParam record = BenchRecord();
    for (auto _ : state) FloorRequestAlone(record);
}
BENCHMARK(BM_RequestAlone);
BENCHMARK(BM_RequestAloneFloor);

// The library's own heap allocations per command: the command's count minus that of the
// platform calls it makes.
void BM_OwnAllocationsPerCommand(benchmark::State& state) {
    ZovAZORora* lib = BenchGc1Session();
    Waiter waiter;
    PerFrameParam record = BenchRecord();
    lib->Update3AParametersToASICHAL(&record, PERFRAME_CMD_RESULT);  // thread started once
    constexpr int kCommands = 1000;
    double perRequest = 0;
    double perResult = 0;
    for (auto _ : state) {
        uint64_t start = AllocationCount();
        for (int i = 0; i < kCommands; ++i) {
            lib->Update3AParametersToASICHAL(&record, PERFRAME_CMD_REQUEST);
        }
        const uint64_t requests = AllocationCount() - start;
        start = AllocationCount();
        for (int i = 0; i < kCommands; ++i) FloorRequest(waiter, record);
        const uint64_t requestFloor = AllocationCount() - start;
        start = AllocationCount();
        for (int i = 0; i < kCommands; ++i) {
            lib->Update3AParametersToASICHAL(&record, PERFRAME_CMD_RESULT);
        }
        const uint64_t results = AllocationCount() - start;
        start = AllocationCount();
        for (int i = 0; i < kCommands; ++i) FloorResult(waiter, record);
        const uint64_t resultFloor = AllocationCount() - start;
        perRequest =
            (static_cast<double>(requests) - static_cast<double>(requestFloor)) / kCommands;
        perResult = (static_cast<double>(results) - static_cast<double>(resultFloor)) / kCommands;
    }
    state.counters["own_allocs_per_request"] = perRequest;
    state.counters["own_allocs_per_result"] = perResult;
    lib->NotifyGC1SensorStatus(0);
}
BENCHMARK(BM_OwnAllocationsPerCommand)->Iterations(1);

}  // namespace
