// What gc1fleet's own process spends on each report, apart from reading it: handing the report to
// a worker and taking its reading back (with and without the worker's fork), the decoding of the
// reading, and the store's write of it; and the hashing a job does before it reads. Beside the
// lab's run (run.sh) these say how much of a run's time is the parent's, which no number of jobs
// makes smaller.
//
//   gc1fleet_bench [--benchmark_filter=Save]

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "jobs.h"
#include "reading.h"
#include "store.h"

namespace {

// A report as the bench lab's are on average: one process, two findings, seven gap counts.
gc1fleet::Reading TypicalReading(const std::string& path) {
    gc1fleet::Reading r;
    r.path = path;
    r.size = 4'600'000;
    r.mtimeNs = 1'700'000'000'000'000'000;
    r.hash = std::string(64, 'a');
    r.verdict = gc1fleet::kFindings;
    r.fingerprint = "vendor/gc1_phone/gc1:14/UP1A.231005.007/10754064:userdebug/dev-keys";
    r.model = "GC1 Phone";
    r.androidVersion = "14";
    r.dumpstateTime = "2024-05-01 03:12:44";
    r.waitMs = 2000;
    r.lines = 180'000;
    r.libraryLines = 9'000;
    gc1fleet::ProcessReading p;
    p.process = 1;
    p.hasPid = true;
    p.pid = 1234;
    p.libraryLines = 9'000;
    p.frames = 8'000;
    p.armings = 4;
    p.refreshes = 7'900;
    p.recoveries = 1;
    p.longestGapMs = 2'300;
    p.armedMs = 260'000;
    r.processes.push_back(p);
    for (int i = 0; i < 2; ++i) {
        gc1fleet::FindingReading f;
        f.kind = i == 0 ? "near-miss" : "stall";
        f.line = 1000 + i;
        f.process = 1;
        f.gapMs = 1'900 + i * 400;
        f.hasReqId = true;
        f.reqId = 4000 + i;
        f.message = "a gap of 1.9 s while armed, 0.1 s short of the wait";
        r.findings.push_back(f);
    }
    for (int64_t ms : {34, 35, 36, 40, 120, 1900}) r.gaps[ms] = 900;
    r.recoveryGaps[2000] = 1;
    return r;
}

std::string TempDir() {
    char dir[] = "/tmp/gc1fleet_bench_XXXXXX";
    if (mkdtemp(dir) == nullptr) std::abort();
    return dir;
}

// One report's write into a store of 500 reports, which replaces what was stored of it once all
// 500 are in.
void BM_StoreSave(benchmark::State& state) {
    const std::string dir = TempDir();
    gc1fleet::Store store;
    std::string error;
    if (!store.Open(dir + "/fleet.db", &error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    std::vector<gc1fleet::Reading> readings;
    for (int i = 0; i < 500; ++i) readings.push_back(TypicalReading("lab/r" + std::to_string(i)));
    size_t next = 0;
    for (auto _ : state) {
        if (!store.Save(readings[next], "bench", &error)) {
            state.SkipWithError(error.c_str());
            break;
        }
        next = (next + 1) % readings.size();
    }
    std::system(("rm -rf '" + dir + "'").c_str());
}
BENCHMARK(BM_StoreSave)->Unit(benchmark::kMicrosecond);

// A run of one report with nothing to read: a worker's fork, its socket, its exit and reaping,
// and the decoding of its reading.
void BM_JobOfEmptyReport(benchmark::State& state) {
    const std::string dir = TempDir();
    const std::vector<std::string> paths = {dir + "/empty.zip"};
    std::ofstream(paths[0]).close();
    for (auto _ : state) {
        gc1fleet::RunJobs(
            paths, 1, [](gc1fleet::Reading reading) { benchmark::DoNotOptimize(reading.verdict); });
    }
    std::system(("rm -rf '" + dir + "'").c_str());
}
BENCHMARK(BM_JobOfEmptyReport)->Unit(benchmark::kMicrosecond);

// What each report costs once a worker runs: 64 reports with nothing to read, one worker.
void BM_EmptyReportsOfOneWorker(benchmark::State& state) {
    const std::string dir = TempDir();
    std::vector<std::string> paths;
    for (int i = 0; i < 64; ++i) {
        paths.push_back(dir + "/empty" + std::to_string(i) + ".zip");
        std::ofstream(paths.back()).close();
    }
    for (auto _ : state) {
        gc1fleet::RunJobs(
            paths, 1, [](gc1fleet::Reading reading) { benchmark::DoNotOptimize(reading.verdict); });
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(paths.size()));
    std::system(("rm -rf '" + dir + "'").c_str());
}
BENCHMARK(BM_EmptyReportsOfOneWorker)->Unit(benchmark::kMillisecond);

// A reading through the encoding it crosses from a worker in, both ways.
void BM_EncodeDecode(benchmark::State& state) {
    const gc1fleet::Reading reading = TypicalReading("lab/r0001.zip");
    for (auto _ : state) {
        gc1fleet::Reading back;
        benchmark::DoNotOptimize(gc1fleet::Decode(gc1fleet::Encode(reading), &back));
    }
}
BENCHMARK(BM_EncodeDecode)->Unit(benchmark::kMicrosecond);

// The SHA-256 of a report of the bench lab's size, which each job computes before it reads.
void BM_HashFile(benchmark::State& state) {
    const std::string dir = TempDir();
    const std::string path = dir + "/r.zip";
    std::string bytes(4'600'000, '\0');
    std::mt19937 random(1);
    for (char& c : bytes) c = static_cast<char>(random());
    std::ofstream(path, std::ios::binary) << bytes;
    for (auto _ : state) {
        gc1fleet::Reading reading;
        benchmark::DoNotOptimize(gc1fleet::HashFile(path, &reading));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(bytes.size()));
    std::system(("rm -rf '" + dir + "'").c_str());
}
BENCHMARK(BM_HashFile)->Unit(benchmark::kMillisecond);

}  // namespace
