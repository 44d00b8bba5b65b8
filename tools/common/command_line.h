// What the GC1 tools' command lines share, so that gc1sim and gc1log word the same things the
// same way: a usage error, an unknown option, the version line, whole-number option values, counted
// nouns, what getopt_long refused.
#pragma once

#include <getopt.h>

#include <cstdint>
#include <string>
#include <vector>

#include "version.h"

namespace gc1tools {

// "gc1sim: --wait needs a value (see gc1sim --help)"
inline std::string UsageError(const std::string& program, const std::string& what) {
    return program + ": " + what + " (see " + program + " --help)";
}

// "gc1sim: unknown option --foo (see gc1sim --help)"
inline std::string UnknownOption(const std::string& program, const std::string& option) {
    return UsageError(program, "unknown option " + option);
}

// A count with its noun: "1 recovery", "2 recoveries".
inline std::string Plural(int64_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// What getopt_long refused in arg, given the code it returned (':' or '?') and the tool's long
// options: "--wait needs a value", "unknown option --frobnicate", "--quiet takes no value",
// "option --base is short for more than one: --baseline, --baseline-night".
inline std::string RefusedOption(int code, const std::string& arg, const option* longOptions) {
    const std::string name = arg.substr(0, arg.find('='));
    if (code == ':') return name + " needs a value";
    if (arg.compare(0, 2, "--") != 0) {
        return "unknown option " +
               (optopt != 0 ? std::string("-") + static_cast<char>(optopt) : arg);
    }
    std::vector<std::string> matches;
    for (const option* o = longOptions; o->name != nullptr; ++o) {
        const std::string full = std::string("--") + o->name;
        if (full == name) return name + " takes no value";
        if (full.compare(0, name.size(), name) == 0) matches.push_back(full);
    }
    // One match: an option shortened, given a value it does not take.
    if (matches.size() == 1) return matches[0] + " takes no value";
    if (matches.empty()) return "unknown option " + name;
    std::string list;
    for (const std::string& m : matches) list += (list.empty() ? "" : ", ") + m;
    return "option " + name + " is short for more than one: " + list;
}

// "gc1sim 1.6.0", what --version prints.
inline std::string VersionLine(const std::string& program) { return program + " " + kVersion; }

// A whole number of decimal digits from min to max; false for anything else (signs, blanks,
// hex, overflow).
inline bool ParseWholeNumber(const std::string& text, int64_t min, int64_t max, int64_t* value) {
    if (text.empty() || text.size() > 18) return false;
    int64_t n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        n = n * 10 + (c - '0');
    }
    if (n < min || n > max) return false;
    *value = n;
    return true;
}

}  // namespace gc1tools
