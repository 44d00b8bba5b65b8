// A stand-in for the reading gc1log gains with bugreport identities: one pass with the wait time
// given, verdicts from what was read.
#include "analysis.h"

namespace gc1log {

int Analysis::ExitStatus() const {
    switch (verdict) {
        case Verdict::kNoFindings:
            return 0;
        case Verdict::kFindings:
            return 1;
        case Verdict::kUnreadable:
            return 2;
        default:
            return 3;
    }
}

Analysis Analyze(const std::vector<std::string>& inputs, const AnalysisOptions& options,
                 EventSink* sink) {
    Analysis analysis;
    LogReader reader(inputs);
    analysis.model = std::make_unique<SessionModel>(options.model, sink);
    LogLine line;
    std::string error;
    while (reader.Next(&line, &error)) {
        if (static_cast<int64_t>(line.line) < options.from ||
            static_cast<int64_t>(line.line) > options.to) {
            continue;
        }
        analysis.model->Add(line);
    }
    analysis.model->Finish();
    analysis.stats = reader.stats();
    analysis.waitMs.assign(analysis.stats.inputs.size(), options.model.waitMs);
    const SessionModel& model = *analysis.model;
    if (!error.empty()) {
        analysis.error = error;
    } else if (analysis.stats.lines == 0 || analysis.stats.format.empty()) {
        analysis.error = (inputs.empty() ? std::string("-") : inputs[0]) + ": no logcat line";
    } else if (model.libraryLines() == model.unknownLibraryLines() + model.damagedLines()) {
        analysis.verdict = Verdict::kNoLibraryLines;
        analysis.sentence = "no library line understood";
    } else {
        analysis.verdict = model.findings().empty() && model.findingsLeftOut() == 0
                               ? Verdict::kNoFindings
                               : Verdict::kFindings;
    }
    return analysis;
}

}  // namespace gc1log
