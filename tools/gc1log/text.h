// Small text helpers the reader, the model and the reports share.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "command_line.h"

namespace gc1log {

inline bool StartsWith(std::string_view text, std::string_view start) {
    return text.substr(0, start.size()) == start;
}

inline std::string_view TrimRight(std::string_view text) {
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    return text;
}

inline std::string_view Trim(std::string_view text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    return TrimRight(text);
}

inline bool EndsWith(std::string_view text, std::string_view end) {
    return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

// A count with its noun: "1 line", "3 lines", worded as every tool words it.
using gc1tools::Plural;

}  // namespace gc1log
