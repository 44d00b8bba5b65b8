// Any input is either a scenario within the parser's limits or an error naming a line of the
// input; never a crash or a hang.
#include <algorithm>
#include <cstdint>
#include <string>

#include "scenario.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const gc1sim::ParseResult result = gc1sim::ParseScenario(text, "fuzz.gc1");
    // Exactly one of the two must be present: a scenario together with errors gives true == true
    // and traps, and neither gives false == false and traps too.
    if (result.scenario.has_value() == !result.errors.empty()) __builtin_trap();
    if (!result.errors.empty()) {
        // Text after the last newline counts as a line even when empty, so "a\n" has two lines and
        // an empty input has one.
        const int lines = 1 + static_cast<int>(std::count(text.begin(), text.end(), '\n'));
        int previous = 0;
        for (const gc1sim::ParseError& error : result.errors) {
            // Starting from 0, this demands line numbers of at least 1 in strictly rising order,
            // so two errors on one line trap.
            if (error.line <= previous || error.line > lines) __builtin_trap();
            if (error.message.empty()) __builtin_trap();
            previous = error.line;
        }
        return 0;
    }
    // The first check makes this dereference valid: no errors means there is a scenario.
    const gc1sim::Scenario& scenario = *result.scenario;
    if (scenario.totalFrames > gc1sim::Limits::kMaxTotalFrames) __builtin_trap();
    for (const gc1sim::Step& step : scenario.steps) {
        if (step.kind == gc1sim::StepKind::kFrames &&
            (step.count < 1 || step.count > gc1sim::Limits::kMaxFramesPerStream ||
             step.fps < gc1sim::Limits::kMinFps || step.fps > gc1sim::Limits::kMaxFps)) {
            __builtin_trap();
        }
        if (step.kind == gc1sim::StepKind::kWait &&
            (step.numbers[0] < 0 || step.numbers[0] > gc1sim::Limits::kMaxWaitMs)) {
            __builtin_trap();
        }
        // 91 equals PROPERTY_VALUE_MAX - 1, the longest value the host's SetProperty accepts.
        if (step.kind == gc1sim::StepKind::kSet && step.text.size() > 91) __builtin_trap();
        // Checked whatever the step's kind, unlike the limits above.
        if (step.sensor.vcIds.size() > gc1sim::Limits::kMaxVcIds) __builtin_trap();
    }
    return 0;
}
