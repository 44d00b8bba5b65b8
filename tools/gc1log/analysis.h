// Reads logs given together as one and rebuilds their sessions: what gc1log reports, and what
// the tools built on gc1log's reader keep of a report.
//
//   gc1log::AnalysisOptions options;
//   gc1log::Analysis analysis = gc1log::Analyze({"bugreport.zip"}, options);
//   if (analysis.verdict == gc1log::Verdict::kUnreadable) { print analysis.error; exit 2 }
//   gc1log::WriteText(std::cout, *analysis.model, analysis.summary);
//   return analysis.ExitStatus();
//
// Without a wait time given, each input is measured against its own: a bugreport's
// [vendor.debug.gc1recovery.milliseconds], 2000 ms where it lists none or not a number, as the
// library reads it. dumpstate prints the properties after the logs, so a log whose wait is not
// 2000 ms is read a second time with it (standard input cannot be: a note says so).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "logcat.h"
#include "report.h"
#include "session.h"

namespace gc1log {

enum class Verdict {
    kFindings,        // library lines were read and something was found
    kNoFindings,      // library lines were read and nothing was found
    kNoLibraryLines,  // logcat lines, but no library line understood, or nothing found while
                      // more than a tenth of an input's library lines could not be: nothing
                      // to judge
    kUnreadable,      // an input could not be read, or held no logcat line at all
};

// "findings", "no-findings", "no-library-lines", "unreadable".
const char* VerdictName(Verdict verdict);

struct AnalysisOptions {
    Options model;
    bool waitGiven = false;  // model.waitMs holds for every input
    int64_t from = 1;        // only lines from..to of every input
    int64_t to = INT64_MAX;
    // Decompression on a thread of its own, a block ahead of the reading (read_ahead.h): a
    // single reading's time, not a fleet of them on every core.
    bool readAhead = false;
    // A large plain file read and marked ahead by threads (scan_ahead.h), and with them the
    // reader on a thread beside the model's (lines_ahead.h); likewise gc1log's alone.
    ScanOptions scan;
};

struct Analysis {
    Verdict verdict = Verdict::kUnreadable;
    std::string error;     // kUnreadable: "FILE: what was wrong" or "FILE: what it holds instead"
    std::string sentence;  // kNoLibraryLines: why nothing could be judged, on lines of its own
    LogSummary summary;    // what the reader saw, per input, and the notes about the inputs
    std::unique_ptr<SessionModel> model;  // null when unreadable
    // 0 nothing found, 1 findings, 2 unreadable, 3 nothing to judge.
    int ExitStatus() const;
};

// sink, when given, sees every event of the reading whose findings stand; it is told Restart()
// before a second reading.
Analysis Analyze(const std::vector<std::string>& inputs, const AnalysisOptions& options,
                 EventSink* sink = nullptr);

// The verdict on a log the caller read with its own LogReader into model (finished), as Analyze
// gives it for standard input: an input read once, which cannot be read again.
Analysis Conclude(std::unique_ptr<SessionModel> model, const ReaderStats& stats,
                  const AnalysisOptions& options);

}  // namespace gc1log
