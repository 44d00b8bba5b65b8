// Tonight's summary against another night's (--baseline): each build's and device's figures
// beside the baseline's, which of them got worse, and the builds and devices new or gone.
//
//   gc1fleet::Summary tonight = gc1fleet::Summarize(readings, whatIf);
//   gc1fleet::Compare(&tonight, gc1fleet::Summarize(baselineReadings, whatIf), "last-night.db");
//
// A figure got worse when it rose against the reports or the hours it is counted over:
// recoveries per armed hour; unreadable reports, reports with no library lines and each
// finding kind per report. Raw counts that rose with the number of reports are not worse.
#pragma once

#include <string>
#include <vector>

#include "summary.h"

namespace gc1fleet {

void Compare(Summary* tonight, const Summary& baseline, const std::string& baselineName);

// The JSON keys of now's figures that got worse against before's, recoveries per armed hour
// first, then the reports' verdicts, then the finding kinds in kKindOrder.
std::vector<std::string> Worse(const Figures& now, const Figures& before);

// How many figures got worse over the total, every build and every device.
size_t WorseCount(const Summary& summary);
// How many of tonight's builds the baseline does not have.
size_t NewBuildCount(const Summary& summary);

}  // namespace gc1fleet
