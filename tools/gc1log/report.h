// The reports of a session model: text for people, JSON for programs.
//
//   gc1log::WriteText(std::cout, model, summary);   // accounts, findings, notes, gap histogram
//   gc1log::WriteJson(file, model, summary);        // {"version": 1, "lines": ..., ...}
//
// Findings read "FILE:LINE: kind: sentence", so that editors jump to them.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "logcat.h"
#include "session.h"

namespace gc1log {

// What the reader saw of the input as a whole, and of each input.
struct LogSummary {
    uint64_t lines = 0;
    uint64_t damagedLines = 0;
    uint64_t overlongLines = 0;
    uint64_t strayByteLines = 0;  // library lines with bytes not UTF-8, read with U+FFFD for them
    std::string format;
    std::vector<InputFormat> inputs;
    std::vector<int64_t> waitMs;  // per input: the wait time its findings were measured against
    std::vector<std::string> waitSources;  // per input: where that wait time came from
    std::string verdict;                   // "findings", "no-findings", "no-library-lines"
    std::vector<std::string> notes;        // about the inputs as a whole, before the model's notes
};

std::string FindingLine(const SessionModel& model, const Finding& finding);
std::string NoteLine(const SessionModel& model, const Note& note);
// {"kind": ..., "file": ..., "line": ..., ...}: a finding as the JSON report lists it.
std::string FindingJson(const SessionModel& model, const Finding& finding);

void WriteText(std::ostream& out, const SessionModel& model, const LogSummary& summary);
void WriteJson(std::ostream& out, const SessionModel& model, const LogSummary& summary);

// A line of the log as the reports quote it: valid UTF-8 on one line, bytes that are not UTF-8 as
// U+FFFD, control bytes as escapes, at most 120 characters and "..." where it was cut.
std::string QuotedLine(std::string_view text);

// Text as a JSON string literal, quotes included; bytes that are not UTF-8 become U+FFFD.
std::string JsonString(std::string_view text);

}  // namespace gc1log
