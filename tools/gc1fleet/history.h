// The nights a store keeps: tonight's label, tonight as a night to record, and the figures of the
// last nights (--history) in the text, the JSON and the page. (A night as a baseline is its
// reports, read again from the store: the tests weigh reports, not a night's sums.)
//
//   summary.night = gc1fleet::DefaultNight(readings, time(nullptr));
//   store.SaveNight(gc1fleet::NightOf(summary, started), paths, version, &error);
#pragma once

#include <ctime>
#include <ostream>
#include <string>
#include <vector>

#include "reading.h"
#include "summary.h"

namespace gc1fleet {

// The date of the newest dumpstate time among the readings, as the report prints it
// ("2024-05-01"); the local date of now when no report says one.
std::string DefaultNight(const std::vector<Reading>& readings, time_t now);

Night NightOf(const Summary& summary, const std::string& recorded);

// Each build that any of the nights has, in Summarize's order, with its figures of each night
// (nullptr: not read that night).
struct BuildHistory {
    std::string fingerprint;
    std::vector<const Figures*> nights;
};
std::vector<BuildHistory> BuildHistories(const std::vector<Night>& nights);

// The history as the end of the text; as the value of the JSON's "history" (null without it);
// and as a section of the page with a trend chart per build, drawn by kHistoryScript.
void WriteHistoryText(std::ostream& out, const Summary& summary);
void WriteHistoryJson(std::ostream& out, const Summary& summary);
void WriteHistoryPage(std::ostream& out, const Summary& summary);
extern const char kHistoryScript[];

}  // namespace gc1fleet
