// Feeds any bytes to gc1log's log reader as one input and reads it to the end: it must neither
// crash nor hang, and each line it hands out must lie within the input's limits and be one it wants
// (the library's, logd's notices, the system setting its clock).
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "logcat.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    gc1log::LogReader reader("fuzz.log", input);
    gc1log::LogLine line;
    std::string error;
    uint64_t handedOut = 0;
    while (reader.Next(&line, &error)) {
        const bool clockSet =
            line.message.substr(0, sizeof(gc1log::kClockMessage) - 1) == gc1log::kClockMessage;
        if (line.tag != gc1log::kLibraryTag && line.tag != gc1log::kChattyTag && !clockSet) {
            abort();
        }
        if (line.message.size() > gc1log::kMaxLineLength || line.line == 0) abort();
        if (line.line > reader.stats().lines) abort();
        ++handedOut;
    }
    const gc1log::ReaderStats& stats = reader.stats();
    if (handedOut + stats.damagedLines + stats.overlongLines > stats.lines) abort();
    if (!error.empty() && error.rfind("fuzz.log:", 0) != 0) abort();
    return 0;
}
