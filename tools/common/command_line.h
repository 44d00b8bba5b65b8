// What the GC1 tools' command lines share, so that gc1sim and gc1log word the same things the
// same way: a usage error, an unknown option, the version line, whole-number option values.
#pragma once

#include <cstdint>
#include <string>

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

// "1 recovery", "2 recoveries".
inline std::string Plural(int64_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// "gc1sim 1.5.0", what --version prints.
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
