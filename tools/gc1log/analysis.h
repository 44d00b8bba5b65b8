// One reading of a log from start to verdict: the reader, the session model and the wait time
// each input's report asks for.
//
//   gc1log::Analysis analysis = gc1log::Analyze({"bugreport.zip"}, options);
//   if (analysis.verdict == gc1log::Verdict::kUnreadable) print analysis.error
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "logcat.h"
#include "session.h"

namespace gc1log {

enum class Verdict { kFindings, kNoFindings, kNoLibraryLines, kUnreadable };

struct AnalysisOptions {
    Options model;
    bool waitGiven = false;
    int64_t from = 1, to = INT64_MAX;
};

struct Analysis {
    Verdict verdict = Verdict::kUnreadable;
    std::string error;     // kUnreadable: "FILE: what was wrong"
    std::string sentence;  // kNoLibraryLines: why
    ReaderStats stats;
    std::unique_ptr<SessionModel> model;
    std::vector<int64_t> waitMs;  // per input, in force
    int ExitStatus() const;       // 0 1 2 3
};

Analysis Analyze(const std::vector<std::string>& inputs, const AnalysisOptions& options,
                 EventSink* sink = nullptr);

}  // namespace gc1log
