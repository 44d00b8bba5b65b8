// One message of a phone's log, as the reader hands it to the session model.
//
// The reader (logcat.h) turns logcat text, in any of the formats logcat writes, into LogLines;
// the session model (session.h) rebuilds each process's GC1 session from them. Views point into
// the reader's buffers and stay valid only until the next call of LogReader::Next.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace gc1log {

// How much of a line's text the reader and the model keep to show a line they could not read.
constexpr size_t kKeptTextBytes = 256;

struct LogLine {
    std::string_view file;   // the input, and within a zip the entry: "bugreport.zip:ENTRY"
    std::string_view input;  // the input as named on the command line; "-" for standard input
    uint64_t line = 0;    // 1-based, in the text as read (decompressed); in `long`, the message's
    int boot = 0;         // 0: this boot; 1: a bugreport's previous boot (LAST LOGCAT)
    bool hasPid = false;  // false in `tag`: one process
    int32_t pid = 0;
    bool hasTid = false;
    int32_t tid = 0;
    bool hasTime = false;  // false in `brief`, `process` and `tag`
    int64_t timeUs = 0;    // microseconds on the log's clock; wall times get their year inferred
    std::string_view timeText;  // the time as the log wrote it, for reports; empty without time
    char priority = '?';        // V D I W E F A
    std::string_view tag;       // without its padding
    std::string_view message;   // without the line end
    std::string_view text;      // the whole line as read, without the line end
    // Lines of one stretch are continuous text; a join of two captures (files, a bugreport's
    // passes, logcat runs appended to one file) or the wall clock set between them begins another.
    uint32_t stretch = 0;
    // On the first line after such a join, what it is; empty on every other line.
    std::string_view join;
    bool clockJoin = false;  // the join is where the wall clock was set
    // Where the local time (without a zone) moved by a whole number of quarter hours since the
    // line handed out before, with no line of the text inside the jump: the move, and the rest
    // of the jump (the time that passed, if it was the clock that moved). 0 on other lines.
    int64_t clockShiftUs = 0;
    int64_t clockRestUs = 0;
    // The move is a set of the wall clock by less than 7.5 minutes, at this "Setting time of
    // day" line: the times after it are on the clock set.
    bool clockSet = false;
};

}  // namespace gc1log
