// Tonight's summary against another night's (--baseline): each build's and device's figures
// beside the baseline's, which of them got worse, and the builds and devices new or gone.
//
//   gc1fleet::Summary tonight = gc1fleet::Summarize(readings, whatIf);
//   gc1fleet::Compare(&tonight, gc1fleet::Summarize(baselineReadings, whatIf), "last-night.db",
//                     0.05);
//
// A figure got worse when it rose beyond what two nights of the same lab give by chance, the
// report being the unit (stats.h): recoveries per armed hour by a permutation test that moves
// whole reports between the nights; unreadable reports and reports with no library lines as
// shares of the reports, and the judged reports with a recovery and with each finding kind as
// shares of the judged reports, by Fisher's exact test; all one-sided. A build's or a device's
// figure is tested within it; the fleet's within each build both nights have (permutations
// within each build, the exact Mantel-Haenszel test for shares), so that another mix of builds
// is no change. Each p-value is Holm-adjusted across every figure of the comparison (the total,
// each build and each device) and held to the significance level.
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

// The key of the share of judged reports with a finding of kind, or with a recovery for
// "recovery": "reports_with_near_miss".
std::string ShareKey(const std::string& kind);
// The keys of against's shares in the order the text and the page give them: the recoveries'
// and the finding kinds' in kKindOrder's order, then no library lines and unreadable.
std::vector<std::string> SharesInOrder(const Against& against);
// A tested share as the text and the page name it: "judged reports with a recovery"; and its
// figures: "16 of 70, was 3 of 68".
std::string ShareName(const std::string& key);
std::string ShareFigure(const Share& share);
// A p-value as the text and the page write it: "p 0.0123", "p < 0.0001".
std::string PValueText(double p);

}  // namespace gc1fleet
