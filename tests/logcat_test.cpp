// The log reader: what it hands out of each logcat format, a bugreport's sections, compressed
// input, damaged lines and several inputs.
#include "logcat.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace gc1log {
namespace {

// A LogLine with its own copies of the text.
struct Got {
    // The input's name as the reader gives it: "phone.log" for text from ReadText, "-" for
    // standard input, otherwise the path that was passed in.
    std::string file;
    // Counted from 1 within its own input. In the `long` format it is the number of the message
    // line, not that of the header above it.
    uint64_t line = 0;
    // 0 for an ordinary log, 1 for lines out of a bugreport's LAST LOGCAT section, which were
    // logged before the last restart.
    int boot = 0;
    // Tells a missing pid from a pid of 0: the `tag` format prints none, and pid then stays 0.
    // hasTid and hasTime do the same for their fields.
    bool hasPid = false;
    int32_t pid = 0;
    bool hasTid = false;
    int32_t tid = 0;
    bool hasTime = false;
    // Microseconds. Where the log prints no year, the tests compare differences between two lines
    // and not the value itself, since the absolute time rests on a year that the line does not
    // give.
    int64_t timeUs = 0;
    // The time as the line spells it, without the padding before it and without the zone after it:
    // "    23.018" gives "23.018", and "12:00:00.018 +0000" ends at the milliseconds.
    std::string timeText;
    char priority = '?';
    std::string tag;
    std::string message;
};

// Runs the reader to its end and copies what it hands out. Next returns false both at the end of
// the input and on an error, so the caller has to look at `error` to tell them apart; lines read
// before an error are still returned.
std::vector<Got> Drain(LogReader& reader, std::string* error) {
    std::vector<Got> got;
    // One LogLine serves every call to Next, so its text has to be copied into a Got before the
    // next round overwrites it.
    LogLine l;
    while (reader.Next(&l, error)) {
        // Got is filled by position: the values must stay in the order in which its fields are
        // declared, and a swapped pair of the same type would still compile.
        got.push_back(Got{std::string(l.file), l.line, l.boot, l.hasPid, l.pid, l.hasTid, l.tid,
                          l.hasTime, l.timeUs, std::string(l.timeText), l.priority,
                          std::string(l.tag), std::string(l.message)});
    }
    return got;
}

// Reads text from memory under the name "phone.log", which is why expected error messages begin
// with it. Both out parameters may be null; a caller that passes no `error` loses any error text,
// and sees a failure only through the lines that are absent.
std::vector<Got> ReadText(const std::string& text, std::string* error = nullptr,
                          ReaderStats* stats = nullptr) {
    LogReader reader("phone.log", text);
    std::string ignored;
    auto got = Drain(reader, error ? error : &ignored);
    // Taken after the drain, because the counts cover the whole input only once Next has returned
    // false.
    if (stats) *stats = reader.stats();
    return got;
}

// One threadtime line of ours, with its line end. The part before the message is 45 characters
// long, and kUnitsBefore repeats it for UTF-16; the two should be changed together.
std::string OneLine(const std::string& message) {
    return "03-01 12:00:00.018   812   909 D ZovAZORora: " + message + "\n";
}

// UTF-16 with its byte-order mark: each char16_t one code unit, in the byte order asked for.
std::string Utf16(std::u16string_view units, bool bigEndian) {
    // The mark U+FEFF in the chosen order: FE FF for big-endian, FF FE for little-endian.
    std::string out = bigEndian ? "\xfe\xff" : "\xff\xfe";
    for (char16_t unit : units) {
        // U+1F4F7, for example, is the units D83D DCF7; little-endian writes them as 3D D8 F7 DC,
        // big-endian as D8 3D DC F7. Lone surrogates pass through unchanged, which the tests of
        // broken UTF-16 rely on.
        const char high = static_cast<char>(unit >> 8), low = static_cast<char>(unit & 0xff);
        out += bigEndian ? high : low;
        out += bigEndian ? low : high;
    }
    return out;
}

// Owns a fresh directory for one test and removes it with all its files at the end of the scope.
// It has to outlive the last read of a path from Write, so the tests declare it before the readers
// that open its files.
class TempDir {
public:
    TempDir() {
        // mkdtemp needs the six X at the end and writes the name it chose over them, hence a local
        // string that can be modified.
        std::string pattern = testing::TempDir() + "logcat_test.XXXXXX";
        mPath = mkdtemp(pattern.data());
    }
    // The single quotes keep a path with blanks in one piece for the shell.
    ~TempDir() { std::system(("rm -rf '" + mPath + "'").c_str()); }
    std::string Write(const std::string& name, const std::string& bytes) const {
        const std::string file = mPath + "/" + name;
        // The stream is a temporary: it is flushed and closed at the end of this statement, so the
        // file is complete before its path is returned.
        std::ofstream(file, std::ios::binary) << bytes;
        return file;
    }

private:
    std::string mPath;
};

// One logcat format with the single line the reader should hand out of it. Fields the format does
// not print are given as 0 or "", because the test compares them as well as their has-flags.
struct FormatCase {
    const char* name;
    std::string text;
    uint64_t line;
    bool hasPid;
    int32_t pid;
    bool hasTid;
    int32_t tid;
    const char* timeText;  // "" without time
    char priority;
    const char* tag;
    const char* message;
};

// GoogleTest finds this by the argument's type and prints the name when a case fails; without it
// the parameter would be dumped as raw bytes.
void PrintTo(const FormatCase& c, std::ostream* out) { *out << c.name; }

class FormatTest : public testing::TestWithParam<FormatCase> {};

TEST_P(FormatTest, HandsOutTheLineAsWritten) {
    const FormatCase& c = GetParam();
    std::string error;
    ReaderStats stats;
    const auto got = ReadText(c.text, &error, &stats);
    EXPECT_EQ(error, "");
    // An ASSERT and not an EXPECT, since the checks below read got[0], which an empty result does
    // not have.
    ASSERT_EQ(got.size(), 1u) << c.text;
    EXPECT_EQ(got[0].line, c.line);
    EXPECT_EQ(got[0].hasPid, c.hasPid);
    EXPECT_EQ(got[0].pid, c.pid);
    EXPECT_EQ(got[0].hasTid, c.hasTid);
    EXPECT_EQ(got[0].tid, c.tid);
    // hasTime has no field of its own in the case: an empty timeText stands for a format without
    // time. The same test gives sawTimelessFormat further down, so `brief`, `process` and `tag`
    // have to set it.
    EXPECT_EQ(got[0].hasTime, *c.timeText != '\0');
    EXPECT_EQ(got[0].timeText, c.timeText);
    EXPECT_EQ(got[0].priority, c.priority);
    EXPECT_EQ(got[0].tag, c.tag);
    EXPECT_EQ(got[0].message, c.message);
    EXPECT_EQ(stats.sawTimelessFormat, *c.timeText == '\0');
    EXPECT_EQ(stats.damagedLines, 0u);
}

// Holds a ": " of its own, after "value", so a reader that cut the tag at the last ": " of the
// line instead of the first would fail on it.
const char kMsg[] = "[CheckGC1Status] [CheckGC1Status] egStatus value: 1, mSessionId 3, mUiMode 0";

// The cases vary one thing at a time. Ids wider than their column, a zone, a uid column, colour
// escapes, CR LF and an absent line end must leave ids, tag and message as they are. The uid comes
// before the pid, so "( 1047:  812)" has to give 812. A line tagged chatty is handed out beside
// ours, its tag without the padding. The \x01 that `printable` wrote as four characters stays as
// those four characters.
INSTANTIATE_TEST_SUITE_P(
    Formats, FormatTest,
    testing::Values(
        FormatCase{"threadtime",
                   std::string("03-01 12:00:00.018   812   909 D ZovAZORora: ") + kMsg, 1, true,
                   812, true, 909, "03-01 12:00:00.018", 'D', "ZovAZORora", kMsg},
        FormatCase{"threadtime_padded_tag_chatty",
                   "03-01 12:00:00.018   466   466 I chatty  : uid=1047(cameraserver) "
                   "identical 3 lines\n",
                   1, true, 466, true, 466, "03-01 12:00:00.018", 'I', "chatty",
                   "uid=1047(cameraserver) identical 3 lines"},
        FormatCase{"threadtime_seven_digit_ids",
                   "03-01 12:00:00.018 1234567 7654321 W ZovAZORora: [Op] [Op] x\n", 1, true,
                   1234567, true, 7654321, "03-01 12:00:00.018", 'W', "ZovAZORora", "[Op] [Op] x"},
        FormatCase{"time", "03-01 12:00:00.018 D/ZovAZORora(  812): [Op] [Op] x\n", 1, true, 812,
                   false, 0, "03-01 12:00:00.018", 'D', "ZovAZORora", "[Op] [Op] x"},
        FormatCase{"brief", "D/ZovAZORora(  812): [Op] [Op] x\n", 1, true, 812, false, 0, "", 'D',
                   "ZovAZORora", "[Op] [Op] x"},
        FormatCase{"process", "D(  812) [Op] [Op] x  (ZovAZORora)\n", 1, true, 812, false, 0, "",
                   'D', "ZovAZORora", "[Op] [Op] x"},
        FormatCase{"tag", "D/ZovAZORora: [Op] [Op] x\n", 1, false, 0, false, 0, "", 'D',
                   "ZovAZORora", "[Op] [Op] x"},
        FormatCase{"long", "[ 03-01 12:00:00.018   812:  909 D/ZovAZORora ]\n[Op] [Op] x\n\n", 2,
                   true, 812, true, 909, "03-01 12:00:00.018", 'D', "ZovAZORora", "[Op] [Op] x"},
        FormatCase{"long_uid",
                   "[ 03-01 12:00:00.018  1047:  812:  909 D/ZovAZORora ]\n[Op] [Op] x\n\n", 2,
                   true, 812, true, 909, "03-01 12:00:00.018", 'D', "ZovAZORora", "[Op] [Op] x"},
        FormatCase{"year", "2026-03-01 12:00:00.018   812   909 D ZovAZORora: [Op] [Op] x\n", 1,
                   true, 812, true, 909, "2026-03-01 12:00:00.018", 'D', "ZovAZORora",
                   "[Op] [Op] x"},
        FormatCase{"usec", "03-01 12:00:00.018123   812   909 D ZovAZORora: [Op] [Op] x\n", 1, true,
                   812, true, 909, "03-01 12:00:00.018123", 'D', "ZovAZORora", "[Op] [Op] x"},
        FormatCase{"nsec", "03-01 12:00:00.018123456   812   909 D ZovAZORora: [Op] [Op] x\n", 1,
                   true, 812, true, 909, "03-01 12:00:00.018123456", 'D', "ZovAZORora",
                   "[Op] [Op] x"},
        FormatCase{"epoch", "1772366400.018   812   909 D ZovAZORora: [Op] [Op] x\n", 1, true, 812,
                   true, 909, "1772366400.018", 'D', "ZovAZORora", "[Op] [Op] x"},
        FormatCase{"monotonic", "    23.018   812   909 D ZovAZORora: [Op] [Op] x\n", 1, true, 812,
                   true, 909, "23.018", 'D', "ZovAZORora", "[Op] [Op] x"},
        FormatCase{"utc", "03-01 12:00:00.018 +0000   812   909 D ZovAZORora: [Op] [Op] x\n", 1,
                   true, 812, true, 909, "03-01 12:00:00.018", 'D', "ZovAZORora", "[Op] [Op] x"},
        FormatCase{"zone_name", "03-01 12:00:00.018 PST   812   909 D ZovAZORora: [Op] [Op] x\n", 1,
                   true, 812, true, 909, "03-01 12:00:00.018", 'D', "ZovAZORora", "[Op] [Op] x"},
        FormatCase{"uid_name", "03-01 12:00:00.018  root:   812   909 D ZovAZORora: [Op] [Op] x\n",
                   1, true, 812, true, 909, "03-01 12:00:00.018", 'D', "ZovAZORora", "[Op] [Op] x"},
        FormatCase{"uid_number",
                   "03-01 12:00:00.018 10123:   812   909 D ZovAZORora: [Op] [Op] x\n", 1, true,
                   812, true, 909, "03-01 12:00:00.018", 'D', "ZovAZORora", "[Op] [Op] x"},
        FormatCase{"uid_in_time", "03-01 12:00:00.018 D/ZovAZORora( 1047:  812): [Op] [Op] x\n", 1,
                   true, 812, false, 0, "03-01 12:00:00.018", 'D', "ZovAZORora", "[Op] [Op] x"},
        FormatCase{"printable", "03-01 12:00:00.018   812   909 D ZovAZORora: [Op] [Op] a\\x01b\n",
                   1, true, 812, true, 909, "03-01 12:00:00.018", 'D', "ZovAZORora",
                   "[Op] [Op] a\\x01b"},
        FormatCase{"color",
                   "\x1b[38;5;75m03-01 12:00:00.018   812   909 D ZovAZORora: [Op] [Op] x\x1b[0m\n",
                   1, true, 812, true, 909, "03-01 12:00:00.018", 'D', "ZovAZORora", "[Op] [Op] x"},
        FormatCase{"crlf", "03-01 12:00:00.018   812   909 D ZovAZORora: [Op] [Op] x\r\n", 1, true,
                   812, true, 909, "03-01 12:00:00.018", 'D', "ZovAZORora", "[Op] [Op] x"},
        FormatCase{"after_other_text",
                   "adb server started\n--------- beginning of main\n"
                   "03-01 12:00:00.018   812   909 D ZovAZORora: [Op] [Op] x\n",
                   3, true, 812, true, 909, "03-01 12:00:00.018", 'D', "ZovAZORora", "[Op] [Op] x"},
        FormatCase{"last_line_without_end",
                   "03-01 12:00:00.018   812   909 D ZovAZORora: [Op] [Op] x", 1, true, 812, true,
                   909, "03-01 12:00:00.018", 'D', "ZovAZORora", "[Op] [Op] x"}),
    [](const testing::TestParamInfo<FormatCase>& info) { return std::string(info.param.name); });

// Forms the platform's current formatter (liblog's android_log_formatLogLine) writes that
// Debian's older build of it, which tests/logcat_formats.cpp drives, cannot: uid names (only a
// phone looks them up), the basic colour escapes, seconds since boot for `monotonic`. With them,
// the forms of the uid column in every format. The format as the reader describes it shows
// which modifiers it recognised.
struct PlatformCase {
    // Becomes part of the test's name through the generator below the table, so it has to be
    // unique and made of letters, digits and underscores.
    const char* name;
    std::string text;
    int32_t pid;
    int32_t tid;  // 0: the format has none
    const char* timeText;
    // Can be checked only where the line fixes the moment by itself: a year with a zone, seconds
    // since the epoch, or seconds since boot.
    int64_t timeUs;  // -1: not checked
    // What stats.format should say: the format's own word first, then the modifiers the reader
    // recognised, separated by blanks, as in "threadtime year zone uid".
    const char* format;
};

void PrintTo(const PlatformCase& c, std::ostream* out) { *out << c.name; }

class PlatformFormTest : public testing::TestWithParam<PlatformCase> {};

// Tag and message are the same in the whole table, so they are written out here; a uid column
// taken for a pid, or an escape left in the text, shows up in the ids or in these two.
TEST_P(PlatformFormTest, GivesTheIdsAndTimeOfTheLine) {
    const PlatformCase& c = GetParam();
    std::string error;
    ReaderStats stats;
    const auto got = ReadText(c.text, &error, &stats);
    EXPECT_EQ(error, "");
    ASSERT_EQ(got.size(), 1u) << c.text;
    EXPECT_EQ(got[0].pid, c.pid);
    EXPECT_EQ(got[0].hasTid, c.tid != 0);
    EXPECT_EQ(got[0].tid, c.tid);
    EXPECT_EQ(got[0].timeText, c.timeText);
    if (c.timeUs >= 0) {
        EXPECT_EQ(got[0].timeUs, c.timeUs);
    }
    EXPECT_EQ(got[0].tag, "ZovAZORora");
    EXPECT_EQ(got[0].message, "[Op] [Op] x");
    EXPECT_EQ(stats.format, c.format);
    EXPECT_EQ(stats.damagedLines, 0u);
}

// In threadtime_zone_uid the local time 07:24:02.867 at -0330 is 10:54:02.867 UTC, which gives
// 1735037642867000 microseconds. The monotonic case reads "   123.456789" as 123456789
// microseconds, and its six decimals add `usec` to the format. Where the uid is unknown the
// columns are blank: the ids must still be found, and the format is expected without `uid`.
INSTANTIATE_TEST_SUITE_P(
    CurrentFormatter, PlatformFormTest,
    testing::Values(
        PlatformCase{"threadtime_uid_number",
                     "12-24 07:24:02.867  1047 16416 16417 D ZovAZORora: [Op] [Op] x\n", 16416,
                     16417, "12-24 07:24:02.867", -1, "threadtime uid"},
        PlatformCase{"threadtime_uid_name",
                     "02-18 04:26:31.829  logd   468   469 W ZovAZORora: [Op] [Op] x\n", 468, 469,
                     "02-18 04:26:31.829", -1, "threadtime uid"},
        PlatformCase{"threadtime_uid_name_of_five",
                     "02-18 04:26:31.829 radio  1234  1250 D ZovAZORora: [Op] [Op] x\n", 1234, 1250,
                     "02-18 04:26:31.829", -1, "threadtime uid"},
        PlatformCase{"threadtime_uid_of_another_user",
                     "12-24 07:24:02.867 1010123 16416 16417 D ZovAZORora: [Op] [Op] x\n", 16416,
                     16417, "12-24 07:24:02.867", -1, "threadtime uid"},
        // An unknown uid is six blanks: nothing shows the modifier.
        PlatformCase{"threadtime_uid_unknown",
                     "12-24 07:24:02.867       16416 16417 D ZovAZORora: [Op] [Op] x\n", 16416,
                     16417, "12-24 07:24:02.867", -1, "threadtime"},
        PlatformCase{"threadtime_zone_uid",
                     "2024-12-24 07:24:02.867 -0330  1047 16416 16417 D ZovAZORora: [Op] [Op] x\n",
                     16416, 16417, "2024-12-24 07:24:02.867", 1735037642867000,
                     "threadtime year zone uid"},
        PlatformCase{"threadtime_basic_colour",
                     "\x1b[34m12-24 07:24:02.867  1047 16416 16417 D ZovAZORora: [Op] [Op] x"
                     "\x1b[0m\n",
                     16416, 16417, "12-24 07:24:02.867", -1, "threadtime uid color"},
        PlatformCase{"threadtime_256_colour",
                     "\x1b[38;5;75m12-24 07:24:02.867  1047 16416 16417 D ZovAZORora: [Op] [Op] x"
                     "\x1b[0m\n",
                     16416, 16417, "12-24 07:24:02.867", -1, "threadtime uid color"},
        // A phone converts `monotonic` to seconds since boot, "%6lld".
        PlatformCase{"threadtime_monotonic_since_boot",
                     "   123.456789  logd   468   469 W ZovAZORora: [Op] [Op] x\n", 468, 469,
                     "123.456789", 123456789, "threadtime usec monotonic uid"},
        PlatformCase{"threadtime_epoch_padded",
                     "         1703402642.867 16416 16417 D ZovAZORora: [Op] [Op] x\n", 16416,
                     16417, "1703402642.867", 1703402642867000, "threadtime epoch"},
        PlatformCase{"long_uid_name",
                     "\x1b[33m[ 02-18 04:26:31.829  logd:  468:  469 W/ZovAZORora ]\n"
                     "[Op] [Op] x\x1b[0m\n\n",
                     468, 469, "02-18 04:26:31.829", -1, "long uid color"},
        PlatformCase{"long_uid_unknown",
                     "[ 12-24 07:24:02.867       16416:16417 D/ZovAZORora ]\n[Op] [Op] x\n\n",
                     16416, 16417, "12-24 07:24:02.867", -1, "long"},
        PlatformCase{"time_uid_name", "02-18 04:26:31.829 W/ZovAZORora( logd:  468): [Op] [Op] x\n",
                     468, 0, "02-18 04:26:31.829", -1, "time uid"},
        PlatformCase{"brief_uid_unknown", "D/ZovAZORora(      16416): [Op] [Op] x\n", 16416, 0, "",
                     -1, "brief"},
        PlatformCase{"process_uid_name", "W( logd:  468) [Op] [Op] x  (ZovAZORora)\n", 468, 0, "",
                     -1, "process uid"}),
    [](const testing::TestParamInfo<PlatformCase>& info) { return std::string(info.param.name); });

TEST(LogcatTest, OtherTagsAreSkippedEvenWhenTheirTextLooksLikeOurs) {
    ReaderStats stats;
    const auto got = ReadText(
        "03-01 12:00:00.000   100   101 I CameraService: ZovAZORora: [Op] [Op] x\n"
        "03-01 12:00:00.001   100   101 I ZovAZORoraX: [Op] [Op] x\n"
        "03-01 12:00:00.002   100   101 I chattyCathy: identical 3 lines\n"
        "--------- switch to system\n"
        "03-01 12:00:00.003   812   909 D ZovAZORora: [Op] [Op] ours\n",
        nullptr, &stats);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].line, 5u);
    EXPECT_EQ(got[0].message, "[Op] [Op] ours");
    EXPECT_EQ(stats.lines, 5u);
    EXPECT_EQ(stats.damagedLines, 0u);
    EXPECT_EQ(stats.format, "threadtime");
}

TEST(LogcatTest, EveryLineCountsWhateverItsLengthAndPlaceInTheBuffers) {
    // Some 3 MB, so that lines straddle buffer refills; lengths from empty to a few hundred
    // bytes put line ends everywhere within the reader's blocks.
    std::string text;
    // The line number and message of each line of ours, gathered while the text is built, so that
    // the check does not depend on the reader's own counting.
    std::vector<std::pair<uint64_t, std::string>> expected;
    const uint64_t count = 30000;
    for (uint64_t i = 1; i <= count; ++i) {
        // Each branch appends exactly one line, which makes i the line number; keep it so when
        // adding a kind. The order of the branches settles overlaps: 707 is divisible by both 7
        // and 101 and becomes a line of ours.
        if (i % 7 == 0) {
            const std::string message = "[Op] [Op] line " + std::to_string(i);
            text += OneLine(message);
            expected.emplace_back(i, message);
        } else if (i % 101 == 0) {
            text += "--------- beginning of main\n";
        } else if (i % 13 == 0) {
            text += "\n";
        } else {
            // 37 and 300 have no common factor, so i * 37 % 300 runs through the lengths 0 to 299:
            // i = 1 gives 37 characters, i = 300 gives none.
            text += "03-01 12:00:00.018   100   101 I Other: " + std::string((i * 37) % 300, 'x') +
                    "\n";
        }
    }
    ReaderStats stats;
    const auto got = ReadText(text, nullptr, &stats);
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i) {
        // Stops at the first difference: once a line is lost or counted twice, the numbers after
        // it would be off as well and bury the cause.
        ASSERT_EQ(got[i].line, expected[i].first);
        ASSERT_EQ(got[i].message, expected[i].second);
    }
    EXPECT_EQ(stats.lines, count);
}

TEST(LogcatTest, TimesBecomeMicrosecondsAcrossTheNewYear) {
    const auto got = ReadText(
        "12-31 23:59:59.500   812   909 D ZovAZORora: a\n"
        "01-01 00:00:00.250   812   909 D ZovAZORora: b\n"
        "03-01 00:00:00.250   812   909 D ZovAZORora: c\n");
    ASSERT_EQ(got.size(), 3u);
    // From 59.500 to 00.250 is 0.75 seconds. The lines print no year, so the step from December to
    // January has to raise it; otherwise the difference would be about a year, and negative.
    EXPECT_EQ(got[1].timeUs - got[0].timeUs, 750000);
    // The new year has no 29 February: the year went up, not down.
    EXPECT_EQ(got[2].timeUs - got[1].timeUs, int64_t{59} * 86400 * 1000000);
}

// Four forms of time in one text, so the reader has to cope with a form that changes from line to
// line.
TEST(LogcatTest, YearZoneAndSecondsFormsGiveTheirTimes) {
    const auto got = ReadText(
        "2024-02-28 12:00:00.000 +0100   812   909 D ZovAZORora: a\n"
        "2024-03-01 11:00:00.000 +0000   812   909 D ZovAZORora: b\n"
        "1772366400.018123   812   909 D ZovAZORora: c\n"
        "    23.018   812   909 D ZovAZORora: d\n");
    ASSERT_EQ(got.size(), 4u);
    // 12:00 at +0100 is 11:00 UTC, so the two times lie exactly 28 February to 1 March apart, 29
    // February between them. Were the zone ignored, the result would be an hour short.
    EXPECT_EQ(got[1].timeUs - got[0].timeUs, int64_t{2} * 86400 * 1000000);  // leap day
    EXPECT_EQ(got[2].timeUs, 1772366400018123);
    // Seconds since boot are converted like the others, with no date added: 23.018 is 23018000.
    EXPECT_EQ(got[3].timeUs, 23018000);
}

// In `long` the header carries the tag and ids for the message lines that follow, up to the blank
// line. Each message line of ours comes out as a LogLine of its own with the header's values; the
// second entry belongs to Other, and naming our tag in its message does not change that.
TEST(LogcatTest, LongEntriesHandOutEachMessageLineOfOurs) {
    ReaderStats stats;
    const auto got = ReadText(
        "[ 03-01 12:00:00.018   812:  909 D/ZovAZORora ]\n"
        "[Op] [Op] first\n"
        "\n"
        "[ 03-01 12:00:00.019   100:  101 I/Other ]\n"
        "[Op] [Op] not ours\n"
        "ZovAZORora mentioned\n"
        "\n"
        "[ 03-01 12:00:00.020   812:  910 D/ZovAZORora ]\n"
        "line one\n"
        "line two\n"
        "\n",
        nullptr, &stats);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].line, 2u);
    EXPECT_EQ(got[0].message, "[Op] [Op] first");
    EXPECT_EQ(got[1].line, 9u);
    EXPECT_EQ(got[1].message, "line one");
    EXPECT_EQ(got[1].tid, 910);
    EXPECT_EQ(got[2].line, 10u);
    EXPECT_EQ(got[2].message, "line two");
    EXPECT_EQ(got[2].timeText, "03-01 12:00:00.020");
    EXPECT_EQ(stats.lines, 11u);
    EXPECT_EQ(stats.format, "long");
}

// Each section holds a line with our tag, and its message names the place, so a wrongly read
// section shows itself. The last line stands after the footer of LAST LOGCAT, where no section is
// open any more.
const char kBugreport[] =
    "========================================================\n"
    "== dumpstate: 2026-03-01 12:00:00\n"
    "========================================================\n"
    "Build: test-keys\n"
    "------ DUMPSYS (/system/bin/dumpsys media.camera) ------\n"
    "03-01 12:00:00.000   812   909 D ZovAZORora: [Op] [Op] in dumpsys\n"
    "------ 0.01s was the duration of 'DUMPSYS' ------\n"
    "------ SYSTEM LOG (logcat -v threadtime -v printable -v uid -d *:v) ------\n"
    "--------- beginning of main\n"
    "03-01 12:00:01.000  1047:  812   909 D ZovAZORora: [Op] [Op] in system log\n"
    "------ 0.05s was the duration of 'SYSTEM LOG' ------\n"
    "------ LOGCAT STATISTICS (logcat -b all -S) ------\n"
    "03-01 12:00:02.000   812   909 D ZovAZORora: [Op] [Op] in statistics\n"
    "------ KERNEL LOG (dmesg) ------\n"
    "03-01 12:00:03.000   812   909 D ZovAZORora: [Op] [Op] in dmesg\n"
    "------ LAST LOGCAT (logcat -L -b all -v threadtime -v printable -v uid -d *:v) ------\n"
    "03-01 11:00:00.000  1047:  700   701 D ZovAZORora: [Op] [Op] last boot\n"
    "------ 0.02s was the duration of 'LAST LOGCAT' ------\n"
    "03-01 11:00:01.000  1047:  700   701 D ZovAZORora: [Op] [Op] after the section\n";

// Of the five section headers two run a logcat that prints messages; DUMPSYS, LOGCAT STATISTICS
// and KERNEL LOG are skipped. Footers with a duration are not counted as sections.
TEST(LogcatTest, BugreportReadsOnlyItsLogcatSections) {
    std::string error;
    ReaderStats stats;
    const auto got = ReadText(kBugreport, &error, &stats);
    EXPECT_EQ(error, "");
    ASSERT_EQ(got.size(), 2u);
    // Line numbers are those of the whole report, skipped sections included, so that a finding can
    // be looked up in the file.
    EXPECT_EQ(got[0].line, 10u);
    EXPECT_EQ(got[0].message, "[Op] [Op] in system log");
    EXPECT_EQ(got[0].boot, 0);
    EXPECT_EQ(got[1].line, 17u);
    EXPECT_EQ(got[1].message, "[Op] [Op] last boot");
    EXPECT_EQ(got[1].boot, 1);
    EXPECT_EQ(got[1].pid, 700);
    EXPECT_EQ(stats.sectionsRead, 2u);
    EXPECT_EQ(stats.sectionsSkipped, 3u);
    EXPECT_EQ(stats.format, "bugreport: threadtime uid");
}

// dumpstate prints SYSTEM LOG again once the rest is dumped, from the second its first pass
// ended: what the second pass repeats counts once, what is new is read. The header and
// SYSTEM PROPERTIES say which report it was.
TEST(LogcatTest, ABugreportsLaterSystemLogPassAddsOnlyWhatIsNew) {
    const std::string text =
        "========================================================\n"
        "== dumpstate: 2026-03-01 12:05:00\n"
        "========================================================\n"
        "\n"
        "Build: EX1A.260301.001\n"
        "Build fingerprint: 'tesk/phone/phone:15/EX1A.260301.001/42:user/release-keys'\n"
        "Bugreport format version: 2.0\n"
        "Android SDK version: 35\n"
        "------ SYSTEM LOG (logcat -v threadtime -v printable -v uid -d *:v) ------\n"
        "03-01 12:00:01.500  1047   812   909 D ZovAZORora: [Op] [Op] a\n"
        "03-01 12:00:02.200  1047   812   909 D ZovAZORora: [Op] [Op] b\n"
        "03-01 12:00:02.200  1047   812   909 D ZovAZORora: [Op] [Op] b\n"
        "03-01 12:00:02.300  1047   812   909 D ZovAZORora: [Op] [Op] c\n"
        "------ 0.05s was the duration of 'SYSTEM LOG' ------\n"
        "------ 0.01s was the duration of 'DUMPSYS PROTO' ------\n"
        "03-01 12:00:02.250  1047   812   909 D ZovAZORora: [Op] [Op] after a lone footer\n"
        "------ SYSTEM LOG (logcat -v threadtime -v printable -v uid -d *:v -T "
        "2026-03-01 12:00:02.000) ------\n"
        "03-01 12:00:02.200  1047   812   909 D ZovAZORora: [Op] [Op] b\n"
        "03-01 12:00:02.200  1047   812   909 D ZovAZORora: [Op] [Op] b\n"
        "03-01 12:00:02.250  1047   812   910 D ZovAZORora: [Op] [Op] late, on another thread\n"
        "03-01 12:00:02.300  1047   812   909 D ZovAZORora: [Op] [Op] c\n"
        "03-01 12:00:02.900  1047   812   909 D ZovAZORora: [Op] [Op] d\n"
        "------ 0.05s was the duration of 'SYSTEM LOG' ------\n"
        "------ SYSTEM PROPERTIES (getprop) ------\n"
        "[ro.build.version.release]: [15]\n"
        "[ro.product.model]: [GC1 Phone]\n"
        "[vendor.debug.gc1recovery.enable]: [1]\n"
        "[vendor.debug.gc1recovery.milliseconds]: [0x9c4]\n"
        "------ 0.01s was the duration of 'SYSTEM PROPERTIES' ------\n";
    std::string error;
    ReaderStats stats;
    const auto got = ReadText(text, &error, &stats);
    EXPECT_EQ(error, "");
    std::vector<std::string> messages;
    // Number and message are joined into one string, so a single comparison covers both and a
    // failure prints them together.
    for (const Got& g : got) messages.push_back(std::to_string(g.line) + " " + g.message);
    EXPECT_EQ(messages, (std::vector<std::string>{
                            "10 [Op] [Op] a", "11 [Op] [Op] b", "12 [Op] [Op] b", "13 [Op] [Op] c",
                            "20 [Op] [Op] late, on another thread", "22 [Op] [Op] d"}));
    ASSERT_EQ(stats.inputs.size(), 1u);
    const InputFormat& input = stats.inputs[0];
    EXPECT_EQ(input.repeatedLines, 3u);
    // Repeats are included: four lines of the first pass and five of the second.
    EXPECT_EQ(input.logcatLines, 9u);
    EXPECT_EQ(input.dumpstateTime, "2026-03-01 12:05:00");
    EXPECT_EQ(input.build, "EX1A.260301.001");
    EXPECT_EQ(input.fingerprint, "tesk/phone/phone:15/EX1A.260301.001/42:user/release-keys");
    EXPECT_EQ(input.bugreportFormatVersion, "2.0");
    EXPECT_EQ(input.sdkVersion, "35");
    EXPECT_EQ(input.androidVersion, "15");
    EXPECT_EQ(input.model, "GC1 Phone");
    EXPECT_EQ(input.recoveryEnable, "1");
    EXPECT_TRUE(input.hasWaitProperty);
    // 0x9c4 is 2500. The fallback passed here is 2000, so the result can only come from the
    // property's text.
    EXPECT_EQ(PropertyInt32(input.waitProperty, 2000), 2500);
}

// Which build a report came from: SYSTEM PROPERTIES where it lists them, else dumpstate's header
// and the build fingerprint; a plain logcat says none of it.
TEST(LogcatTest, AReportsBuildIsReadFromWhereverItSaysIt) {
    const std::string header =
        "========================================================\n"
        "== dumpstate: 2026-03-01 12:05:00\n"
        "========================================================\n"
        "\n";
    const std::string fingerprint =
        "Build fingerprint: 'tesk/phone/phone:14/EX1A.260301.001/42:user/release-keys'\n";
    const std::string log = "------ SYSTEM LOG (logcat -v threadtime -d *:v) ------\n" +
                            OneLine("[Op] [Op] a") +
                            "------ 0.05s was the duration of 'SYSTEM LOG' ------\n";
    // The text of a report and what should be learned from it. An empty string or an sdk of 0
    // means that the report does not say.
    struct Case {
        const char* name;
        std::string text;
        std::string androidVersion;
        std::string buildId;
        int sdk;
    };
    // In "properties" the build ids differ on purpose, ending in 002 in ro.build.id and in 001 in
    // the fingerprint: the property wins. The second case has no ro.build.version.release, so 13
    // comes from the fingerprint property, where the version follows the colon and the build id
    // the next slash. A fingerprint holds no SDK number, which leaves 0, and "(unknown)" gives 0
    // too.
    for (const Case& c : std::vector<Case>{
             {"properties",
              header + fingerprint + "Android SDK version: 34\n" + log +
                  "------ SYSTEM PROPERTIES (getprop) ------\n"
                  "[ro.build.id]: [EX1A.260301.002]\n"
                  "[ro.build.version.release]: [14]\n"
                  "[ro.build.version.sdk]: [34]\n",
              "14", "EX1A.260301.002", 34},
             {"properties, no header",
              "------ SYSTEM PROPERTIES (getprop) ------\n"
              "[ro.build.fingerprint]: [tesk/phone/phone:13/TQ1A.230205.002/7:user/release-keys]\n"
              "[ro.build.version.sdk]: [33]\n" +
                  log,
              "13", "TQ1A.230205.002", 33},
             {"fingerprint only", header + fingerprint + log, "14", "EX1A.260301.001", 0},
             {"SDK header only", header + "Android SDK version: 35\n" + log, "", "", 35},
             {"SDK unknown", header + "Android SDK version: (unknown)\n" + log, "", "", 0},
             {"plain logcat", OneLine("[Op] [Op] a"), "", "", 0},
         }) {
        std::string error;
        ReaderStats stats;
        const auto got = ReadText(c.text, &error, &stats);
        EXPECT_EQ(error, "") << c.name;
        // The log line must come through in every case, also where SYSTEM PROPERTIES stands ahead
        // of the log.
        EXPECT_EQ(got.size(), 1u) << c.name;
        ASSERT_EQ(stats.inputs.size(), 1u) << c.name;
        const InputFormat& input = stats.inputs[0];
        EXPECT_EQ(input.androidVersion, c.androidVersion) << c.name;
        EXPECT_EQ(input.buildId, c.buildId) << c.name;
        EXPECT_EQ(input.sdk, c.sdk) << c.name;
    }
}

TEST(LogcatTest, PropertiesReadAsTheLibraryReadsThem) {
    struct Case {
        const char* text;
        int64_t value;
    };
    // The base follows the prefix, so 010 is octal and gives 8. Leading blanks and text after the
    // digits are passed over: "  42ms" is 42. Without digits, or one past INT32_MAX, the fallback
    // 2000 is returned, while INT32_MIN itself still fits.
    for (const Case& c : std::vector<Case>{{"3000", 3000},
                                           {"0x7d0", 2000},
                                           {"010", 8},
                                           {"-5", -5},
                                           {"  42ms", 42},
                                           {"", 2000},
                                           {"ten", 2000},
                                           {"2147483648", 2000},
                                           {"-2147483648", INT32_MIN}}) {
        EXPECT_EQ(PropertyInt32(c.text, 2000), c.value) << c.text;
    }
}

// A section header and whether the log line below it should be read; boot has a meaning only when
// it is.
struct SectionCase {
    const char* name;
    const char* header;
    bool read;
    int boot;
};

void PrintTo(const SectionCase& c, std::ostream* out) { *out << c.header; }

class SectionTest : public testing::TestWithParam<SectionCase> {};

TEST_P(SectionTest, ReadsOnlyLogcatCommandsThatPrintMessages) {
    // With the dumpstate preamble, and a fragment that starts at the header.
    for (const std::string preamble : {"== dumpstate: 2026-03-01 12:00:00\n", ""}) {
        const std::string text = preamble + GetParam().header +
                                 "\n03-01 12:00:01.000   812   909 D ZovAZORora: [Op] [Op] x\n";
        const auto got = ReadText(text);
        ASSERT_EQ(got.size(), GetParam().read ? 1u : 0u) << text;
        if (GetParam().read) {
            EXPECT_EQ(got[0].boot, GetParam().boot);
            EXPECT_EQ(got[0].line, preamble.empty() ? 2u : 3u);
        }
    }
}

// What counts is the command in parentheses, not the word log in the title: KERNEL LOG runs dmesg
// and is skipped, while any buffer chosen with -b is read. Among the logcat commands, -S, -g and
// -p print statistics, sizes or the prune list instead of messages. The duration line has the
// dashes of a header but must not open a section.
INSTANTIATE_TEST_SUITE_P(
    Headers, SectionTest,
    testing::Values(
        SectionCase{"system_log",
                    "------ SYSTEM LOG (logcat -v threadtime -v printable -v uid -d *:v) ------",
                    true, 0},
        SectionCase{"event_log",
                    "------ EVENT LOG (logcat -b events -v threadtime -v printable -v uid -d *:v) "
                    "------",
                    true, 0},
        SectionCase{"radio_log",
                    "------ RADIO LOG (logcat -b radio -v threadtime -v printable -v uid -d *:v) "
                    "------",
                    true, 0},
        SectionCase{"last_logcat",
                    "------ LAST LOGCAT (logcat -L -b all -v threadtime -v printable -v uid -d "
                    "*:v) ------",
                    true, 1},
        SectionCase{"statistics", "------ LOGCAT STATISTICS (logcat -b all -S) ------", false, 0},
        SectionCase{"buffer_sizes", "------ LOG BUFFER SIZES (logcat -g) ------", false, 0},
        SectionCase{"prune_list", "------ PRUNE LIST (logcat -p) ------", false, 0},
        SectionCase{"dumpsys",
                    "------ DUMPSYS CRITICAL (/system/bin/dumpsys -t 10 --priority CRITICAL) "
                    "------",
                    false, 0},
        SectionCase{"dmesg", "------ KERNEL LOG (dmesg) ------", false, 0},
        SectionCase{"duration", "------ 0.05s was the duration of 'SYSTEM LOG' ------", false, 0}),
    [](const testing::TestParamInfo<SectionCase>& info) { return std::string(info.param.name); });

// Builds an archive in memory: a zip with all the entries in the given order, or a plain gzip
// stream. The gzip form takes exactly one entry, because libarchive's raw format has no way to
// separate several.
std::string Packed(bool zip, const std::vector<std::pair<std::string, std::string>>& entries) {
    archive* a = archive_write_new();
    if (zip) {
        archive_write_set_format_zip(a);
    } else {
        // The raw format adds no container around the data, so the result is what gzip itself
        // would make of the text.
        archive_write_add_filter_gzip(a);
        archive_write_set_format_raw(a);
    }
    // The packed bytes have to fit in this 1 MiB, not the text: the larger tests pack several
    // megabytes of repetitive text. Enlarge it for input that compresses badly.
    std::vector<char> out(1 << 20);
    size_t used = 0;
    archive_write_open_memory(a, out.data(), out.size(), &used);
    for (const auto& [name, text] : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, name.c_str());
        // The raw writer accepts regular files only, so this is needed for gzip as well. Type and
        // size have to be set before the header is written.
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_perm(entry, 0644);
        archive_entry_set_size(entry, static_cast<la_int64_t>(text.size()));
        archive_write_header(a, entry);
        archive_write_data(a, text.data(), text.size());
        archive_entry_free(entry);
    }
    // Closing flushes the compressor and writes the zip's directory, so `used` is final only after
    // this call.
    archive_write_close(a);
    archive_write_free(a);
    return std::string(out.data(), used);
}

struct ZipCase {
    const char* name;
    // Name and content in the order they are packed, which matters where the choice falls on the
    // first suitable entry.
    std::vector<std::pair<std::string, std::string>> entries;
    const char* expected;  // the message read
};

void PrintTo(const ZipCase& c, std::ostream* out) { *out << c.name; }

class ZipTest : public testing::TestWithParam<ZipCase> {};

TEST_P(ZipTest, ReadsTheMainText) {
    const std::string zip = Packed(true, GetParam().entries);
    TempDir dir;
    // From memory and from a file whose name does not say zip.
    LogReader fromMemory("bugreport.zip", zip);
    LogReader fromFile({dir.Write("capture.bin", zip)});
    for (LogReader* reader : {&fromMemory, &fromFile}) {
        std::string error;
        const auto got = Drain(*reader, &error);
        EXPECT_EQ(error, "");
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].message, GetParam().expected);
        EXPECT_EQ(got[0].line, 2u);
    }
}

// Size never decides: in three of the cases a longer text is there to be passed over.
// main_entry.txt comes first, with or without a line end after the name, and settles it between
// two bugreport-*.txt entries. Without it, a bugreport- name wins. Without that either, the first
// entry is taken that is not version.txt, dumpstate_log.txt or under FS/, which is report.txt in
// the last case.
INSTANTIATE_TEST_SUITE_P(
    Entries, ZipTest,
    testing::Values(
        ZipCase{"main_entry_names_it",
                {{"version.txt", "1.0\n"},
                 {"other-a.txt", "\n" + OneLine("not main") + std::string(200, '#') + "\n"},
                 {"dumpstate-b.txt", "\n" + OneLine("named")},
                 {"main_entry.txt", "dumpstate-b.txt"}},
                "named"},
        ZipCase{"bugreport_name",
                {{"FS/data/big.txt", "\n" + OneLine("big") + std::string(300, '#') + "\n"},
                 {"bugreport-phone-2026-03-01.txt", "\n" + OneLine("bugreport")}},
                "bugreport"},
        // dumpstate's order: version.txt first, main_entry.txt after the entry it names.
        ZipCase{"main_entry_after_it",
                {{"version.txt", "2.0\n"},
                 {"bugreport-phone-2026-03-01.txt", "\n" + OneLine("main")},
                 {"dumpstate_log.txt", "\n" + OneLine("dumpstate's own")},
                 {"bugreport-phone-2026-02-01.txt", "\n" + OneLine("older")},
                 {"main_entry.txt", "bugreport-phone-2026-03-01.txt\n"}},
                "main"},
        // Zips of the first format hold the text alone, whatever its name.
        ZipCase{"first_entry",
                {{"version.txt", "0.1\n"},
                 {"dumpstate_log.txt", "\n" + OneLine("dumpstate's own")},
                 {"FS/data/anr/traces.txt", "\n" + OneLine("a file")},
                 {"report.txt", "\n" + OneLine("first")},
                 {"large.txt", "\n" + OneLine("large") + std::string(300, '#') + "\n"}},
                "first"}),
    [](const testing::TestParamInfo<ZipCase>& info) { return std::string(info.param.name); });

TEST(LogcatTest, GzipIsRecognisedByItsBytes) {
    const std::string gz = Packed(false, {{"data", "hello\n" + OneLine("[Op] [Op] packed")}});
    TempDir dir;
    // The second name claims plain text, so the packed message comes out only if the content is
    // looked at and not the extension.
    for (const std::string& name : {std::string("log.gz"), std::string("log.txt")}) {
        LogReader reader({dir.Write(name, gz)});
        std::string error;
        const auto got = Drain(reader, &error);
        EXPECT_EQ(error, "");
        ASSERT_EQ(got.size(), 1u) << name;
        EXPECT_EQ(got[0].message, "[Op] [Op] packed");
        EXPECT_EQ(got[0].line, 2u);
    }
}

// Standard input through a pipe, which cannot seek back.
void PipeToStandardInput(const std::string& bytes) {
    // Fatal assertions return from this function alone and not from the calling test, and they
    // require it to return void.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // All bytes are written before anyone reads, so they must fit in the pipe's buffer, or this
    // call blocks for good. The archives passed in are a few hundred bytes.
    ASSERT_EQ(write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    // The reader meets the end of the input only when no write end is left open.
    close(fds[1]);
    // Replaces descriptor 0 of the whole process and does not put the old one back; a test that
    // wants standard input has to call this first.
    ASSERT_EQ(dup2(fds[0], 0), 0);
    close(fds[0]);
}

TEST(LogcatTest, CompressedStandardInputIsRead) {
    const std::string line = OneLine("[Op] [Op] piped");
    // Once as plain text and once as UTF-16, so unpacking and conversion have to work one after
    // the other on a stream. Widening char by char is enough since the line is ASCII.
    for (const std::string& text : {line, Utf16(std::u16string(line.begin(), line.end()), false)}) {
        // A new pipe for every round: the one before has been read to its end.
        PipeToStandardInput(Packed(false, {{"data", text}}));
        LogReader reader({"-"});
        std::string error;
        const auto got = Drain(reader, &error);
        EXPECT_EQ(error, "");
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].file, "-");
        EXPECT_EQ(got[0].message, "[Op] [Op] piped");
    }
}

TEST(LogcatTest, ZipOnStandardInputGivesItsBugreportText) {
    // With no seeking, the reader cannot fetch the zip's directory from the end before it chooses.
    // Entries stand before and after the wanted one, each with a line of ours that must not come
    // out.
    PipeToStandardInput(Packed(true, {{"version.txt", OneLine("version")},
                                      {"bugreport-phone-2026-03-01.txt", OneLine("main")},
                                      {"other.txt", OneLine("other")}}));
    LogReader reader({"-"});
    std::string error;
    const auto got = Drain(reader, &error);
    EXPECT_EQ(error, "");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].message, "main");
}

TEST(LogcatTest, BrokenArchivesAreErrors) {
    std::string zip = Packed(true, {{"bugreport-x.txt", OneLine("x")}});
    // A zip keeps its directory at the end, so half of the file has lost it.
    zip.resize(zip.size() / 2);
    std::string error;
    ReadText(zip, &error);
    // rfind with position 0 asks whether the text starts with the input's name; the rest comes
    // from the cause of the failure and is left open.
    EXPECT_EQ(error.rfind("phone.log: ", 0), 0u) << error;

    const std::string noText =
        Packed(true, {{"version.txt", "2.0"}, {"FS/data/misc/x.txt", OneLine("a file")}});
    // `error` still holds the first message, so the comparison also shows that a later failure
    // replaces it.
    ReadText(noText, &error);
    EXPECT_EQ(error,
              "phone.log: the zip holds no bugreport text (2 entries; version.txt, "
              "main_entry.txt, dumpstate_log.txt and FS/ files are never read)");
}

TEST(LogcatTest, DamagedLinesAreCountedAndTheRestIsRead) {
    // Well-formed but for its length: 100 KiB of message behind the usual start.
    const std::string overlong =
        "03-01 12:00:00.018   812   909 D ZovAZORora: " + std::string(100 * 1024, 'x') + "\n";
    // Eight lines: 1 is good, 2 was cut and overwritten by the next, 3 contains a NUL byte, 4 a
    // byte that is not UTF-8, 5 is the overlong one, 6 is good, 7 has a uid column that is too
    // wide, and 8 breaks off without a line end. The length 8 passed with "nul\0byte" keeps the
    // NUL, where the string would otherwise end.
    const std::string text =
        OneLine("1") + "03-01 12:00:00.0103-01 12:00:00.018   812   909 D ZovAZORora: cut\n" +
        OneLine(std::string("nul\0byte", 8)) + OneLine("bad \xff byte") + overlong + OneLine("6") +
        // A uid name is cut to five characters: six are no uid column.
        "03-01 12:00:00.018 system   812   909 D ZovAZORora: [Op] [Op] 7\n" +
        "03-01 12:00:00.018   812";
    ReaderStats stats;
    std::string error;
    const auto got = ReadText(text, &error, &stats);
    EXPECT_EQ(error, "");
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].message, "1");
    // Bytes that are not UTF-8 are logcat's copy of the message's own: read, as U+FFFD.
    EXPECT_EQ(got[1].message, "bad \xef\xbf\xbd byte");
    EXPECT_EQ(got[2].message, "6");
    // The lines that were dropped still count, or the numbers after them would no longer match the
    // file.
    EXPECT_EQ(got[2].line, 6u);
    EXPECT_EQ(stats.lines, 8u);
    EXPECT_EQ(stats.damagedLines, 3u);
    EXPECT_EQ(stats.strayByteLines, 1u);
    EXPECT_EQ(stats.overlongLines, 1u);
}

TEST(LogcatTest, OverlongLinesAreSkippedAcrossBuffers) {
    // Longer than the reader's buffer, so that the line is never held whole.
    std::string text = OneLine("before") + std::string(3 << 20, 'y') + "\n" + OneLine("after");
    ReaderStats stats;
    const auto got = ReadText(text, nullptr, &stats);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1].message, "after");
    // The skipped line counts once, however many buffers it fills, so the line after it is number
    // 3.
    EXPECT_EQ(got[1].line, 3u);
    EXPECT_EQ(stats.overlongLines, 1u);
    EXPECT_EQ(stats.lines, 3u);
}

// The start of OneLine in UTF-16 units, without message or line end.
constexpr std::u16string_view kUnitsBefore = u"03-01 12:00:00.018   812   909 D ZovAZORora: ";
constexpr char kCamera[] = "\xf0\x9f\x93\xb7";  // U+1F4F7, a surrogate pair in UTF-16
// U+FFFD in UTF-8, which the reader puts in place of what cannot be converted.
constexpr char kReplacement[] = "\xef\xbf\xbd";

struct TextCase {
    const char* name;
    std::string bytes;
    std::vector<std::pair<uint64_t, std::string>> handed;  // line number and message of each
    // All lines of the text, with blank ones and dividers, and so often more than are handed out.
    uint64_t lines;
    const char* encoding;  // "" for text read as it is
    // Counts characters, not lines: one line may hold several.
    uint64_t replaced;
};

void PrintTo(const TextCase& c, std::ostream* out) { *out << c.name; }

class TextTest : public testing::TestWithParam<TextCase> {};

TEST_P(TextTest, ReadsTheLinesOfTheText) {
    const TextCase& c = GetParam();
    std::string error;
    ReaderStats stats;
    const auto got = ReadText(c.bytes, &error, &stats);
    EXPECT_EQ(error, "");
    // Brought into the form of the case, so that one comparison finds missing, extra and
    // misnumbered lines alike.
    std::vector<std::pair<uint64_t, std::string>> handed;
    for (const Got& g : got) handed.emplace_back(g.line, g.message);
    EXPECT_EQ(handed, c.handed);
    EXPECT_EQ(stats.lines, c.lines);
    EXPECT_EQ(stats.damagedLines, 0u);
    ASSERT_EQ(stats.inputs.size(), 1u);
    // ASCII text in UTF-16 has a zero byte in every unit, which must not make the input pass for
    // binary.
    EXPECT_FALSE(stats.inputs[0].binary);
    EXPECT_EQ(stats.inputs[0].encoding, c.encoding);
    EXPECT_EQ(stats.inputs[0].replacedCharacters, c.replaced);
}

INSTANTIATE_TEST_SUITE_P(
    LineEndsAndEncodings, TextTest,
    testing::Values(
        // A pty's CR LF with a Windows redirect's CR more, to the last line without its LF.
        TextCase{"cr_runs",
                 "03-01 12:00:00.018   812   909 D ZovAZORora: [Op] [Op] a\r\r\n"
                 "\r\r\n"
                 "03-01 12:00:00.019   812   909 D ZovAZORora: [Op] [Op] b\r\n"
                 "03-01 12:00:00.020   812   909 D ZovAZORora: [Op] [Op] c\r\r\r",
                 {{1, "[Op] [Op] a"}, {3, "[Op] [Op] b"}, {4, "[Op] [Op] c"}},
                 4,
                 "",
                 0},
        // In `long`, a line of CRs is the blank line that ends an entry.
        TextCase{"cr_runs_long",
                 "[ 03-01 12:00:00.018   812:  909 D/ZovAZORora ]\r\r\n"
                 "[Op] [Op] a\r\r\n"
                 "\r\r\n"
                 "[ 03-01 12:00:00.019   812:  909 D/ZovAZORora ]\r\r\n"
                 "[Op] [Op] b\r\r\n"
                 "\r\r",
                 {{2, "[Op] [Op] a"}, {5, "[Op] [Op] b"}},
                 6,
                 "",
                 0},
        TextCase{"utf8_mark",
                 "\xef\xbb\xbf" + OneLine("[Op] [Op] first") + OneLine("[Op] [Op] second"),
                 {{1, "[Op] [Op] first"}, {2, "[Op] [Op] second"}},
                 2,
                 "",
                 0},
        TextCase{"utf16le_pair",
                 Utf16(std::u16string(kUnitsBefore) + u"[Op] [Op] \U0001F4F7 x\n", false),
                 {{1, std::string("[Op] [Op] ") + kCamera + " x"}},
                 1,
                 "UTF-16LE",
                 0},
        TextCase{"utf16be_pair_crlf",
                 Utf16(u"--------- beginning of main\r\n" + std::u16string(kUnitsBefore) +
                           u"[Op] [Op] \U0001F4F7\u00b5s\r\n",
                       true),
                 {{2, std::string("[Op] [Op] ") + kCamera + "\xc2\xb5s"}},
                 2,
                 "UTF-16BE",
                 0},
        // Half a code unit at the end, after a last line without its LF.
        TextCase{"utf16_odd_last_byte",
                 Utf16(std::u16string(kUnitsBefore) + u"[Op] [Op] x", false) + "x",
                 {{1, std::string("[Op] [Op] x") + kReplacement}},
                 1,
                 "UTF-16LE",
                 1},
        // A high surrogate before another, a low one alone, a high one at the end.
        TextCase{
            "utf16_lone_surrogates",
            Utf16(std::u16string(kUnitsBefore) + u"[Op] [Op] \xD83D" + u"\xD83D\xDCF7 \xDC00" +
                      u"b\n" + std::u16string(kUnitsBefore) + u"[Op] [Op] c\xD83D",
                  false),
            {{1, std::string("[Op] [Op] ") + kReplacement + kCamera + " " + kReplacement + "b"},
             {2, std::string("[Op] [Op] c") + kReplacement}},
            2,
            "UTF-16LE",
            3}),
    [](const testing::TestParamInfo<TextCase>& info) { return std::string(info.param.name); });

// A compressed input read a block ahead by a thread gives what it gives read in turn: its lines,
// its counts, and at its end the error of a cut stream, after the lines before the cut.
TEST(LogcatTest, ReadAheadGivesWhatReadingInTurnGives) {
    std::string text;
    for (int i = 0; i < 40000; ++i) {
        // The second line varies from 0 to 49 characters, so block ends fall at changing places
        // within the lines.
        text += OneLine("[Op] [Op] " + std::to_string(i)) + std::string(i % 50, '#') + "\n";
    }
    const std::string gz = Packed(false, {{"data", text}});
    TempDir dir;
    // The whole stream, the same stream cut at two thirds, and a zip. The order matters: files[1]
    // is named below as the one that has to fail.
    const std::vector<std::string> files = {
        dir.Write("whole.gz", gz), dir.Write("cut.gz", gz.substr(0, gz.size() * 2 / 3)),
        dir.Write("report.zip", Packed(true, {{"bugreport-x.txt", text}}))};
    for (const std::string& file : files) {
        // The second argument turns reading ahead on; everything else is equal, and the reader
        // without it gives the expected result.
        LogReader inTurn({file}), ahead({file}, true);
        std::string inTurnError, aheadError;
        const auto expected = Drain(inTurn, &inTurnError);
        const auto got = Drain(ahead, &aheadError);
        EXPECT_EQ(aheadError, inTurnError) << file;
        EXPECT_EQ(inTurnError.empty(), file != files[1]) << inTurnError;
        ASSERT_EQ(got.size(), expected.size()) << file;
        for (size_t i = 0; i < got.size(); ++i) {
            ASSERT_EQ(got[i].line, expected[i].line);
            ASSERT_EQ(got[i].message, expected[i].message);
        }
        EXPECT_EQ(ahead.stats().lines, inTurn.stats().lines) << file;
        // Holds for the cut file too: without it, two readers that gave up at once with the same
        // error would pass.
        EXPECT_GT(got.size(), 10000u) << file;
    }
}

// Some 2 MB of UTF-16 whose surrogate pairs fall on every side of the converter's blocks and
// the reader's buffers, read from memory and from a gzip file.
TEST(LogcatTest, Utf16IsConvertedWhereverItsBlocksEnd) {
    std::u16string units;
    std::vector<std::string> expected;
    for (int i = 0; i < 10000; ++i) {
        // Zero to two extra characters shift the pairs that follow, so that block ends can fall
        // before, within and after a pair.
        std::u16string message = u"[Op] [Op] " + std::u16string(i % 3, u'x');
        std::string utf8 = "[Op] [Op] " + std::string(i % 3, 'x');
        // One to 83 pairs to a line. `message` and `utf8` have to grow in step, as the second is
        // what the first must turn into.
        for (int j = 0; j <= i % 83; ++j) {
            message += u"\U0001F4F7";
            utf8 += kCamera;
        }
        units += std::u16string(kUnitsBefore) + message + u"\n";
        expected.push_back(utf8);
    }
    const std::string text = Utf16(units, false);
    TempDir dir;
    LogReader fromMemory("phone.log", text);
    LogReader fromGzip({dir.Write("phone.log.gz", Packed(false, {{"data", text}}))});
    for (LogReader* reader : {&fromMemory, &fromGzip}) {
        std::string error;
        const auto got = Drain(*reader, &error);
        EXPECT_EQ(error, "");
        ASSERT_EQ(got.size(), expected.size());
        for (size_t i = 0; i < got.size(); ++i) {
            ASSERT_EQ(got[i].line, i + 1);
            ASSERT_EQ(got[i].message, expected[i]);
        }
        // A pair split between two blocks and converted half by half would show up here as
        // replacements.
        EXPECT_EQ(reader->stats().inputs[0].replacedCharacters, 0u);
    }
}

// Characters that are not ASCII, or units that are no characters, at every place within and
// between runs of ASCII, in either byte order: the runs are converted sixteen units at a time.
TEST(LogcatTest, Utf16KeepsEveryCharacterAmongAsciiRuns) {
    // Two characters outside ASCII, one of them a surrogate pair, then a high and a low surrogate
    // alone. oddUtf8 gives the result at the same index.
    const std::u16string odd[] = {u"\u00b5", u"\U0001F4F7", u"\xD83D", u"\xDC00"};
    const std::string oddUtf8[] = {"\xc2\xb5", kCamera, kReplacement, kReplacement};
    std::u16string units;
    std::vector<std::string> expected;
    uint64_t replaced = 0;
    for (int i = 0; i < 3000; ++i) {
        // Runs of 0 to 36 and 0 to 22 characters, thus shorter and longer than sixteen. `kind`
        // changes once in 37 lines, so each kind meets each length before it. For i = 80 that is 6
        // of a, kind 2, a lone high surrogate that becomes U+FFFD, and 11 of b.
        const size_t before = static_cast<size_t>(i % 37), after = static_cast<size_t>(i % 23);
        const size_t kind = static_cast<size_t>(i / 37) % 4;
        units += std::u16string(kUnitsBefore) + u"[Op] [Op] " + std::u16string(before, u'a') +
                 odd[kind] + std::u16string(after, u'b') + u"\n";
        expected.push_back("[Op] [Op] " + std::string(before, 'a') + oddUtf8[kind] +
                           std::string(after, 'b'));
        // Adds one for kinds 2 and 3, the lone surrogates.
        replaced += kind >= 2;
    }
    for (const bool bigEndian : {false, true}) {
        const std::string text = Utf16(units, bigEndian);
        LogReader reader("phone.log", text);
        std::string error;
        const auto got = Drain(reader, &error);
        EXPECT_EQ(error, "");
        ASSERT_EQ(got.size(), expected.size());
        for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i].message, expected[i]) << i;
        EXPECT_EQ(reader.stats().inputs[0].replacedCharacters, replaced);
    }
}

TEST(LogcatTest, FormatsWithoutTagsAreRefusedNamingOneToCaptureWith) {
    const std::string expected =
        "this log has no tags (logcat -v raw or thread); capture it with `adb logcat -v "
        "threadtime`";
    // Without a tag the reader cannot tell which lines are ours, so it has to stop with an error
    // and not pass for a log in which nothing was found.
    for (const std::string text :
         {"--------- beginning of main\n[CheckGC1Status] [CheckGC1Status] egStatus value: 1\n",
          "--------- beginning of main\nD(  812:  909) [Op] [Op] x\n",
          // -v thread -v uid: a number, a name, or six blanks before the ids.
          "--------- beginning of main\nD( 1047:16416:16417) [Op] [Op] x\n",
          "--------- beginning of main\nW( logd:  468:  469) [Op] [Op] x\n",
          "--------- beginning of main\nD(      16416:16417) [Op] [Op] x\n"}) {
        std::string error;
        const auto got = ReadText(text, &error);
        EXPECT_TRUE(got.empty());
        EXPECT_EQ(error, "phone.log:2: " + expected);
    }
}

TEST(LogcatTest, SeveralInputsAreReadInOrderWithTheirOwnLineNumbers) {
    TempDir dir;
    const std::string first = dir.Write("a.log", "header\n" + OneLine("a1") + OneLine("a2"));
    const std::string second = dir.Write("b.log", "D/ZovAZORora(  812): b1\n");
    // The file written is c.log; the path with ".absent" added does not exist, though its
    // directory does, which fixes the system's error text.
    const std::string missing = dir.Write("c.log", "") + ".absent";
    // The second file goes first, to show that the order of the arguments holds and not that of
    // the names.
    LogReader reader({second, first, missing});
    std::string error;
    const auto got = Drain(reader, &error);
    // The lines of both good inputs are handed out before the missing one ends the reading with
    // its error.
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].file, second);
    EXPECT_EQ(got[0].line, 1u);
    EXPECT_EQ(got[1].file, first);
    EXPECT_EQ(got[1].message, "a1");
    EXPECT_EQ(got[1].line, 2u);
    EXPECT_EQ(got[2].line, 3u);
    EXPECT_EQ(error, missing + ": cannot open: No such file or directory");
    // One line of b.log and three of a.log. The missing input adds neither lines nor an entry to
    // `inputs`, and `format` joins what the other two were, in reading order.
    EXPECT_EQ(reader.stats().lines, 4u);
    ASSERT_EQ(reader.stats().inputs.size(), 2u);
    EXPECT_EQ(reader.stats().format, "brief, threadtime");
}

}  // namespace
}  // namespace gc1log
