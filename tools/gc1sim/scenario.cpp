/*
 * Turns the text of a scenario into a list of steps, or into a list of errors with their line
 * numbers. ParseScenario first refuses binary input, then takes the text line by line: Tokenize
 * cuts a line into tokens, ParseStep looks up the first one in the Parsers table, and SplitArgs
 * sorts the rest into positional arguments and options for the parser found there. Helpers at
 * every depth report bad input by throwing a Refusal, which ParseScenario catches, so that one
 * pass can report several bad lines. OverrideWaitTime edits a scenario that is already parsed. The
 * static tables are built on first use and then only read.
 */
#include "scenario.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <stdexcept>

#include "utf8.h"

namespace gc1sim {

namespace {

// Compared with the size in bytes of the unquoted value, so 91 bytes pass and 92 are refused.
constexpr size_t kPropertyValueMax = 91;  // what a phone can hold

// Thrown inside the parser only; ParseScenario turns it into a ParseError.
struct Refusal {
    // Holds no line number, because the helpers that throw it do not know theirs; ParseScenario
    // adds it.
    std::string message;
};

// Being noreturn, it lets a caller go on after the check as if the input were good. Refusal does
// not derive from std::exception, so ParseScenario's two catch clauses stay distinct.
[[noreturn]] void Refuse(const std::string& message) { throw Refusal{message}; }

// A scenario is text: what makes a file binary, and where, or false. The bytes themselves are
// never quoted back, so that a binary file put on the command line prints nothing of itself.
bool FindBinary(const std::string& text, int* line, std::string* what) {
    *line = 1;
    // Offset of the current line's first byte. Columns count bytes from 1, so a bad byte at offset
    // 7 of a line that starts at 5 is reported at column 3.
    size_t lineStart = 0;
    for (size_t i = 0; i < text.size();) {
        // Where char is signed, bytes from 0x80 up would be negative and would pass for control
        // bytes below 0x20; the cast prevents that.
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // Written only for the byte refused, not for each byte that passes.
        const auto column = [&] { return " at column " + std::to_string(i - lineStart + 1); };
        // Must come before the control-byte test, since a newline is itself below 0x20 and would
        // be refused there.
        if (c == '\n') {
            ++*line;
            lineStart = ++i;
            continue;
        }
        // The first branch that matches decides. Tab, carriage return, form feed and vertical tab
        // get past the control test and go on to Utf8Length like printable text; a length of 0
        // there means no valid sequence starts at this byte.
        if (c == 0) {
            *what = "a NUL byte" + column();
        } else if ((c < 0x20 && c != '\t' && c != '\r' && c != '\f' && c != '\v') || c == 0x7F) {
            char hex[8];
            snprintf(hex, sizeof(hex), "0x%02x", c);
            *what = std::string("a control byte ") + hex + column();
        } else if (const size_t n = gc1tools::Utf8Length(text, i); n > 0) {
            i += n;
            continue;
        } else {
            *what = "a byte that is not UTF-8" + column();
        }
        // Reached only by the branches that refused a byte, as the others continue the loop. At
        // this point *line is the line of that byte.
        return true;
    }
    return false;
}

// Cuts a line at blanks and drops the quotes: set a "b c" # x gives the three tokens set, a and b
// c. A line that is blank or only a comment gives no tokens. Later stages cannot tell whether a
// token was quoted.
std::vector<std::string> Tokenize(const std::string& line) {
    std::vector<std::string> tokens;
    size_t i = 0;
    while (i < line.size()) {
        const char c = line[i];
        // The carriage return counts as a blank so that files with CRLF line ends parse the same,
        // as ParseScenario cuts lines at the newline only.
        if (c == ' ' || c == '\t' || c == '\r') {
            ++i;
        } else if (c == '#') {
            break;
        } else if (c == '"') {
            std::string token;
            ++i;
            // Tells a closing quote from the end of the line, since both end the loop below.
            bool closed = false;
            while (i < line.size()) {
                if (line[i] == '\\' && i + 1 < line.size()) {
                    token += line[i + 1];
                    i += 2;
                } else if (line[i] == '"') {
                    closed = true;
                    ++i;
                    break;
                } else {
                    token += line[i++];
                }
            }
            if (!closed) Refuse("unterminated quoted text: expected a closing \"");
            // Pushed even when empty, so that "" is a real argument; set NAME "" depends on it.
            tokens.push_back(token);
        } else {
            // In an unquoted token a quote is an ordinary character, while # ends the token even
            // with no blank before it: 5#x gives 5, and the outer loop then stops at the #.
            size_t end = i;
            while (end < line.size() && line[end] != ' ' && line[end] != '\t' &&
                   line[end] != '\r' && line[end] != '#') {
                ++end;
            }
            tokens.push_back(line.substr(i, end - i));
            i = end;
        }
    }
    return tokens;
}

// Takes the whole token or refuses it; min and max are both allowed values. The text in what names
// the value in the error message.
int64_t ParseInt(const std::string& token, const std::string& what, int64_t min, int64_t max) {
    if (token.empty()) Refuse("expected " + what + ", got nothing");
    char* end = nullptr;
    // strtoll leaves errno alone on success, so a stale ERANGE from an earlier call would refuse a
    // good number.
    errno = 0;
    // Base 0 reads the prefix: 0x10 is 16 and 010 is 8, not 10.
    const long long value = strtoll(token.c_str(), &end, 0);
    // Refuses a token with no digits at all or with something after them, such as 12ms. The test
    // for a space is there because a quoted token can begin with one, and strtoll would skip it.
    if (end == token.c_str() || *end != '\0' || token[0] == ' ') {
        Refuse("expected " + what + " (an integer), got '" + token + "'");
    }
    // On overflow strtoll returns the nearest 64-bit limit, which would pass the comparison when
    // min and max are themselves those limits, as for framedrop; errno is what catches that case.
    if (errno == ERANGE || value < min || value > max) {
        Refuse(what + " '" + token + "' is out of range: expected " + std::to_string(min) + " to " +
               std::to_string(max));
    }
    return value;
}

// Separate from ParseInt because ids use all 64 bits unsigned, and the upper half does not fit in
// int64_t.
uint64_t ParseReqId(const std::string& token) {
    // strtoull accepts a minus sign and wraps the value, so -1 would quietly become
    // 18446744073709551615.
    if (token.empty() || token[0] == '-' || token[0] == '+') {
        Refuse("expected a request id (0 to 18446744073709551615), got '" + token + "'");
    }
    char* end = nullptr;
    errno = 0;
    const unsigned long long value = strtoull(token.c_str(), &end, 0);
    if (end == token.c_str() || *end != '\0') {
        Refuse("expected a request id (an unsigned integer), got '" + token + "'");
    }
    if (errno == ERANGE) Refuse("request id '" + token + "' does not fit in 64 bits");
    return value;
}

double ParseReal(const std::string& token, const std::string& what) {
    char* end = nullptr;
    errno = 0;
    const double value = strtod(token.c_str(), &end);
    // strtod also reads inf and nan as numbers; isfinite keeps them out, along with values that
    // overflow to infinity.
    if (token.empty() || end == token.c_str() || *end != '\0' || !std::isfinite(value) ||
        errno == ERANGE) {
        Refuse("expected " + what + " (a finite number), got '" + token + "'");
    }
    return value;
}

// The cast loses nothing, because ParseInt has already held the value to the 32-bit range.
int32_t ParseInt32(const std::string& token, const std::string& what) {
    return static_cast<int32_t>(ParseInt(token, what, INT32_MIN, INT32_MAX));
}

// Positional arguments and key=value options of one step.
struct Args {
    // The verb is not among them, so index 0 is the first argument after it.
    std::vector<std::string> positional;
    std::map<std::string, std::string> options;

    // The reference points into this Args, so a caller that needs the text after the parser
    // returns must copy it into the step.
    const std::string& At(size_t i, const std::string& what) const {
        if (i >= positional.size()) Refuse("missing argument: expected " + what);
        return positional[i];
    }
    // Names the first argument too many. Parsers call it after At, so a missing argument is
    // reported before a surplus one.
    void AtMost(size_t n, const std::string& usage) const {
        if (positional.size() > n) {
            Refuse("unexpected argument '" + positional[n] + "': expected " + usage);
        }
    }
    // An empty list of known options refuses every option.
    void OnlyOptions(std::initializer_list<const char*> known, const std::string& usage) const {
        for (const auto& [key, value] : options) {
            bool ok = false;
            for (const char* k : known) ok = ok || key == k;
            if (!ok) Refuse("unknown option '" + key + "=': expected " + usage);
        }
    }
    // Null means the option was not given; NAME= with nothing after it gives a pointer to an empty
    // string, which the number parsers then refuse.
    const std::string* Option(const std::string& key) const {
        auto it = options.find(key);
        return it != options.end() ? &it->second : nullptr;
    }
};

Args SplitArgs(const std::vector<std::string>& tokens) {
    Args args;
    // Starts at 1 to pass over the verb.
    for (size_t i = 1; i < tokens.size(); ++i) {
        const std::string& token = tokens[i];
        const size_t eq = token.find('=');
        // fps=30 becomes option fps with value 30, cut at the first equals sign. Tokens that begin
        // with =, > or < stay positional, because expect takes its comparison that way: without
        // this, >=5 would become an option named >.
        if (eq != std::string::npos && eq > 0 && token.compare(0, 1, "\"") != 0 &&
            token[0] != '>' && token[0] != '<') {
            const std::string key = token.substr(0, eq);
            // Assigning to the map would let the second value silently replace the first.
            if (args.options.count(key) != 0) Refuse("option '" + key + "=' given twice");
            args.options[key] = token.substr(eq + 1);
        } else {
            args.positional.push_back(token);
        }
    }
    return args;
}

// `request` and `result`: a request id, and the sensor mode and DCG flag the caller sets.
void ParseRecordCommand(const Args& args, Step& step, StepKind kind, const std::string& verb) {
    const std::string usage = verb + " REQID [mode=N] [dcg=N]";
    step.kind = kind;
    step.reqId = ParseReqId(args.At(0, "a request id"));
    args.AtMost(1, usage);
    args.OnlyOptions({"mode", "dcg"}, usage);
    // An option that is absent leaves the field as the new Step holds it.
    if (const std::string* mode = args.Option("mode")) step.mode = ParseInt32(*mode, "mode=");
    if (const std::string* dcg = args.Option("dcg")) {
        step.dcg = static_cast<int32_t>(ParseInt(*dcg, "dcg=", 0, 255));
    }
}

// Reads either form of vc=: count:3 gives 0, 1, 2, and 1,0x10 gives 1 and 16. count:0 is the way
// to write an empty list, since an empty text is refused.
std::vector<uint16_t> ParseVcIds(const std::string& text) {
    std::vector<uint16_t> ids;
    if (text.rfind("count:", 0) == 0) {  // count:N gives the ids 0 to N-1
        const int64_t n = ParseInt(text.substr(6), "vc=count:N", 0, Limits::kMaxVcIds);
        for (int64_t i = 0; i < n; ++i) ids.push_back(static_cast<uint16_t>(i));
        return ids;
    }
    size_t start = 0;
    // The comparison is <= so that an empty last item is still read: for "1," the second pass
    // starts at 2, the size of the text, and ParseInt refuses the empty item. An empty text is
    // refused in the same way.
    while (start <= text.size()) {
        const size_t comma = text.find(',', start);
        const std::string item =
            text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        ids.push_back(static_cast<uint16_t>(ParseInt(item, "a virtual-channel id", 0, 0xFFFF)));
        // Tested after the push, so exactly kMaxVcIds ids pass and the next one is refused.
        if (ids.size() > Limits::kMaxVcIds) {
            Refuse("too many virtual channels: at most " + std::to_string(Limits::kMaxVcIds));
        }
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return ids;
}

std::string OnOrOff(const Args& args) {
    const std::string& word = args.At(0, "on or off");
    if (word != "on" && word != "off") Refuse("expected on or off, got '" + word + "'");
    return word;
}

// `asic` and `platform`: on with some or all of a table's callables, or off.
void ParseTable(const Args& args, Step& step, StepKind kind, const std::string& verb,
                const std::vector<std::string>& callables) {
    step.kind = kind;
    // Read first, because the loop below refuses any callable after off.
    step.word = OnOrOff(args);
    std::string usage = verb + " on";
    for (const std::string& c : callables) usage += " [" + c + "]";
    for (size_t i = 1; i < args.positional.size(); ++i) {
        const std::string& flag = args.positional[i];
        bool known = false;
        for (const std::string& c : callables) known = known || c == flag;
        // With off every further word is refused, known or not. With on and no words, flags stays
        // empty.
        if (step.word == "off" || !known) Refuse("unexpected '" + flag + "': expected " + usage);
        step.flags.push_back(flag);
    }
}

// The counts that `expect NAME N` can name.
bool IsCountName(const std::string& name) {
    // The refusal at the end of the expect parser spells these names out again, so a new name has
    // to be added in both places.
    static const char* const kNames[] = {"forwarded",  "recoveries",    "statuses",
                                         "framedrops", "tx2",           "waitlocked",
                                         "watchdogs",  "max-watchdogs", "rss-growth-kb"};
    for (const char* known : kNames) {
        if (name == known) return true;
    }
    return false;
}

using StepParser = std::function<void(const Args&, Step&)>;

// Maps each verb to the function that fills its step. A parser sets the kind and puts its values
// into numbers in a fixed order, which is the contract with whoever plays the step: changing the
// order of the push_back calls changes their meaning without any compile error.
const std::map<std::string, StepParser>& Parsers() {
    static const std::map<std::string, StepParser> parsers = {
        {"set",
         [](const Args& a, Step& s) {
             s.kind = StepKind::kSet;
             s.name = a.At(0, "a property name");
             s.text = a.At(1, "a value (use \"\" for the empty text)");
             a.AtMost(2, "set NAME VALUE");
             a.OnlyOptions({}, "set NAME VALUE");
             if (s.text.size() > kPropertyValueMax) {
                 Refuse("value of " + std::to_string(s.text.size()) +
                        " characters: a phone holds at most " + std::to_string(kPropertyValueMax));
             }
         }},
        {"clear",
         [](const Args& a, Step& s) {
             s.kind = StepKind::kClear;
             s.name = a.At(0, "a property name");
             a.AtMost(1, "clear NAME");
         }},
        {"provider",
         [](const Args& a, Step& s) {
             s.kind = StepKind::kProvider;
             s.word = a.At(0, "none, silent or engineer N");
             if (s.word == "engineer") {
                 // Only this form puts anything into numbers; for none and silent it stays empty.
                 s.numbers.push_back(ParseInt32(a.At(1, "the engineer type"), "the engineer type"));
                 a.AtMost(2, "provider engineer N");
             } else if (s.word == "none" || s.word == "silent") {
                 a.AtMost(1, "provider none|silent");
             } else {
                 Refuse("expected none, silent or engineer N, got '" + s.word + "'");
             }
         }},
        {"session",
         [](const Args& a, Step& s) {
             s.kind = StepKind::kSession;
             s.numbers.push_back(ParseInt32(a.At(0, "the session id"), "the session id"));
             s.numbers.push_back(ParseInt32(a.At(1, "the UI mode"), "the UI mode"));
             a.AtMost(2, "session ID UIMODE");
         }},
        {"asic",
         [](const Args& a, Step& s) {
             ParseTable(a, s, StepKind::kAsic, "asic", {"update", "recovery", "status"});
         }},
        {"platform",
         [](const Args& a, Step& s) {
             ParseTable(a, s, StepKind::kPlatform, "platform", {"framedrop", "tx2", "waitlocked"});
         }},
        {"sensors",
         [](const Args& a, Step& s) {
             s.kind = StepKind::kSensors;
             s.word = OnOrOff(a);
             a.AtMost(1, "sensors on|off");
         }},
        {"sensor",
         [](const Args& a, Step& s) {
             const std::string usage =
                 "sensor INDEX [off] [devidx=N] [vc=ID,...|vc=count:N] [duration=N] "
                 "[exposure=N] [readout=N] [readmargin=N]";
             s.kind = StepKind::kSensor;
             // Read as a 64-bit number, since the upper half of the unsigned 32-bit range does not
             // fit in int32_t.
             s.numbers.push_back(
                 ParseInt(a.At(0, "the sensor index"), "the sensor index", 0, UINT32_MAX));
             // Without off the word stays as the new Step has it. Options are accepted in both
             // cases.
             if (a.positional.size() > 1) {
                 if (a.positional[1] != "off") Refuse("expected off or options: " + usage);
                 s.word = "off";
                 a.AtMost(2, usage);
             }
             a.OnlyOptions({"devidx", "vc", "duration", "exposure", "readout", "readmargin"},
                           usage);
             if (const std::string* v = a.Option("devidx")) {
                 s.sensor.devIdx = static_cast<uint32_t>(ParseInt(*v, "devidx=", 0, UINT32_MAX));
             }
             if (const std::string* v = a.Option("vc")) s.sensor.vcIds = ParseVcIds(*v);
             if (const std::string* v = a.Option("duration")) {
                 s.sensor.frameDuration = ParseInt32(*v, "duration=");
             }
             if (const std::string* v = a.Option("exposure")) {
                 s.sensor.exposureMargin = ParseInt32(*v, "exposure=");
             }
             if (const std::string* v = a.Option("readout")) {
                 s.sensor.readoutLength = ParseInt32(*v, "readout=");
             }
             if (const std::string* v = a.Option("readmargin")) {
                 s.sensor.readMargin = ParseInt32(*v, "readmargin=");
             }
         }},
        {"log",
         [](const Args& a, Step& s) {
             s.kind = StepKind::kLog;
             // With no word after log this is the custom form, where all three options are
             // required.
             if (a.positional.empty()) {
                 a.OnlyOptions({"level", "mask", "mode"},
                               "log on|off or log level=N mask=N mode=N");
                 s.word = "custom";
                 // The loop fixes the order in numbers whatever the order in the line: log mode=3
                 // level=1 mask=2 stores 1, 2, 3.
                 for (const char* key : {"level", "mask", "mode"}) {
                     const std::string* v = a.Option(key);
                     if (v == nullptr)
                         Refuse(std::string("missing option: expected ") + key + "=N");
                     s.numbers.push_back(ParseInt(*v, std::string(key) + "=", 0, UINT32_MAX));
                 }
                 // Without this return OnOrOff would refuse the line for its missing word.
                 return;
             }
             s.word = OnOrOff(a);
             a.AtMost(1, "log on|off");
         }},
        {"save",
         [](const Args& a, Step& s) {
             s.kind = StepKind::kSave;
             s.reqId = ParseReqId(a.At(0, "a request id"));
             // Arguments 1 to 3 go to awb[0] to awb[2], narrowed from double to float; argument 4
             // is an integer and has its own field.
             for (int i = 0; i < 3; ++i) {
                 s.awb[i] = static_cast<float>(ParseReal(
                     a.At(1 + i, "AWB parameter " + std::to_string(i + 1)), "an AWB parameter"));
             }
             s.awb4 = ParseInt32(a.At(4, "AWB parameter 4 (an integer)"), "AWB parameter 4");
             a.AtMost(5, "save REQID AWB1 AWB2 AWB3 AWB4");
         }},
        {"request",
         [](const Args& a, Step& s) { ParseRecordCommand(a, s, StepKind::kRequest, "request"); }},
        {"result",
         [](const Args& a, Step& s) { ParseRecordCommand(a, s, StepKind::kResult, "result"); }},
        {"command",
         [](const Args& a, Step& s) {
             s.kind = StepKind::kCommand;
             // Any 32-bit value is accepted, so a scenario can also send commands that have no
             // verb of their own.
             s.numbers.push_back(ParseInt32(a.At(0, "a command value"), "the command value"));
             s.reqId = ParseReqId(a.At(1, "a request id"));
             a.AtMost(2, "command VALUE REQID");
         }},
        {"querymode",
         [](const Args& a, Step& s) {
             s.kind = StepKind::kQueryMode;
             s.reqId = ParseReqId(a.At(0, "a request id"));
             s.numbers.push_back(ParseInt32(a.At(1, "a scenario id"), "the scenario id"));
             if (a.positional.size() > 2) {
                 if (a.positional[2] != "raw")
                     Refuse("expected raw, got '" + a.positional[2] + "'");
                 s.raw = true;
             }
             a.AtMost(3, "querymode REQID SCENARIO [raw]");
         }},
        {"querydrv",
         [](const Args& a, Step& s) {
             s.kind = StepKind::kQueryDrv;
             s.reqId = ParseReqId(a.At(0, "a request id"));
             s.numbers.push_back(ParseInt32(a.At(1, "a sensor index"), "the sensor index"));
             s.numbers.push_back(ParseInt32(a.At(2, "a scenario id"), "the scenario id"));
             a.AtMost(3, "querydrv REQID SENSOR SCENARIO");
         }},
        {"status",
         [](const Args& a, Step& s) {
             s.kind = StepKind::kStatus;
             s.numbers.push_back(ParseInt32(a.At(0, "a status"), "the status"));
             a.AtMost(1, "status N");
         }},
        {"recovery",
         [](const Args& a, Step& s) {
             s.kind = StepKind::kRecovery;
             if (!a.positional.empty()) {
                 // Keeps a bare recovery apart from recovery 0.
                 s.hasValue = true;
                 s.numbers.push_back(ParseInt32(a.positional[0], "the recovery value"));
             }
             a.AtMost(1, "recovery [N]");
         }},
        {"framedrop",
         [](const Args& a, Step& s) {
             s.kind = StepKind::kFrameDrop;
             s.numbers.push_back(
                 ParseInt(a.At(0, "a 64-bit value"), "the frame-drop value", INT64_MIN, INT64_MAX));
             a.AtMost(1, "framedrop N");
         }},
        {"tx2",
         [](const Args& a, Step& s) {
             s.kind = StepKind::kTx2;
             a.AtMost(0, "tx2");
         }},
        {"waitlocked",
         [](const Args& a, Step& s) {
             s.kind = StepKind::kWaitLocked;
             a.AtMost(0, "waitlocked");
         }},
        {"tag",
         [](const Args& a, Step& s) {
             s.kind = StepKind::kTag;
             s.word = a.At(0, "absent or a value");
             // For absent, numbers stays empty, so a reader must look at word before taking
             // numbers[0].
             if (s.word != "absent") s.numbers.push_back(ParseInt32(s.word, "the tag value"));
             a.AtMost(1, "tag absent|N");
         }},
        {"abp",
         [](const Args& a, Step& s) {
             s.kind = StepKind::kAbp;
             a.AtMost(0, "abp");
         }},
        {"handoff",
         [](const Args& a, Step& s) {
             s.kind = StepKind::kHandoff;
             s.word = a.At(0, "recovery or update");
             if (s.word != "recovery" && s.word != "update") {
                 Refuse("expected recovery or update, got '" + s.word + "'");
             }
             a.AtMost(1, "handoff recovery|update");
             a.OnlyOptions({}, "handoff recovery|update");
         }},
        {"frames",
         [](const Args& a, Step& s) {
             const std::string usage = "frames N fps=F [sensor=I] [scenario=S] [from=REQID]";
             s.kind = StepKind::kFrames;
             s.count = ParseInt(a.At(0, "a frame count"), "the frame count", 1,
                                Limits::kMaxFramesPerStream);
             a.AtMost(1, usage);
             a.OnlyOptions({"fps", "sensor", "scenario", "from"}, usage);
             const std::string* fps = a.Option("fps");
             if (fps == nullptr) Refuse("missing option: expected fps=F in " + usage);
             s.fps = ParseReal(*fps, "fps=");
             // Checked here, before ParseScenario divides by fps to get the length of the stream.
             if (s.fps < Limits::kMinFps || s.fps > Limits::kMaxFps) {
                 Refuse("fps=" + *fps + " is out of range: expected " +
                        std::to_string(Limits::kMinFps) + " to " + std::to_string(Limits::kMaxFps));
             }
             const std::string* sensor = a.Option("sensor");
             // Sensor and scenario are both pushed even when not given, with defaults 0 and 1, so
             // that they stay at indexes 0 and 1.
             s.numbers.push_back(sensor ? ParseInt32(*sensor, "sensor=") : 0);
             const std::string* scenario = a.Option("scenario");
             s.numbers.push_back(scenario ? ParseInt32(*scenario, "scenario=") : 1);
             if (const std::string* from = a.Option("from")) s.from = ParseReqId(*from);
         }},
        {"mark",
         [](const Args& a, Step& s) {
             s.kind = StepKind::kMark;
             s.word = a.At(0, "rss");
             if (s.word != "rss") Refuse("expected rss, got '" + s.word + "'");
             a.AtMost(1, "mark rss");
         }},
        {"wait",
         [](const Args& a, Step& s) {
             s.kind = StepKind::kWait;
             s.numbers.push_back(ParseInt(a.At(0, "milliseconds"), "the wait in milliseconds", 0,
                                          Limits::kMaxWaitMs));
             a.AtMost(1, "wait MS");
         }},
        {"expect",
         [](const Args& a, Step& s) {
             const std::string what = a.At(0, "what to expect: a count name, log, record or tag");
             if (what == "log") {
                 s.kind = StepKind::kExpectLog;
                 s.text = a.At(1, "the text a log line contains");
                 a.AtMost(2, "expect log \"TEXT\"");
             } else if (what == "record") {
                 s.kind = StepKind::kExpectRecord;
                 s.reqId = ParseReqId(a.At(1, "a request id"));
                 s.name = a.At(2, "a record field");
                 // Checking the name while parsing refuses a misspelt field before anything is
                 // played.
                 bool known = false;
                 for (const std::string& f : RecordFieldNames()) known = known || f == s.name;
                 if (!known) Refuse("unknown record field '" + s.name + "'");
                 s.text = a.At(3, "the field's value");
                 // Called only to refuse a value that is not a number; the result is dropped and
                 // the step keeps the text as written.
                 ParseReal(s.text, "the field's value");
                 a.AtMost(4, "expect record REQID FIELD VALUE");
             } else if (what == "tag") {
                 s.kind = StepKind::kExpectTag;
                 s.word = a.At(1, "absent or a value");
                 if (s.word != "absent") s.numbers.push_back(ParseInt32(s.word, "the tag value"));
                 a.AtMost(2, "expect tag absent|N");
             } else if (IsCountName(what)) {
                 s.kind = StepKind::kExpectCount;
                 s.name = what;
                 // The count as N, =N, >=N or <=N, the operator also standing alone.
                 size_t next = 1;
                 // next counts the arguments used so far. For >=5 it ends at 2; for >= 5 the
                 // operator uses up the first token, the number is taken from the second, and next
                 // ends at 3. AtMost below then refuses whatever follows in either spelling.
                 std::string value = a.At(next++, "a count, as N, >=N or <=N");
                 s.op = "=";
                 for (const char* op : {">=", "<=", "="}) {
                     // Matches only at the start of the text, so the order of the three operators
                     // does not matter: >=5 does not begin with =.
                     if (value.rfind(op, 0) != 0) continue;
                     s.op = op;
                     value = value.substr(strlen(op));
                     if (value.empty()) value = a.At(next++, "a count after " + s.op);
                     break;
                 }
                 s.numbers.push_back(ParseInt(value, "a count", 0, INT64_MAX));
                 a.AtMost(next, "expect " + what + " [>=|<=]N");
             } else {
                 Refuse("unknown expectation '" + what +
                        "': expected forwarded, recoveries, statuses, framedrops, tx2, "
                        "waitlocked, watchdogs, max-watchdogs, rss-growth-kb, log, record or tag");
             }
         }},
    };
    return parsers;
}

}  // namespace

// The names that expect record accepts: the 12 listed here and then VCID0 to VCID21, 34 in all.
// The list is built once, and callers share a reference to it.
const std::vector<std::string>& RecordFieldNames() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> n = {
            "isDCG",      "isEngineerMode",     "reqId",          "sensorIndex",
            "awbParam1",  "awbParam2",          "awbParam3",      "awbParam4",
            "sensorMode", "exposureMarginInUs", "readMarginInUs", "readoutLength"};
        for (int i = 0; i < 22; ++i) n.push_back("VCID" + std::to_string(i));
        return n;
    }();
    return names;
}

namespace {

// The step of a line's tokens (its first the verb); throws a Refusal for a bad one.
Step ParseStep(const std::vector<std::string>& tokens, int lineNumber) {
    // Needs at least one token; ParseScenario skips lines that have none.
    auto parser = Parsers().find(tokens[0]);
    if (parser == Parsers().end()) {
        std::string verbs;
        // Taken from the table itself, so a new verb shows up here without further work, in the
        // map's sorted order.
        for (const auto& [verb, unused] : Parsers()) verbs += (verbs.empty() ? "" : ", ") + verb;
        Refuse("unknown step '" + tokens[0] + "': expected one of " + verbs);
    }
    Step step{};
    step.line = lineNumber;
    for (const std::string& token : tokens) {  // the step as written, less comments
        if (!step.source.empty()) step.source += ' ';
        // Quotes are put back only where the token needs them to be read as one, so "5" in the
        // file is shown as 5 while "b c" keeps its quotes.
        const bool quote = token.empty() || token.find_first_of(" \t\"#") != std::string::npos;
        step.source += quote ? "\"" + token + "\"" : token;
    }
    // Runs last; if it throws, the half-filled step is discarded with the exception.
    parser->second(SplitArgs(tokens), step);
    return step;
}

}  // namespace

// Either errors is empty and scenario is filled, or there is at least one error and scenario is
// left as constructed. An empty text is no error and gives a scenario without steps.
ParseResult ParseScenario(const std::string& text, const std::string& name) {
    ParseResult result;
    Scenario scenario;
    scenario.name = name;
    int binaryLine = 0;
    std::string binary;
    // Comes before any line is parsed, because the messages further down quote tokens from the
    // text.
    if (FindBinary(text, &binaryLine, &binary)) {
        result.errors.push_back(
            ParseError{binaryLine, "a binary file, not a scenario: " + binary + "; expected text"});
        return result;
    }
    int lineNumber = 0;
    size_t start = 0;
    // A last line without a newline is still read, and a newline at the very end does not add an
    // empty line.
    while (start < text.size()) {
        ++lineNumber;
        const size_t end = text.find('\n', start);
        const std::string line =
            text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        start = end == std::string::npos ? text.size() : end + 1;
        // The limits of the whole text end the parse; a bad line only itself.
        bool whole = true;
        try {
            if (static_cast<size_t>(lineNumber) > Limits::kMaxLines) {
                Refuse("too many lines: at most " + std::to_string(Limits::kMaxLines));
            }
            // From here on a refusal costs only this line, and the loop goes on to collect further
            // errors.
            whole = false;
            if (line.size() > Limits::kMaxLineLength) {
                Refuse("line of " + std::to_string(line.size()) + " characters: at most " +
                       std::to_string(Limits::kMaxLineLength));
            }
            const std::vector<std::string> tokens = Tokenize(line);
            // The line has already been counted, so the numbers of later lines still match the
            // file.
            if (tokens.empty()) continue;
            Step step = ParseStep(tokens, lineNumber);
            if (step.kind == StepKind::kFrames) {
                // The cap on frames belongs to the whole text, so exceeding it ends the parse. As
                // each count is itself bounded, the sum passes the cap by at most one stream.
                whole = true;
                scenario.totalFrames += step.count;
                if (scenario.totalFrames > Limits::kMaxTotalFrames) {
                    Refuse("too many frames in all: at most " +
                           std::to_string(Limits::kMaxTotalFrames));
                }
                whole = false;
                // Milliseconds per frame times frames: 900 frames at 30 fps last 30000 ms.
                // Computed in double, because integer division would cut 33.3 ms to 33. The
                // message divides the limit by 60000 to give minutes.
                if (1000.0 / step.fps * static_cast<double>(step.count) >
                    static_cast<double>(Limits::kMaxWaitMs) * 100) {
                    Refuse("frame stream too long: at most " +
                           std::to_string(Limits::kMaxWaitMs * 100 / 60000) + " minutes");
                }
            }
            scenario.steps.push_back(std::move(step));
        } catch (const Refusal& refusal) {
            // The step was never pushed, but the loop goes on unless the refusal was for the whole
            // text.
            result.errors.push_back(ParseError{lineNumber, refusal.message});
            if (whole) break;
        } catch (const std::exception& e) {  // e.g. out of memory on a pathological input
            result.errors.push_back(
                ParseError{lineNumber, std::string("cannot parse: ") + e.what()});
            break;
        }
    }
    // A single bad line withholds all the steps, so a caller never gets a scenario with steps left
    // out.
    if (result.errors.empty()) result.scenario = std::move(scenario);
    return result;
}

// Makes waitMs the value of the wait property throughout the run. The value skips the length check
// of set, but a 64-bit number has at most 20 characters, well under the limit. The scenario must
// not be null.
void OverrideWaitTime(Scenario* scenario, int64_t waitMs) {
    const std::string value = std::to_string(waitMs);
    for (Step& step : scenario->steps) {
        // Clear steps are rewritten too; otherwise one of them would remove the override in the
        // middle of the run.
        if ((step.kind != StepKind::kSet && step.kind != StepKind::kClear) ||
            step.name != kWaitProperty) {
            continue;
        }
        // Must be built while source still holds the old text. With 50 in place of 100, it reads:
        // set, the name, 50 (--wait, instead of set, the name, 100).
        step.source = "set " + std::string(kWaitProperty) + " " + value + " (--wait, instead of " +
                      step.source + ")";
        step.kind = StepKind::kSet;
        step.text = value;
    }
    // Covers a scenario that does not set the property at all, or sets it only after other steps.
    Step first{};
    first.kind = StepKind::kSet;
    first.name = kWaitProperty;
    first.text = value;
    first.source = "set " + std::string(kWaitProperty) + " " + value + " (--wait)";
    // Inserted after the loop, which would otherwise rewrite this step as well. Inserting at the
    // front moves every other step, so references and indexes into steps taken earlier no longer
    // hold.
    scenario->steps.insert(scenario->steps.begin(), first);
}

}  // namespace gc1sim
