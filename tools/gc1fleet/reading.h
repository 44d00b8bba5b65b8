// One report read by gc1log's reader and session model, as gc1fleet keeps it: what the report
// says of itself, its verdict, its processes, its findings and the gaps between its signs of life.
//
//   gc1fleet::Reading reading = gc1fleet::ReadReport("lab/r001.zip");
//   std::string bytes = gc1fleet::Encode(reading);   // for the pipe from a job to the run
//   gc1fleet::Decode(bytes, &reading, &error);
//
// ReadReport runs in a job (jobs.h): it may take all the memory a job has, or crash.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace gc1fleet {

// The verdicts as the store and the summary name them.
constexpr char kFindings[] = "findings";
constexpr char kNoFindings[] = "no-findings";
constexpr char kNoLibraryLines[] = "no-library-lines";
constexpr char kUnreadable[] = "unreadable";

struct ProcessReading {
    int process = 0;  // gc1log's id within the report: 1, 2, ...
    int boot = 0;
    bool hasPid = false;
    int32_t pid = 0;
    uint64_t libraryLines = 0;
    uint64_t frames = 0;
    uint64_t recordsForwarded = 0;
    uint64_t armings = 0;
    uint64_t refreshes = 0;
    uint64_t recoveries = 0;
    uint64_t streamOffs = 0;
    int64_t mostWatchdogs = 0;
    int64_t longestGapMs = -1;
    int64_t armedMs = 0;  // how long the watchdog was armed, over the process's armed stretches
};

struct FindingReading {
    std::string kind;
    uint64_t line = 0;
    int64_t process = 0;
    int64_t gapMs = -1;
    bool hasReqId = false;
    int64_t reqId = 0;
    std::string message;
};

struct Reading {
    std::string path;
    uint64_t size = 0;
    int64_t mtimeNs = 0;
    std::string hash;  // SHA-256 of the file's bytes, hex; empty when the file could not be read
    std::string verdict = kUnreadable;
    std::string error;  // unreadable: what was wrong; no library lines: why
    std::string fingerprint, model, androidVersion, dumpstateTime;
    int64_t waitMs = 0;  // the wait time in force: the report's own property, else 2000
    uint64_t lines = 0;
    uint64_t libraryLines = 0;
    std::vector<ProcessReading> processes;
    std::vector<FindingReading> findings;
    // Gaps between signs of life while armed, in whole milliseconds, with their counts; and the
    // gaps that ended in a recovery, known only to be at least the wait.
    std::map<int64_t, uint64_t> gaps;
    std::map<int64_t, uint64_t> recoveryGaps;
};

// Reads the report at path. GC1FLEET_CRASH_ON (tests only) names a file, by path or base name,
// on which the reader crashes instead.
Reading ReadReport(const std::string& path);

// Does once, in this process, what the first reading would: the jobs forked after it start with
// it done.
void PrepareToRead();

// The size, modification time and content hash of the file into *reading; false with
// reading->error saying what was wrong when it cannot be read.
bool HashFile(const std::string& path, Reading* reading);

std::string Encode(const Reading& reading);
bool Decode(std::string_view bytes, Reading* reading);

}  // namespace gc1fleet
