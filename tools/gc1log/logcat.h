// Reads a phone's log and hands out the lines of the library's tag and of logd's notices.
//
//   gc1log::LogReader reader({"bugreport.zip", "-"});
//   gc1log::LogLine line;
//   std::string error;
//   while (reader.Next(&line, &error)) { ... }
//   if (!error.empty()) { print error; exit 2 }
//
// It reads logcat text in every format logcat writes that carries tags (threadtime, time, brief,
// long, process, tag, with any of their modifiers), a bugreport's text (only its logcat sections
// that print messages; LAST LOGCAT is the previous boot), and either of them gzip-compressed or
// inside a bugreport's zip, in UTF-8 or in UTF-16 with its byte-order mark. A line ends at LF
// and any CRs before it. The format is recognised from the lines themselves. Several inputs are
// read in the order given, as one log; line numbers restart with each.
//
// Memory stays bounded whatever the input: the text is read in fixed buffers, a line over 64 KiB
// is counted and skipped, and only lines that may hold a wanted tag are parsed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "input.h"
#include "logline.h"

namespace gc1log {

constexpr char kLibraryTag[] = "ZovAZORora";
constexpr char kChattyTag[] = "chatty";
// The system's line where it sets the wall clock, "Setting time of day to sec=N", written just
// before it does by the alarm service's native part (tag "AlarmManagerService") or, on newer
// builds, by the system clock's (tag "SystemClockTime").
constexpr char kClockMessage[] = "Setting time of day to sec=";
constexpr size_t kMaxLineLength = 64 * 1024;

struct InputFormat {
    std::string file;
    bool bugreport = false;
    std::string format;     // "threadtime", "long", ...; empty when no message line was recognised
    std::string modifiers;  // e.g. "year usec uid", as far as the lines show them
    uint64_t lines = 0;     // lines of this input
    uint64_t logcatLines = 0;  // of them, lines of logcat text (a plain log once its format was
                               // recognised, a bugreport's logcat sections)
    bool binary = false;       // its first bytes hold NUL or other control bytes: not text
    std::string encoding;      // "UTF-16LE", "UTF-16BE": read converted to UTF-8; empty for UTF-8
    uint64_t replacedCharacters = 0;  // of such text, those that became U+FFFD (lone surrogates,
                                      // an odd last byte)
    uint64_t damagedLines = 0;        // lines with the library's tag that could not be read
    uint64_t firstDamagedLine = 0;    // the first of them; 0: none
    std::string firstDamagedText;     // its first kKeptTextBytes bytes, as read
    std::string firstDamagedFile;     // where it is: the input, or its zip's entry

    // What a bugreport says of itself, from dumpstate's header and SYSTEM PROPERTIES; empty where
    // it does not say (a plain logcat says none of it).
    std::string dumpstateTime;           // "== dumpstate: 2026-12-23 10:05:00"
    std::string build;                   // "Build: ..."
    std::string fingerprint;             // "Build fingerprint: '...'", without the quotes
    std::string sdkVersion;              // "Android SDK version: ..."
    std::string bugreportFormatVersion;  // "Bugreport format version: ..."
    std::string model;                   // [ro.product.model]
    // [ro.build.version.release] and [ro.build.id], else the build fingerprint's.
    std::string androidVersion;
    std::string buildId;
    int sdk = 0;  // "Android SDK version: N", else [ro.build.version.sdk]; 0 where not said
    bool hasWaitProperty = false;  // [vendor.debug.gc1recovery.milliseconds] is listed
    std::string waitProperty;
    std::string recoveryEnable;  // [vendor.debug.gc1recovery.enable]; empty when not listed
    uint64_t repeatedLines = 0;  // wanted lines of a later SYSTEM LOG pass or logcat run that the
                                 // one before held
    bool unpacked = false;       // read from a zip or a compressed stream
    uint64_t persistedLogs = 0;  // logs of logpersist's in the zip, read before its text
    // A bugreport's logcat sections that end in dumpstate's "*** command 'logcat ...' timed out
    // after ...": logcat hung and was killed. The first such line, as read.
    uint64_t timedOutSections = 0;
    std::string firstTimedOut;
};

// What the library reads from a property's text: strtoimax with base 0, the default for empty
// text, text without digits and values outside 32 bits.
int64_t PropertyInt32(std::string_view text, int32_t fallback);

struct ReaderStats {
    uint64_t lines = 0;           // every line read, of every input
    uint64_t damagedLines = 0;    // had a wanted tag but could not be read (cut, NUL, bad bytes)
    uint64_t overlongLines = 0;   // over 64 KiB: counted and skipped
    uint64_t strayByteLines = 0;  // wanted lines with bytes not UTF-8: read, U+FFFD for those
    std::string format;  // the inputs', e.g. "threadtime uid" or "bugreport: threadtime uid, long"
    bool sawTimelessFormat = false;   // brief, process or tag: no times
    uint64_t sectionsRead = 0;        // a bugreport's logcat sections that were read
    uint64_t sectionsSkipped = 0;     // and its other sections
    std::vector<InputFormat> inputs;  // one per input opened, in order
};

// How a plain file of at least two blocks is read: threads of them read its blocks ahead of the
// reader and mark in them the lines it looks at (scan_ahead.h); with 0 the reader reads them
// itself. What the reader gives is the same for every number. block 0 is the default size.
struct ScanOptions {
    int threads = 0;
    size_t block = 0;
};

class LogReader {
public:
    // The inputs are read in this order as one log; "-" is standard input. With readAhead a
    // compressed input is decompressed on a thread of its own, a block ahead (read_ahead.h).
    explicit LogReader(std::vector<std::string> inputs, bool readAhead = false,
                       ScanOptions scan = ScanOptions());
    // One input held in memory (data must outlive the reader), shown under the given name.
    LogReader(std::string name, std::string_view data);
    // One input read from a source the caller opened (a stream followed as it grows), shown under
    // the given name.
    LogReader(std::string name, std::unique_ptr<ByteSource> source);
    ~LogReader();

    // The next line whose tag is the library's or "chatty", or where the system set its wall
    // clock. false at the end, or on an error,
    // which *error then holds as "FILE: what was wrong" or "FILE:LINE: what was wrong and what was
    // expected".
    bool Next(LogLine* line, std::string* error);

    const ReaderStats& stats() const;

private:
    class Impl;
    std::unique_ptr<Impl> mImpl;
};

}  // namespace gc1log
