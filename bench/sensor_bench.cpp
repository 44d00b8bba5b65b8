#include <benchmark/benchmark.h>

#include <cstring>

#include "alloc_counter.h"
#include "bench_world.h"
#include "host_sensors.h"

namespace {

void BM_QuerySensorMode(benchmark::State& state) {
    host::CloseULogGate();
    ZovAZORora* lib = ZovAZORora::getInstance();
    PerFrameParam record;
    memset(&record, 0, sizeof(record));
    int scenario = 0;
    for (auto _ : state) {
        lib->querySensorModeForASICHAL(record, scenario, false);
        scenario = (scenario + 1) & 0x1FF;  // listed and unlisted ids alike
        benchmark::DoNotOptimize(record);
    }
}
BENCHMARK(BM_QuerySensorMode);

// Four virtual channels and the three values, the host sensor recording nothing.
void BM_QuerySensorDrvParam(benchmark::State& state) {
    host::CloseULogGate();
    host::InstallSensorList();
    host::SetSensorRecording(false);
    host::SensorConfig config;
    config.vcIds = {0, 1, 2, 3};
    config.frameDuration = 33333;
    config.exposureMargin = 1200;
    config.readoutLength = 3000;
    config.readMargin = 450;
    host::SetSensor(0, config);
    ZovAZORora* lib = ZovAZORora::getInstance();
    PerFrameParam record;
    memset(&record, 0, sizeof(record));
    const uint64_t start = AllocationCount();
    for (auto _ : state) {
        lib->querySensorDrvParamForASICHAL(record, 1);
        benchmark::DoNotOptimize(record);
    }
    // The sensor HAL fills the entry vector: its one allocation a query is the platform's.
    state.counters["allocs_per_query"] = benchmark::Counter(
        static_cast<double>(AllocationCount() - start), benchmark::Counter::kAvgIterations);
    host::RemoveSensorList();
}
BENCHMARK(BM_QuerySensorDrvParam);

}  // namespace
