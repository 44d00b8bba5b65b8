// UTF-8 as the GC1 tools check it: gc1sim refuses a scenario that is not text, and gc1log's JSON
// puts U+FFFD for bytes that are not UTF-8, and both must agree on what a valid sequence is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace gc1tools {

// The length of the UTF-8 sequence at text[i] (i < text.size()), or 0 when it is not one: overlong
// forms, surrogates, code points past U+10FFFF and sequences cut short by the end are refused.
inline size_t Utf8Length(std::string_view text, size_t i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    size_t n;
    uint32_t min;
    if (c < 0x80) return 1;
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
        min = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        min = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        min = 0x10000;
    } else {
        return 0;
    }
    if (i + n > text.size()) return 0;
    uint32_t code = c & (0x7F >> n);
    for (size_t k = 1; k < n; ++k) {
        const unsigned char next = static_cast<unsigned char>(text[i + k]);
        if ((next & 0xC0) != 0x80) return 0;
        code = (code << 6) | (next & 0x3F);
    }
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    return n;
}

}  // namespace gc1tools
