// The gc1sim scenario language: one step a line, '#' starts a comment, tokens are separated by
// blanks and may be "quoted" (with \" and \\ inside). ParseScenario reads a whole scenario
// before anything runs, and refuses it at the first line that it cannot take, naming the line
// and what was expected there.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace gc1sim {

// What the parser takes at most; beyond these a scenario is refused.
struct Limits {
    static constexpr size_t kMaxLines = 100000;
    static constexpr size_t kMaxLineLength = 4096;
    static constexpr int64_t kMaxFramesPerStream = 1000000;
    static constexpr int64_t kMaxTotalFrames = 10000000;
    static constexpr double kMinFps = 0.01;
    static constexpr double kMaxFps = 1000.0;
    static constexpr int64_t kMaxWaitMs = 600000;  // one wait, and the frame interval
    static constexpr size_t kMaxVcIds = 1024;
};

enum class StepKind {
    kSet,        // name, text
    kClear,      // name
    kProvider,   // word: none | silent | engineer (number)
    kSession,    // numbers[0] session id, numbers[1] UI mode
    kAsic,       // word: on | off; flags: update, recovery, status
    kPlatform,   // word: on | off; flags: framedrop, tx2, waitlocked
    kSensors,    // word: on | off
    kSensor,     // numbers[0] index; sensor config; word "off" removes it
    kLog,        // word: on | off | custom (numbers: level, mask, mode)
    kSave,       // reqId, awb
    kRequest,    // reqId, mode, dcg
    kResult,     // reqId, mode, dcg
    kCommand,    // numbers[0] command value, reqId
    kQueryMode,  // reqId, numbers[0] scenario, raw
    kQueryDrv,   // reqId, numbers[0] sensor index, numbers[1] scenario
    kStatus,     // numbers[0]
    kRecovery,   // optional value (hasValue, numbers[0])
    kFrameDrop,  // numbers[0]
    kTx2,
    kWaitLocked,
    kTag,  // word: absent | value (numbers[0])
    kAbp,
    kHandoff,       // word: recovery | update, the ASIC HAL's callable that hands off
    kFrames,        // count, fps, numbers[0] sensor, numbers[1] scenario, optional from
    kWait,          // numbers[0] milliseconds
    kMark,          // word: rss (remembers the resident set size for rss-growth-kb)
    kExpectCount,   // name (what), op, numbers[0]
    kExpectLog,     // text
    kExpectRecord,  // reqId, name (field), text (value as written)
    kExpectTag,     // word: absent | value (numbers[0])
};

struct SensorSetup {
    std::optional<uint32_t> devIdx;
    std::vector<uint16_t> vcIds;
    std::optional<int32_t> frameDuration, exposureMargin, readoutLength, readMargin;
};

struct Step {
    StepKind kind;
    int line = 0;
    std::string source;  // the line as written, for messages
    std::string word;
    std::string name;
    std::string text;
    std::string op;  // "=", ">=" or "<="
    std::vector<int64_t> numbers;
    std::vector<std::string> flags;
    uint64_t reqId = 0;
    std::optional<uint64_t> from;
    std::optional<int32_t> mode, dcg;
    float awb[3] = {0, 0, 0};
    int32_t awb4 = 0;
    bool raw = false;
    bool hasValue = false;
    int64_t count = 0;
    double fps = 0;
    SensorSetup sensor;
};

struct Scenario {
    std::string name;  // the file name shown in messages
    std::vector<Step> steps;
    int64_t totalFrames = 0;
};

struct ParseError {
    int line;
    std::string message;  // what was wrong and what was expected
};

// Either a scenario or its errors, one a line, in the order of the lines (a binary file and the
// limits of the whole text stop at the first); never throws for any input.
struct ParseResult {
    std::optional<Scenario> scenario;
    std::vector<ParseError> errors;
};

ParseResult ParseScenario(const std::string& text, const std::string& name);

// The property the watchdog reads its wait time from.
constexpr char kWaitProperty[] = "vendor.debug.gc1recovery.milliseconds";

// Plays the scenario with another wait time: every `set` or `clear` of kWaitProperty becomes a
// `set` of waitMs, and one more opens the scenario, before anything else runs.
void OverrideWaitTime(Scenario* scenario, int64_t waitMs);

// The fields that `expect record` can name.
const std::vector<std::string>& RecordFieldNames();

}  // namespace gc1sim
