// Tonight's summary against another night's (--baseline): each build's and device's figures
// beside the baseline's, which of them got worse, and the builds and devices new or gone.
//
//   gc1fleet::Summary tonight = gc1fleet::Summarize(readings, whatIf);
//   gc1fleet::Compare(&tonight, gc1fleet::Summarize(baselineReadings, whatIf), "last-night.db",
//                     0.05);
//
// A figure got worse when it rose beyond what two nights of the same lab give by chance:
// recoveries per armed hour and each finding kind per report by the conditional test of two
// Poisson counts, unreadable reports and reports with no library lines as shares of the reports
// by Fisher's exact test, one-sided; its p-value, Holm-adjusted across every figure of the
// comparison (the total, each build and each device), below the significance level.
#pragma once

#include <string>
#include <vector>

#include "summary.h"

namespace gc1fleet {

void Compare(Summary* tonight, const Summary& baseline, const std::string& baselineName,
             double significance);

// How many figures got worse over the total, every build and every device.
size_t WorseCount(const Summary& summary);
// How many of tonight's builds the baseline does not have (reports without a fingerprint are
// no build).
size_t NewBuildCount(const Summary& summary);

}  // namespace gc1fleet
