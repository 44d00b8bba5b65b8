// The line forms logcat writes, in every format that carries tags, and their fields.
//
//   gc1log::Fields fields;
//   if (gc1log::ParseLine(text, known, &fields)) use(fields.tag, fields.message);
//
// A `long` entry is a header line ("[ TIME PID:TID P/TAG ]") and then its message lines; the others
// hold the whole entry on one line. Views in Fields point into the text parsed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace gc1log {

enum class Format { kUnknown, kThreadtime, kTime, kBrief, kLong, kProcess, kTag };

const char* FormatName(Format format);

enum Modifier : unsigned {
    kYear = 1,
    kUsec = 2,
    kNsec = 4,
    kEpoch = 8,
    kMonotonic = 16,
    kZone = 32,
    kUid = 64,
    kColor = 128,
};

// "year usec uid": the modifiers' names, as logcat's -v takes them.
std::string ModifierNames(unsigned bits);

struct TimeParts {
    bool wall = false;  // a date and a time of day; else seconds (epoch or since boot)
    int year = 0;       // 0: not written
    int month = 0, day = 0, hour = 0, minute = 0, second = 0;
    int64_t seconds = 0;
    int64_t fractionUs = 0;
    int zoneMinutes = 0;  // east of UTC
};

// What a message line or a long-format header holds.
struct Fields {
    Format format = Format::kUnknown;
    unsigned modifiers = 0;
    bool hasTime = false;
    TimeParts time;
    std::string_view timeText;
    bool hasPid = false;
    int32_t pid = 0;
    bool hasTid = false;
    int32_t tid = 0;
    char priority = '?';
    std::string_view tag;
    std::string_view message;
};

// A message line in the known format, else in any other, most specific first.
bool ParseLine(std::string_view line, Format known, Fields* f);
// A `long` entry's header.
bool LongHeader(std::string_view line, Fields* f);
// `thread`: "P([UID:]PID:TID) message", a format without tags.
bool LooksLikeThreadFormat(std::string_view line);
// `raw`: the library's message alone, "[Op] [Op] ...".
bool LooksLikeBareLibraryMessage(std::string_view line);

bool ValidUtf8(std::string_view text);
// The text with U+FFFD for each byte that does not begin a valid UTF-8 sequence.
void ReplaceBadUtf8(std::string_view text, std::string* out);
// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t DaysFromCivil(int64_t y, int m, int d);

}  // namespace gc1log
