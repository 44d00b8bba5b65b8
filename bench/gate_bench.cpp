#include <benchmark/benchmark.h>

#include "bench_world.h"
#include "logging.h"

namespace {

// A debug message with the detail level below 5: one load and compare, nothing formatted.
void BM_ClosedGateDebugMessage(benchmark::State& state) {
    host::CloseULogGate();
    int value = 0;
    for (auto _ : state) {
        ZLOGD("value %d", value);
        benchmark::DoNotOptimize(++value);
    }
}
BENCHMARK(BM_ClosedGateDebugMessage);

// The same through an operation of the library whose only work is that message.
void BM_ClosedGateThroughOperation(benchmark::State& state) {
    host::CloseULogGate();
    ZovAZORora* lib = ZovAZORora::getInstance();
    lib->RegisterASICHalUpdateCallback(nullptr);
    for (auto _ : state) lib->NotifyGC1Recovery(nullptr);
}
BENCHMARK(BM_ClosedGateThroughOperation);

}  // namespace
