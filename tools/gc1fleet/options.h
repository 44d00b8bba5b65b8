// gc1fleet's command line: its options, parsed in the GNU form by getopt_long, and what they
// say against each other, all refused before the run makes anything.
//
//   gc1fleet::Options options;
//   const int status = gc1fleet::ParseCommandLine(argc, argv, &options);
//   if (status != gc1fleet::kGoOn) return status;  // --help, --version, or refused (said)
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace gc1fleet {

constexpr char kProgram[] = "gc1fleet";
constexpr int kGoOn = -1;  // a step's result when the run goes on
constexpr int kFailed = 2;

struct Options {
    int64_t jobs = 1;  // every core unless --jobs
    std::string dbPath = "gc1fleet.db";
    std::string jsonPath;  // "-": standard output
    std::string htmlPath;  // "-": standard output
    std::string baselinePath;
    std::string baselineNight;
    int64_t baselineLast = 0;
    std::string nightLabel;
    int64_t history = 0;
    std::vector<int64_t> whatIf;
    double significance = 0.05;
    bool replace = false;
    bool wait = true;
    std::vector<std::string> inputs;

    bool Compared() const {
        return !baselinePath.empty() || !baselineNight.empty() || baselineLast > 0;
    }
};

// Returns kGoOn, or the exit status: 0 after --help or --version, 2 for a command line refused,
// which is said on standard error.
int ParseCommandLine(int argc, char** argv, Options* options);

// "gc1fleet: WHAT (see gc1fleet --help)" on standard error; returns kFailed.
int UsageError(const std::string& what);

// The store's files: the database, SQLite's side files and the lock.
std::vector<std::string> StoreFiles(const std::string& dbPath);

}  // namespace gc1fleet
