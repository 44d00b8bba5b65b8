// gc1log the program: every example log gives the findings written beside it, in text and in
// JSON, with the exit status that goes with them; options, several inputs, standard input,
// damaged text and bad input or usage.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "temp_files.h"
#include "version.h"

namespace {

struct ProgramRun {
    int status;
    std::string out;
    std::string err;
};

using gc1test::ReadFile;

std::string TempDir() { return gc1test::TempDir("gc1log_test"); }

// Runs gc1log in the examples' folder, so that it names them as the .expected files do.
ProgramRun Gc1log(const std::string& args, const std::string& input = "") {
    const std::string dir = TempDir();
    const std::string command = std::string("cd ") + EXAMPLES_DIR + " && " + GC1LOG_PATH + " " +
                                args + (input.empty() ? "" : " <" + input) + " >" + dir +
                                "out.txt 2>" + dir + "err.txt";
    const int status = system(command.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadFile(dir + "out.txt"),
            ReadFile(dir + "err.txt")};
}

// What gc1log says of a file of dir: its exit status, text its report holds and text it never
// does.
struct ReportCase {
    std::string file;
    int status;
    std::vector<std::string> says, never;
};

void ExpectReports(const std::string& dir, const std::vector<ReportCase>& cases) {
    for (const ReportCase& c : cases) {
        const ProgramRun run = Gc1log(dir + c.file);
        EXPECT_EQ(run.status, c.status) << c.file << "\n" << run.out;
        for (const std::string& says : c.says) {
            EXPECT_NE(run.out.find(says), std::string::npos) << c.file << ": " << says << "\n"
                                                             << run.out;
        }
        for (const std::string& never : c.never) {
            EXPECT_EQ(run.out.find(never), std::string::npos) << c.file << ": " << never << "\n"
                                                              << run.out;
        }
    }
}

// "FILE:LINE: kind" of each finding the text report gives.
std::string FindingsOf(const std::string& text) {
    static const std::regex kFinding("^([^ ]+:[0-9]+: [a-z0-9-]+): .*$");
    std::istringstream lines(text);
    std::string line;
    std::string found;
    std::smatch match;
    while (std::getline(lines, line)) {
        if (std::regex_match(line, match, kFinding)) found += match[1].str() + "\n";
    }
    return found;
}

// The same, from the JSON report, which must parse and hold the keys that programs rely on.
std::string FindingsOfJson(const std::string& json) {
    const std::string dir = TempDir();
    std::ofstream(dir + "report.json") << json;
    std::ofstream(dir + "check.py") << R"(import json, sys
d = json.load(open(sys.argv[1]))
for key in ("version", "lines", "library_lines", "unknown_library_lines", "damaged_lines",
            "processes", "findings", "notes"):
    assert key in d, key
assert d["version"] == 1
for p in d["processes"]:
    assert "id" in p and "pid" in p
for i in d["inputs"]:
    assert i["sdk"] is None or type(i["sdk"]) is int, i
    assert "build_id" in i and "android_version" in i, i
for f in d["findings"]:
    for key in ("kind", "file", "line", "process", "pid", "time", "message"):
        assert key in f, key
    assert any(p["id"] == f["process"] for p in d["processes"])
    print("%s:%d: %s" % (f["file"], f["line"], f["kind"]))
)";
    const std::string command =
        "python3 " + dir + "check.py " + dir + "report.json >" + dir + "found.txt";
    if (system(command.c_str()) != 0) return "invalid JSON report:\n" + json;
    return ReadFile(dir + "found.txt");
}

struct Example {
    const char* file;
    int status;
    // Text each report must hold; "{KIND}" stands for the line of the first KIND finding in the
    // .expected file, for the examples gc1sim writes, whose lines move when written again.
    std::vector<std::string> says;
};

std::string WithLinesOf(std::string text, const std::string& expected) {
    for (size_t open = text.find('{'); open != std::string::npos; open = text.find('{')) {
        const size_t close = text.find('}', open);
        const std::string kind = text.substr(open + 1, close - open - 1);
        const size_t at = expected.find(": " + kind + "\n");
        std::string line = "?";
        if (at != std::string::npos) {
            const size_t start = expected.rfind(':', at - 1) + 1;
            line = expected.substr(start, at - start);
        }
        text.replace(open, close - open + 1, line);
    }
    return text;
}

class ExampleTest : public ::testing::TestWithParam<Example> {};

TEST_P(ExampleTest, GivesItsExpectedFindings) {
    const Example& example = GetParam();
    const std::string expected =
        ReadFile(std::string(EXAMPLES_DIR) + "/" + example.file + ".expected");
    const ProgramRun run = Gc1log(example.file);
    EXPECT_EQ(run.status, example.status) << run.out << run.err;
    EXPECT_EQ(FindingsOf(run.out), expected) << run.out;
    for (const std::string& says : example.says) {
        const std::string text = WithLinesOf(says, expected);
        EXPECT_NE(run.out.find(text), std::string::npos) << text << "\n" << run.out;
    }

    const ProgramRun json = Gc1log(std::string("--json - ") + example.file);
    EXPECT_EQ(json.status, example.status);
    EXPECT_EQ(FindingsOfJson(json.out), expected);
    EXPECT_EQ(FindingsOf(json.err), expected) << "the text report goes to standard error";
}

INSTANTIATE_TEST_SUITE_P(
    Examples, ExampleTest,
    ::testing::Values(
        Example{"healthy.log", 0, {"no findings", "1 unified-logger copy", "60 frames"}},
        Example{"stall-recovery.log", 1, {"5000 ms after the last sign of life (reqId 29"}},
        Example{"near-miss.log", 1, {"1600 ms while armed", "logd dropped lines"}},
        Example{"left-gc1-armed.log",
                1,
                {"a recovery followed at line {recovery}", "21 commands refused"}},
        Example{"missing-tables.log",
                1,
                {"no Update3AParametersCallback (30 lines)", "no notifyFrameDrop (3 lines)"}},
        Example{"joined-captures.log",
                1,
                {"the wall clock was set here", "no lines for 44.0 s before this one",
                 "not taken as a process-restart"}},
        Example{"process-restart.log", 1, {"process 2: pid 2345", "after pid 1234"}},
        Example{"first-design.log", 1, {"6 watchdog threads at once"}},
        Example{"long-frame.log", 1, {"frame duration of 2500000 us"}},
        Example{"recovery-disabled.log", 0, {"never a watchdog line", "(1 finding left out)"}},
        Example{"registration-timeout.log",
                1,
                {"registration of VendorHalFunctions on thread",
                 "free the replaced table only once TableInUse is false",
                 "held past a registration's bound (line {registration-timeout})"}},
        Example{"bugreport.txt", 1, {"previous boot", "not delivered"}},
        Example{"bugreport.zip", 1, {"previous boot", "not delivered"}},
        Example{"stall-recovery.log.gz", 1, {"5000 ms after the last sign of life"}},
        Example{"stall-recovery-long.log", 1, {"5000 ms after the last sign of life (reqId 9"}},
        Example{"timeless-brief.log", 1, {"no times"}},
        Example{"timeless-process.log", 1, {"no times"}},
        Example{"timeless-tag.log", 1, {"no times"}}),
    [](const ::testing::TestParamInfo<Example>& info) {
        std::string name = info.param.file;
        for (char& c : name) {
            if (!isalnum(static_cast<unsigned char>(c))) c = '_';
        }
        return name;
    });

// The whole report, text and JSON, of every example is as tests/gc1log_outputs holds it, byte
// for byte: a change of the model's code that should change nothing is seen to change nothing,
// and one that changes a report shows how in these files. Written again, from the examples'
// folder, with `gc1log LOG >OUT/LOG.txt` and `gc1log --json - LOG >OUT/LOG.json`.
TEST(Gc1logTest, EveryExampleGivesTheReportKeptForIt) {
    std::vector<std::string> examples;
    for (const auto& entry : std::filesystem::directory_iterator(EXAMPLES_DIR)) {
        const std::string name = entry.path().filename().string();
        const std::string ext = entry.path().extension().string();
        if (ext != ".expected" && ext != ".gc1" && ext != ".py") examples.push_back(name);
    }
    std::sort(examples.begin(), examples.end());
    ASSERT_GE(examples.size(), 18u);
    for (const std::string& example : examples) {
        const std::string kept = std::string(OUTPUTS_DIR) + "/" + example;
        ASSERT_TRUE(std::filesystem::exists(kept + ".txt")) << "no report kept for " << example;
        EXPECT_EQ(Gc1log(example).out, ReadFile(kept + ".txt")) << example;
        EXPECT_EQ(Gc1log("--json - " + example).out, ReadFile(kept + ".json")) << example;
    }
}

TEST(Gc1logTest, OneTimelessNoteForTheWholeLog) {
    const ProgramRun run = Gc1log("timeless-brief.log timeless-tag.log");
    size_t notes = 0;
    for (size_t at = run.out.find("no times"); at != std::string::npos;
         at = run.out.find("no times", at + 1)) {
        ++notes;
    }
    EXPECT_EQ(notes, 1u) << run.out;
}

TEST(Gc1logTest, StandardInputIsNamedDash) {
    const ProgramRun run = Gc1log("-", "stall-recovery.log");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(FindingsOf(run.out), "-:451: recovery\n") << run.out << run.err;
}

TEST(Gc1logTest, SeveralFilesAreOneLogInTheOrderGiven) {
    // The second file begins earlier than the first ends, and its request ids begin again: the
    // join is said once, and pid 1234 is another process there, not a restart.
    const ProgramRun run = Gc1log("healthy.log stall-recovery.log");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(FindingsOf(run.out), "stall-recovery.log:451: recovery\n") << run.out;
    EXPECT_NE(run.out.find("stall-recovery.log:4: the text goes back 2.0 s here, after line 906 "
                           "of the input before: a new input begins here"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("process 2: pid 1234's library lines begin again across a join"),
              std::string::npos)
        << run.out;
    EXPECT_EQ(run.out.find("time goes back by"), std::string::npos) << run.out;
}

// A GC1 stream as the library logs it and logcat -v threadtime prints it: per frame a check and a
// result, then a check and the next request, 33 ms apart, with another tag's line between; the
// watchdog's thread says it is there after the first result. Times are milliseconds after
// 12-23 10:00:00.
std::string Stamp(int64_t ms) {
    char text[64];
    snprintf(text, sizeof(text), "12-23 %02lld:%02lld:%02lld.%03lld",
             static_cast<long long>(10 + ms / 3600000), static_cast<long long>(ms / 60000 % 60),
             static_cast<long long>(ms / 1000 % 60), static_cast<long long>(ms % 1000));
    return text;
}

struct Line {
    int64_t ms;
    std::string text;
};

std::vector<Line> Stream(int frames, int64_t startMs, int pid) {
    std::vector<Line> lines;
    const auto add = [&](int64_t ms, int tid, const std::string& message) {
        lines.push_back({ms, Stamp(ms) + "  " + std::to_string(pid) + "  " + std::to_string(tid) +
                                 " D ZovAZORora: " + message});
    };
    const std::string check =
        "[CheckGC1Status] [CheckGC1Status] egStatus value: 0, mSessionId 3, mUiMode 31";
    const std::string update = "[Update3AParametersToASICHAL] [Update3AParametersToASICHAL] ";
    for (int i = 0; i < frames; ++i) {
        const int64_t ms = startMs + i * 33;
        add(ms, pid + 17, check);
        add(ms, pid + 17, update + "resultReqId: " + std::to_string(i) + " update to ASICHAL");
        if (i == 0) add(ms, pid + 40, "[TimeoutLoop] [TimeoutLoop] none NotifyGC1Recovery !!!");
        lines.push_back({ms + 5, Stamp(ms + 5) + "   900   901 I CameraService: frame"});
        add(ms + 10, pid + 17, check);
        add(ms + 10, pid + 17,
            update + "using resultReqId: " + std::to_string(i) +
                " AWB params to update reqId: " + std::to_string(i + 2));
    }
    add(startMs + frames * 33, pid + 17,
        "[NotifyGC1SensorStatus] [NotifyGC1SensorStatus] sensor streamoff stop TimeoutLoop !!!");
    return lines;
}

// The lines from fromMs (included) to toMs (not included), each moved by shiftMs.
std::string Text(const std::vector<Line>& lines, int64_t fromMs, int64_t toMs,
                 int64_t shiftMs = 0) {
    std::string text;
    for (const Line& line : lines) {
        if (line.ms < fromMs || line.ms >= toMs) continue;
        text += shiftMs == 0 ? line.text : Stamp(line.ms + shiftMs) + line.text.substr(18);
        text += "\n";
    }
    return text;
}

std::string Section(const std::string& title, const std::string& body) {
    return "------ " + title + " ------\n" + body + "------ 0.100s was the duration of '" +
           title.substr(0, title.find(" (")) + "' ------\n";
}

constexpr char kMain[] = "--------- beginning of main\n";
constexpr char kSystemLog[] = "SYSTEM LOG (logcat -v threadtime -v printable -v uid -d *:v";
constexpr int64_t kEnd = 300 * 33 + 100;  // after the stream-off of 300 frames

struct JoinCase {
    const char* name;
    std::string text;
    int status;
    std::vector<std::string> says;
    std::vector<std::string> never;
};

// Where the text joins two captures, or the clock was set, lines may be missing or times jump:
// no gap is measured across the join, and the report says why once. Each log is a healthy
// 30 fps stream of 300 frames (no finding of its own) captured in two parts.
// threadtime prints local time without a zone (liblog's localtime_r): where daylight saving
// ends, the time column goes back an hour, where it begins, forward. With every line of the text
// on one side of the move and the stream going on, the gap across is the time that passed less
// the hour. A camera that really stops for an hour while the rest of the phone logs on is a
// stall whatever the length.
TEST(Gc1logTest, ALocalClockMovedByDaylightSavingIsMeasuredAcross) {
    const std::string dir = TempDir();
    // The example with the time column moved by minutes from the first line at or after from
    // (times of one day: "12-23 HH:MM:SS.mmm"); other tags' lines each second of the hour
    // skipped, where the camera stops instead.
    auto moved = [](const std::string& example, const std::string& from, int minutes,
                    bool othersGoOn) {
        std::istringstream lines(ReadFile(std::string(EXAMPLES_DIR) + "/" + example));
        std::string text;
        bool after = false;
        for (std::string line; std::getline(lines, line);) {
            const bool timed = line.size() > 18 && line[2] == '-' && line[8] == ':';
            if (timed && !after && line.substr(6, 12) >= from) {
                after = true;
                for (int second = 0; othersGoOn && second < 3600; ++second) {
                    char other[128];
                    snprintf(other, sizeof(other),
                             "12-23 %02d:%02d:%02d.500   900   901 I CameraService: Camera 0: "
                             "preview stream running\n",
                             10 + second / 3600, second / 60 % 60, second % 60);
                    text += other;
                }
            }
            if (timed && after) {
                const int total =
                    std::stoi(line.substr(6, 2)) * 60 + std::stoi(line.substr(9, 2)) + minutes;
                char hm[32];
                snprintf(hm, sizeof(hm), "%02d:%02d", total / 60, total % 60);
                line = line.substr(0, 6) + hm + line.substr(11);
            }
            text += line + "\n";
        }
        return text;
    };
    std::ofstream(dir + "ends.log") << moved("near-miss.log", "10:00:02.000", -60, false);
    std::ofstream(dir + "begins.log") << moved("healthy.log", "10:00:01.000", 60, false);
    std::ofstream(dir + "stops.log") << moved("healthy.log", "10:00:01.000", 60, true);
    ExpectReports(dir, {
                           {"ends.log",
                            1,
                            {"ends.log:459: near-miss: no sign of life for 1600 ms while armed",
                             "the local clock moved back 1 h here: daylight saving?"},
                            {"time goes back"}},
                           {"begins.log",
                            0,
                            {"no findings", "longest gap 33 ms",
                             "the local clock moved forward 1 h here: daylight saving?"},
                            {"no sign of life for"}},
                           {"stops.log",
                            0,
                            {"no sign of life for 36000", "ms while armed and no recovery"},
                            {"the local clock moved"}},
                       });
}

// AlarmManagerService writes "Setting time of day to sec=N" (N: the new time, seconds since the
// epoch) just before it sets the clock. Network time nudges the clock by a little every day: the
// line's own local time is a whole number of quarter hours from UTC, so the set is N less that
// time modulo 15 minutes, and gaps across it are measured less the set. A note about a set
// stands only where a process's gap spans it. A later SYSTEM LOG pass that holds a line more
// often than the first counts the extra copies.
TEST(Gc1logTest, ClockSetsAreMeasuredAcrossAndNotedWhereAGapSpansThem) {
    const std::string dir = TempDir();
    auto lines = [](const std::string& example) {
        std::vector<std::string> all;
        std::istringstream text(ReadFile(std::string(EXAMPLES_DIR) + "/" + example));
        for (std::string line; std::getline(text, line);) all.push_back(line);
        return all;
    };
    // The line with its time ("12-23 HH:MM:SS.mmm", within the day) later by ms.
    auto later = [](const std::string& line, int ms) {
        const int total = ((std::stoi(line.substr(6, 2)) * 60 + std::stoi(line.substr(9, 2))) * 60 +
                           std::stoi(line.substr(12, 2))) *
                              1000 +
                          std::stoi(line.substr(15, 3)) + ms;
        char time[32];
        snprintf(time, sizeof(time), "%02d:%02d:%02d.%03d", total / 3600000, total / 60000 % 60,
                 total / 1000 % 60, total % 1000);
        return line.substr(0, 6) + time + line.substr(18);
    };
    // Local time is UTC+1: 10:00:01.500 here is 09:00:01.500 UTC; the set makes it 09:00:04.000.
    const std::string set =
        "12-23 10:00:01.500  1000  1100 D AlarmManagerService: Setting time of day to "
        "sec=1798016404";
    {
        std::ofstream out(dir + "nudged.log");
        bool after = false;
        for (const std::string& line : lines("near-miss.log")) {
            const bool timed = line.size() > 18 && line[8] == ':';
            if (timed && !after && line.substr(6, 12) >= "10:00:01.500") {
                after = true;
                out << set << "\n";
            }
            out << (timed && after ? later(line, 2500) : line) << "\n";
        }
    }
    {
        std::ofstream out(dir + "set-after-the-end.log");
        for (const std::string& line : lines("healthy.log")) out << line << "\n";
        out << "12-23 10:00:09.000  1000  1100 D AlarmManagerService: Setting time of day to "
               "sec=1798100000\n"
            << "12-23 10:00:10.000  1000  1100 D AlarmManagerService: Setting time of day to "
               "sec=1798016411\n"
            << "12-23 10:00:10.500   900   901 I CameraService: Camera 0: preview stream running\n";
    }
    {
        const std::string check =
            "12-23 10:00:00.000  1047  1234  1251 D ZovAZORora: [CheckGC1Status] "
            "[CheckGC1Status] egStatus value: 0, mSessionId 3, mUiMode 31\n";
        const std::string result =
            "12-23 10:00:00.000  1047  1234  1251 D ZovAZORora: [Update3AParametersToASICHAL] "
            "[Update3AParametersToASICHAL] resultReqId: 1 update to ASICHAL\n";
        auto pass = [](const std::string& command, const std::string& lines) {
            return "------ SYSTEM LOG (" + command + ") ------\n" + lines +
                   "------ 0.101s was the duration of 'SYSTEM LOG' ------\n";
        };
        std::ofstream(dir + "repeated.txt")
            << "========================================================\n"
               "== dumpstate: 2026-12-23 10:05:00\n"
               "========================================================\n"
            << pass("logcat -v threadtime -v printable -v uid -d *:v",
                    "--------- beginning of main\n" + check + result)
            << "------ EVENT LOG (logcat -b events -v threadtime -v printable -v uid -d *:v) "
               "------\n------ 0.020s was the duration of 'EVENT LOG' ------\n"
            << pass("logcat -v threadtime -v printable -v uid -d -T '2026-12-23 10:00:00.000' *:v",
                    check + result + result + result);
    }
    ExpectReports(
        dir,
        {
            {"nudged.log",
             1,
             {"nudged.log:460: near-miss: no sign of life for 1600 ms while armed",
              "nudged.log:449: the wall clock was set here by +2.5 s (AlarmManagerService: "
              "Setting time of day to sec=1798016404): gaps across it are measured less the "
              "set"},
             {"no gap across it is measured"}},
            {"set-after-the-end.log", 0, {"no findings"}, {"the wall clock was set"}},
            {"repeated.txt", 0, {"3 frames", "2 lines of the later SYSTEM LOG pass repeated"}, {}},
        });
}

TEST(Gc1logTest, AGapAcrossAJoinOfTheTextIsNoStall) {
    const std::vector<Line> stream = Stream(300, 0, 1234);
    const std::string header = "== dumpstate: 2026-12-23 10:05:00\n\n";
    const std::string events = Section("EVENT LOG (logcat -b events -v threadtime -d *:v)",
                                       "--------- beginning of events\n");
    const std::vector<JoinCase> cases = {
        // dumpstate's later pass starts at a second taken once the other logs were dumped.
        {"pass-hole",
         header + Section(kSystemLog + std::string(")"), kMain + Text(stream, 0, 5300)) + events +
             Section(kSystemLog + std::string(" -T 2026-12-23 10:00:07.000)"),
                     kMain + Text(stream, 7000, kEnd)),
         0,
         {"the text holds no lines for 1.7 s before this one, since line 810: dumpstate's later "
          "SYSTEM LOG pass repeats no line of the first"},
         {"near-miss", "no sign of life"}},
        {"pass-overlap",
         header + Section(kSystemLog + std::string(")"), kMain + Text(stream, 0, 5300)) + events +
             Section(kSystemLog + std::string(" -T 2026-12-23 10:00:05.000)"),
                     kMain + Text(stream, 5000, kEnd)),
         0,
         {"of the later SYSTEM LOG pass repeated from the first, counted once",
          "300 frames, 600 records forwarded, 1 arming, 599 refreshes"},
         {"holds no lines"}},
        // `adb logcat -d >> gc1.log` twice: the second run dumps the buffer again.
        {"appended-dump",
         kMain + Text(stream, 0, 5300) + kMain + Text(stream, 0, kEnd),
         0,
         {"of a later logcat run repeated from the one before, counted once",
          "300 frames, 600 records forwarded, 1 arming, 599 refreshes"},
         {"holds no lines"}},
        // ... and once the buffer was cleared in between, 44 s later.
        {"appended-after-clear",
         kMain + Text(stream, 0, 5300) + kMain + Text(stream, 5300, kEnd, 44000),
         0,
         {"the text holds no lines for 44.0 s before this one, since line 807: a new logcat run "
          "begins",
          "300 frames, 600 records forwarded, 1 arming, 599 refreshes"},
         {"no sign of life", "near-miss", "process 2"}},
        // A reboot: the camera HAL starts again under another pid, or under the same one.
        {"reboot-new-pid",
         kMain + Text(stream, 0, kEnd) + kMain + Text(Stream(300, 60000, 1240), 60000, 70000),
         0,
         {"process 2: the library's lines go on under pid 1240 after pid 1234 (process 1, last "
          "line 1503) across a join of the text"},
         {"process-restart:"}},
        {"reboot-same-pid",
         kMain + Text(stream, 0, kEnd) + kMain + Text(stream, 0, kEnd, 60000),
         0,
         {"process 2: pid 1234's library lines begin again across a join of the text (request id "
          "0 after 301)"},
         {"process-restart:", "no sign of life"}},
        // The system sets its wall clock 1.7 s forward: the frame gap reads 1733 ms, and is
        // measured less the set.
        {"clock-set",
         kMain + Text(stream, 0, 5300) +
             "12-23 10:00:05.295  1000  1100 D AlarmManagerService: Setting time of day to "
             "sec=1766484007\n" +
             Text(stream, 5300, kEnd, 1700),
         0,
         {"the wall clock was set here by +1.7 s (AlarmManagerService: Setting time of day to "
          "sec=1766484007)"},
         {"near-miss"}},
        // Where nothing in the log shows why, the same jump is a near miss.
        {"jump-unexplained",
         kMain + Text(stream, 0, 5300) + Text(stream, 5300, kEnd, 1700),
         1,
         {"near-miss: no sign of life for 1723 ms while armed"},
         {"clock was set"}},
    };
    const std::string dir = TempDir();
    for (const JoinCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir + c.name + ".log";
        std::ofstream(path) << c.text;
        const ProgramRun run = Gc1log(path);
        EXPECT_EQ(run.status, c.status) << run.out << run.err;
        for (const std::string& text : c.says) {
            EXPECT_NE(run.out.find(text), std::string::npos) << text << "\n" << run.out;
        }
        for (const std::string& text : c.never) {
            EXPECT_EQ(run.out.find(text), std::string::npos) << text << "\n" << run.out;
        }
    }
}

TEST(Gc1logTest, LineRangeNarrowsTheLog) {
    EXPECT_EQ(FindingsOf(Gc1log("--to 450 stall-recovery.log").out), "");
    EXPECT_EQ(Gc1log("--to 450 stall-recovery.log").status, 0);
    EXPECT_EQ(FindingsOf(Gc1log("--from 451 --to 451 stall-recovery.log").out),
              "stall-recovery.log:451: recovery\n");
}

// A recovery well past the wait assumed says which wait the phone had, and how to give it.
TEST(Gc1logTest, ARecoveryPastTheWaitAssumedSaysWhichWaitThePhoneHad) {
    const std::string hint =
        "the wait time this phone had, about 5000 ms, not the 2000 ms assumed here: pass --wait "
        "5000 to measure near misses against it";
    const ProgramRun assumed = Gc1log("stall-recovery.log");
    EXPECT_NE(assumed.out.find("wait time 2000 ms (the library's default)"), std::string::npos);
    EXPECT_NE(assumed.out.find("stall-recovery.log:451: recovery: the watchdog asked for a "
                               "recovery 5000 ms after the last sign of life (reqId 29, line "
                               "447): " +
                               hint),
              std::string::npos)
        << assumed.out;
    const ProgramRun given = Gc1log("--wait 5000 stall-recovery.log");
    EXPECT_EQ(given.out.find("not the"), std::string::npos) << given.out;
    EXPECT_NE(given.out.find("(reqId 29, line 447): the wait time this phone had\n"),
              std::string::npos)
        << given.out;
}

TEST(Gc1logTest, WaitTimeAndFrameDurationUnitAreOptions) {
    // The log's second gap, 1400 ms, is a near miss for a wait time of 1800 ms.
    EXPECT_EQ(FindingsOf(Gc1log("--wait 1800 near-miss.log").out),
              "near-miss.log:459: near-miss\nnear-miss.log:909: near-miss\n");
    const ProgramRun longer = Gc1log("--wait 5000 near-miss.log");
    EXPECT_EQ(longer.status, 0);
    EXPECT_NE(longer.out.find("<- wait time 5000 ms"), std::string::npos) << longer.out;
    // A gap of 1600 ms over a wait time of 1500 ms with no recovery: a note, not a finding.
    const ProgramRun shorter = Gc1log("--wait 1500 near-miss.log");
    EXPECT_EQ(FindingsOf(shorter.out), "near-miss.log:909: near-miss\n");
    EXPECT_NE(shorter.out.find("near-miss.log:459: no sign of life for 1600 ms while armed and "
                               "no recovery"),
              std::string::npos)
        << shorter.out;

    const ProgramRun ns = Gc1log("--fraduration-unit ns long-frame.log");
    EXPECT_EQ(FindingsOf(ns.out).find("frame-longer-than-wait"), std::string::npos) << ns.out;
    const ProgramRun ms = Gc1log("--fraduration-unit ms --wait 100000 long-frame.log");
    EXPECT_NE(FindingsOf(ms.out).find("long-frame.log:6: frame-longer-than-wait"),
              std::string::npos)
        << ms.out;
}

TEST(Gc1logTest, JsonGoesToAFile) {
    const std::string json = TempDir() + "report.json";
    const ProgramRun run = Gc1log("--json " + json + " stall-recovery.log");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(FindingsOf(run.out), "stall-recovery.log:451: recovery\n");
    EXPECT_EQ(FindingsOfJson(ReadFile(json)), "stall-recovery.log:451: recovery\n");
    EXPECT_NE(ReadFile(json).find("\"gap_ms\": 5000, \"request_id\": 29"), std::string::npos);
}

TEST(Gc1logTest, DamagedTextNeverStopsIt) {
    // CRLF line ends, a NUL byte, invalid UTF-8, a line cut at the end.
    const std::string dir = TempDir();
    const std::string log = ReadFile(std::string(EXAMPLES_DIR) + "/stall-recovery.log");
    std::string damaged;
    for (char c : log) {
        if (c == '\n') damaged += '\r';
        damaged += c;
    }
    damaged +=
        "12-23 10:00:10.000  1234  1251 D ZovAZORora: [CheckGC1Status] [Check\0GC1\xff\xfe\r\n"
        "12-23 10:00:10.000  1234  1251 D ZovAZORora: [Update3AParam";
    damaged[damaged.size() - 40] = '\0';
    std::ofstream(dir + "damaged.log", std::ios::binary) << damaged;
    const ProgramRun run = Gc1log(dir + "damaged.log");
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_EQ(FindingsOf(run.out), dir + "damaged.log:451: recovery\n") << run.out;
    const ProgramRun json = Gc1log("--json - " + dir + "damaged.log");
    EXPECT_EQ(FindingsOfJson(json.out), dir + "damaged.log:451: recovery\n");
}

std::vector<std::string> LinesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::string Joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

// The findings with their lines moved: old line L becomes lineMap[L].
std::string Mapped(const std::string& findings, const std::string& from, const std::string& to,
                   const std::vector<uint64_t>& lineMap) {
    static const std::regex kFinding("^([^ ]+):([0-9]+): (.*)$");
    std::string out;
    std::smatch match;
    for (const std::string& line : LinesOf(findings)) {
        if (!std::regex_match(line, match, kFinding) || match[1].str() != from) {
            out += line + "\n";
            continue;
        }
        const uint64_t number = lineMap[std::stoull(match[2].str())];
        out += to + ":" + std::to_string(number) + ": " + match[3].str() + "\n";
    }
    return out;
}

// What a report says beside its findings' places: the counts and the findings' sentences.
std::string Accounts(const std::string& text) {
    static const std::regex kSummary(
        "^gc1log: [0-9]+ lines read \\([^)]*\\), ([0-9]+ library lines \\([^)]*\\)).*$");
    static const std::regex kFinding("^[^ ]+:[0-9]+: (.*)$");
    std::string out;
    std::smatch match;
    for (const std::string& line : LinesOf(text)) {
        if (std::regex_match(line, match, kSummary) || std::regex_match(line, match, kFinding)) {
            out += match[1].str() + "\n";
        } else if (line.rfind("  ", 0) == 0) {
            out += line + "\n";  // a process's counts
        }
    }
    return out;
}

// A threadtime log as logd keeps it: of each run of three or more identical entries of one thread
// (consecutive, each within a minute of the one before), the first, a notice "identical N lines"
// with the time of the last copy left out, and the last. lineMap gets each old line's new line.
std::string CollapsedByLogd(const std::string& log, std::vector<uint64_t>* lineMap) {
    const std::vector<std::string> lines = LinesOf(log);
    const auto entry = [](const std::string& line) {
        return line.size() > 19 && line[2] == '-' && line[5] == ' ' ? line.substr(18) : "";
    };
    std::vector<std::string> out;
    lineMap->assign(lines.size() + 1, 0);
    for (size_t i = 0; i < lines.size();) {
        size_t end = i + 1;
        const std::string same = entry(lines[i]);
        while (!same.empty() && end < lines.size() && entry(lines[end]) == same) ++end;
        if (end - i < 3) {
            for (; i < end; ++i) {
                out.push_back(lines[i]);
                (*lineMap)[i + 1] = out.size();
            }
            continue;
        }
        std::istringstream ids(same);
        std::string pid, tid;
        ids >> pid >> tid;
        out.push_back(lines[i]);
        (*lineMap)[i + 1] = out.size();
        out.push_back(lines[end - 2].substr(0, 19) + pid + " " + tid +
                      " I chatty  : uid=1047(cameraserver) camerahalserver identical " +
                      std::to_string(end - i - 2) + (end - i - 2 == 1 ? " line" : " lines"));
        for (size_t k = i + 1; k + 1 < end; ++k) (*lineMap)[k + 1] = out.size();
        out.push_back(lines[end - 1]);
        (*lineMap)[end] = out.size();
        i = end;
    }
    return Joined(out);
}

TEST(Gc1logTest, LogdsCollapsedRunsCountAsTheirCopies) {
    const std::string dir = TempDir();
    const std::string clean = "missing-tables.log";
    std::vector<uint64_t> lineMap;
    const std::string collapsed =
        CollapsedByLogd(ReadFile(std::string(EXAMPLES_DIR) + "/" + clean), &lineMap);
    ASSERT_NE(collapsed.find(" identical 1 line\n"), std::string::npos) << "runs to collapse";
    std::ofstream(dir + "collapsed.log") << collapsed;

    const ProgramRun before = Gc1log(clean);
    const ProgramRun after = Gc1log(dir + "collapsed.log");
    EXPECT_EQ(after.status, before.status);
    EXPECT_EQ(FindingsOf(after.out),
              Mapped(FindingsOf(before.out), clean, dir + "collapsed.log", lineMap))
        << after.out;
    EXPECT_EQ(Accounts(after.out), Accounts(before.out)) << after.out;
    EXPECT_NE(after.out.find("no Update3AParametersCallback (30 lines)"), std::string::npos)
        << after.out;
    EXPECT_EQ(after.out.find("dropped"), std::string::npos) << after.out;

    std::smatch count;
    ASSERT_TRUE(std::regex_search(before.out, count, std::regex("([0-9]+) library lines")));
    const ProgramRun json = Gc1log("--json - " + dir + "collapsed.log");
    EXPECT_NE(json.out.find("\"library_lines\": " + count[1].str() + ","), std::string::npos)
        << json.out;
}

// A message that holds a line end, printed as liblog prints it (each line with the entry's
// prefix, or in `long` as further message lines), and logcat's copy of bytes that are not UTF-8:
// the same findings as the log without them, nothing damaged, every output valid UTF-8.
TEST(Gc1logTest, MultiLineMessagesAndRawBytesAreTheLibrarysLines) {
    struct Case {
        const char* name;
        const char* clean;
        size_t line;       // the line changed, 1-based
        bool insert;       // a further line after it, else text appended to it
        std::string text;  // that line's text, or what is appended
    };
    const std::string prefix = "12-23 10:00:00.010  1234  1251 D ZovAZORora: ";
    for (const Case& c : {
             Case{"continuation", "stall-recovery.log", 8, true, prefix + "of a second line"},
             Case{"long_further_line", "stall-recovery-long.log", 15, true, "of a second line"},
             Case{"raw_bytes", "stall-recovery.log", 8, false, "caf\xe9 \xff\xfe"},
             Case{"raw_bytes_long", "stall-recovery-long.log", 15, false, "\xc3("},
         }) {
        SCOPED_TRACE(c.name);
        const std::string dir = TempDir();
        std::vector<std::string> lines =
            LinesOf(ReadFile(std::string(EXAMPLES_DIR) + "/" + c.clean));
        std::vector<uint64_t> lineMap(lines.size() + 1);
        for (size_t i = 1; i <= lines.size(); ++i) lineMap[i] = i + (c.insert && i > c.line);
        if (c.insert) {
            lines.insert(lines.begin() + static_cast<long>(c.line), c.text);
        } else {
            lines[c.line - 1] += c.text;
        }
        const std::string changed = dir + "changed.log";
        std::ofstream(changed, std::ios::binary) << Joined(lines);

        const ProgramRun before = Gc1log(c.clean);
        const ProgramRun after = Gc1log(changed);
        EXPECT_EQ(after.status, before.status);
        const std::string expected = Mapped(FindingsOf(before.out), c.clean, changed, lineMap);
        EXPECT_EQ(FindingsOf(after.out), expected) << after.out;
        EXPECT_NE(after.out.find(" 0 damaged"), std::string::npos) << after.out;
        EXPECT_NE(after.out.find(c.insert ? "1 continuation line" : "1 with bytes not UTF-8"),
                  std::string::npos)
            << after.out;

        const ProgramRun json = Gc1log("--json - --trace " + dir + "trace.json " + changed);
        EXPECT_EQ(FindingsOfJson(json.out), expected);
        const ProgramRun replay = Gc1log("--scenario " + dir + "replay.gc1 --process 1 " + changed);
        EXPECT_EQ(replay.status, before.status) << replay.err;
        // Python reads UTF-8 strictly: a stray byte fails to decode.
        const std::string check =
            "python3 -c \"import json, sys; json.load(open(sys.argv[1], "
            "encoding='utf-8')); open(sys.argv[2], encoding='utf-8').read()\" " +
            dir + "trace.json " + dir + "replay.gc1";
        EXPECT_EQ(system(check.c_str()), 0) << "the trace and the replay are valid UTF-8";
    }
}

// Each LF of the text replaced by ending.
std::string WithLineEnds(const std::string& text, const std::string& ending) {
    std::string out;
    for (char c : text) {
        if (c == '\n') {
            out += ending;
        } else {
            out += c;
        }
    }
    return out;
}

// The text as UTF-16 with its byte-order mark; the examples are ASCII, a code unit a byte.
std::string Utf16(const std::string& ascii, bool bigEndian) {
    std::string out = bigEndian ? "\xfe\xff" : "\xff\xfe";
    for (char c : ascii) {
        out += bigEndian ? '\0' : c;
        out += bigEndian ? c : '\0';
    }
    return out;
}

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
        text.replace(at, from.size(), to);
        at += to.size();
    }
    return text;
}

// A log as real captures hold it gives what the clean log gives: `adb shell logcat` through a pty
// writes CR LF and a Windows text-mode redirect one CR more; Windows PowerShell 5.1 redirects
// into UTF-16LE with a byte-order mark (and CR LF), which may be gzipped after and read from
// standard input.
TEST(Gc1logTest, CapturesWithOtherLineEndsAndEncodingsGiveTheFindingsOfTheCleanLog) {
    struct Capture {
        const char* name;
        std::string (*write)(const std::string& clean);
        bool gzip;
        bool standardInput;
        const char* encoding;  // the one the note names; "" for text read as it is
    };
    const std::vector<Capture> captures = {
        {"crlf", [](const std::string& t) { return WithLineEnds(t, "\r\n"); }, false, false, ""},
        {"crcrlf", [](const std::string& t) { return WithLineEnds(t, "\r\r\n"); }, false, false,
         ""},
        {"crcrlf-last-line-without-lf",
         [](const std::string& t) {
             return WithLineEnds(t.substr(0, t.size() - 1), "\r\r\n") + "\r\r";
         },
         false, false, ""},
        {"utf8-mark", [](const std::string& t) { return "\xef\xbb\xbf" + t; }, false, false, ""},
        {"utf16le-crlf", [](const std::string& t) { return Utf16(WithLineEnds(t, "\r\n"), false); },
         false, false, "UTF-16LE"},
        {"utf16be", [](const std::string& t) { return Utf16(t, true); }, false, false, "UTF-16BE"},
        {"utf16le-gz", [](const std::string& t) { return Utf16(t, false); }, true, false,
         "UTF-16LE"},
        {"utf16le-gz-stdin", [](const std::string& t) { return Utf16(t, false); }, true, true,
         "UTF-16LE"},
    };
    const std::string dir = TempDir();
    for (const std::string example :
         {"near-miss.log", "stall-recovery.log", "stall-recovery-long.log"}) {
        const std::string clean = ReadFile(std::string(EXAMPLES_DIR) + "/" + example);
        const ProgramRun expected = Gc1log(example);
        ASSERT_EQ(expected.status, 1) << expected.out;
        const std::string counts = expected.out.substr(0, expected.out.find('\n'));
        for (const Capture& capture : captures) {
            SCOPED_TRACE(example + " as " + capture.name);
            std::string path = dir + capture.name + "-" + example;
            std::ofstream(path, std::ios::binary) << capture.write(clean);
            if (capture.gzip) {
                ASSERT_EQ(system(("gzip -n " + path).c_str()), 0);
                path += ".gz";
            }
            const std::string shown = capture.standardInput ? "-" : path;
            const ProgramRun run = capture.standardInput ? Gc1log("-", path) : Gc1log(path);
            EXPECT_EQ(run.status, expected.status) << run.out << run.err;
            EXPECT_EQ(run.out.substr(0, run.out.find('\n')), counts);
            EXPECT_EQ(FindingsOf(run.out), Replaced(FindingsOf(expected.out), example, shown));
            const bool converted = *capture.encoding != '\0';
            EXPECT_EQ(run.out.find("byte-order mark") != std::string::npos, converted) << run.out;
            if (converted) {
                EXPECT_NE(run.out.find("\n" + shown + ": " + capture.encoding +
                                       " text (it begins with a byte-order mark), read converted "
                                       "to UTF-8\n"),
                          std::string::npos)
                    << run.out;
            }
            const ProgramRun json =
                capture.standardInput ? Gc1log("--json - -", path) : Gc1log("--json - " + path);
            EXPECT_EQ(json.status, expected.status);
            EXPECT_NE(json.out.find(std::string("\"encoding\": \"") +
                                    (converted ? capture.encoding : "UTF-8") + "\""),
                      std::string::npos)
                << json.out;
        }
    }
}

TEST(Gc1logTest, UnreadableInputExitsTwoNamingTheFile) {
    ProgramRun run = Gc1log("no-such.log");
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err.rfind("no-such.log: ", 0), 0u) << run.err;
    EXPECT_EQ(run.out, "");

    const std::string dir = TempDir();
    std::ofstream(dir + "raw.log") << "[TimeoutLoop] [TimeoutLoop] NotifyGC1Recovery !!!\n"
                                      "[TimeoutLoop] [TimeoutLoop] none NotifyGC1Recovery !!!\n";
    run = Gc1log(dir + "raw.log");
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err.rfind(dir + "raw.log:", 0), 0u) << run.err;
    EXPECT_NE(run.err.find("threadtime"), std::string::npos) << "names a format to capture with";
}

// Writes a zip of the named entries, in their order, with Python's zipfile: stored, or deflated
// as dumpstate writes them.
void WriteZip(const std::string& path,
              const std::vector<std::pair<std::string, std::string>>& entries,
              bool deflated = false) {
    const std::string dir = TempDir();
    std::ofstream script(dir + "zip.py");
    script << "import sys, zipfile\nz = zipfile.ZipFile(sys.argv[1], 'w', "
           << (deflated ? "zipfile.ZIP_DEFLATED" : "zipfile.ZIP_STORED") << ")\n";
    for (const auto& [name, text] : entries) {
        script << "z.writestr(" << '"' << name << "\", \"" << text << "\")\n";
    }
    script << "z.close()\n";
    script.close();
    ASSERT_EQ(system(("python3 " + dir + "zip.py " + path).c_str()), 0);
}

// Text as a Python string literal holds it, for WriteZip's script.
std::string Escaped(const std::string& text) {
    std::string escaped;
    for (const char c : text) {
        if (c == '\n') {
            escaped += "\\n";
        } else {
            if (c == '"' || c == '\\') escaped += '\\';
            escaped += c;
        }
    }
    return escaped;
}

// With logpersist on, logcatd.rc runs `logcat -L -b all -v threadtime -v usec -v printable -D -f
// /data/misc/logd/logcat -r 2048 -n 256`: logcat rotates the file to logcat.001, logcat.002, ...
// (a higher number older), and dumpstate copies the folder into its zip under FS/ (in the
// folder's order, not the files'), with logcat.id beside them. The persisted logs are read before
// the report's text, oldest first, and SYSTEM LOG's repeat of their end counts once; the same
// files pulled from the phone are read in that order however they are given.
TEST(Gc1logTest, LogsLogpersistKeptAreReadOldestFirst) {
    const std::string dir = TempDir();
    std::vector<std::string> lines;  // the capture whose answer is known, without its divider
    {
        std::istringstream text(ReadFile(std::string(EXAMPLES_DIR) + "/stall-recovery.log"));
        for (std::string line; std::getline(text, line);) {
            if (line.rfind("---------", 0) != 0) lines.push_back(line);
        }
    }
    ASSERT_EQ(lines.size(), 900u);
    // The same entries with -v usec: microseconds after the milliseconds SYSTEM LOG shows.
    auto persisted = [&](size_t from, size_t to, bool divider) {
        std::string text = divider ? "--------- beginning of main\n" : "";
        for (size_t i = from; i < to; ++i) {
            text += lines[i].substr(0, 18) + "417" + lines[i].substr(18) + "\n";
        }
        return text;
    };
    const std::string oldest = persisted(0, 299, true), older = persisted(299, 599, false),
                      newest = persisted(599, 900, false);
    // The recovery, line 451 of the capture, is the 151st line of logcat.001.
    ASSERT_NE(older.find("NotifyGC1Recovery !!!\n"), std::string::npos);
    // A report whose SYSTEM LOG holds the capture from line from, or only its other tags'.
    auto report = [&](size_t from, bool library) {
        std::string text =
            "========================================================\n"
            "== dumpstate: 2026-12-23 10:05:00\n"
            "========================================================\n"
            "------ SYSTEM LOG (logcat -v threadtime -v printable -v uid -d *:v) ------\n"
            "--------- beginning of main\n";
        for (size_t i = from; i < lines.size(); ++i) {
            if (library || lines[i].find("ZovAZORora") == std::string::npos) {
                text += lines[i] + "\n";
            }
        }
        return text + "------ 0.101s was the duration of 'SYSTEM LOG' ------\n";
    };
    const std::string main = "bugreport-gc1phone-EX1A.txt";
    auto zip = [&](const std::string& name, const std::string& text) {
        WriteZip(dir + name,
                 {{"version.txt", "2.0"},
                  {"FS/data/misc/logd/logcat.001", Escaped(older)},
                  {"FS/data/misc/logd/logcat", Escaped(newest)},
                  {"FS/data/misc/logd/logcat.id", "EX1A.261201.001\\n"},
                  {"FS/data/misc/logd/logcat.002", Escaped(oldest)},
                  {"FS/data/misc/recovery/last_log", Escaped(older)},
                  {main, Escaped(text)},
                  {"main_entry.txt", main}},
                 true);
    };
    zip("end-only.zip", report(800, true));  // SYSTEM LOG holds only the session's end
    zip("gone.zip", report(800, false));     // ... and none of it
    std::ofstream(dir + "logcat.002") << oldest;
    std::ofstream(dir + "logcat.001") << older;
    std::ofstream(dir + "logcat") << newest;
    std::ofstream(dir + "logcat.id") << "EX1A.261201.001\n";
    const std::string at = "FS/data/misc/logd/logcat.001:151: recovery\n";
    struct Case {
        std::string args;
        std::string findings;
    };
    for (const Case& c : std::vector<Case>{
             {dir + "end-only.zip", dir + "end-only.zip:" + at},
             {dir + "gone.zip", dir + "gone.zip:" + at},
             {dir + "logcat " + dir + "logcat.002 " + dir + "logcat.id " + dir + "logcat.001",
              dir + "logcat.001:151: recovery\n"},
         }) {
        const ProgramRun run = Gc1log(c.args);
        EXPECT_EQ(run.status, 1) << c.args << "\n" << run.out;
        EXPECT_EQ(FindingsOf(run.out), c.findings) << run.out;
        EXPECT_NE(run.out.find("5000 ms after the last sign of life"), std::string::npos)
            << run.out;
        EXPECT_EQ(run.out.find("may be missing"), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("60 frames, 118 records forwarded"), std::string::npos) << run.out;
    }
}

// Exit 0 says "healthy" only where library lines were read. An input with no logcat line at all
// is unreadable (2); logcat lines with no library line understood leave nothing to judge (3).
TEST(Gc1logTest, NothingToJudgeIsNeverHealthy) {
    const std::string dir = TempDir();
    const std::string healthy = ReadFile(std::string(EXAMPLES_DIR) + "/healthy.log");
    std::string otherTags;  // the same log with the gate closed: only the other tags' lines
    std::istringstream lines(healthy);
    for (std::string line; std::getline(lines, line);) {
        if (line.find("ZovAZORora") == std::string::npos) otherTags += line + "\n";
    }
    std::ofstream(dir + "gate-closed.log") << otherTags;
    std::ofstream(dir + "damaged-only.log")
        << otherTags << "12-23 10:00:00.010  1234  1251 D ZovAZORora: no prefix at all\n";
    std::ofstream(dir + "empty.log") << "";
    std::ofstream(dir + "binary.log", std::ios::binary) << std::string(
        "\x7f"
        "ELF\x02\x01\0\0",
        8);
    std::ofstream(dir + "notes.zip") << "these are notes, not a zip\n";
    std::ofstream(dir + "cut.gz", std::ios::binary) << "\x1f\x8b";
    WriteZip(dir + "nolog.zip", {{"version.txt", "2.0"}, {"FS/proc/version.txt", "Linux"}});
    // logcat hung while the report was taken: dumpstate killed it in each logcat section (the
    // line ends are written as Python escapes, for WriteZip's script).
    const std::string hung =
        "========================================================\\n"
        "== dumpstate: 2026-12-23 10:05:00\\n"
        "========================================================\\n"
        "------ SYSTEM LOG (logcat -v threadtime -v printable -v uid -d *:v) ------\\n"
        "*** command 'logcat -v threadtime -v printable -v uid -d *:v' timed out after 10.004s "
        "(killing pid 4242)\\n"
        "------ 10.013s was the duration of 'SYSTEM LOG' ------\\n"
        "------ EVENT LOG (logcat -b events -v threadtime -v printable -v uid -d *:v) ------\\n"
        "*** command 'logcat -b events -v threadtime -v printable -v uid -d *:v' timed out after "
        "10.002s (killing pid 4250)\\n";
    WriteZip(dir + "hung.zip", {{"bugreport-hung.txt", hung}}, true);
    std::ofstream(dir + "no-logcat-section.txt")
        << "========================================================\n"
           "== dumpstate: 2026-12-23 10:05:00\n"
           "========================================================\n"
           "------ SYSTEM PROPERTIES (getprop) ------\n[ro.product.model]: [GC1 Phone]\n";
    struct Case {
        std::string args;
        int status;
        std::string says;  // on standard error for status 2, on standard output otherwise
    };
    const std::string closed =
        "no library line understood: nothing to judge. The log gate was closed when the log was "
        "taken";
    for (const Case& c : std::vector<Case>{
             {dir + "empty.log", 2, dir + "empty.log: empty: no logcat line to read"},
             {dir + "binary.log", 2, dir + "binary.log: binary data, not logcat text"},
             {dir + "notes.zip", 2, "(named .zip but not compressed), none of them a logcat"},
             {dir + "cut.gz", 2, dir + "cut.gz: cannot decompress"},
             {dir + "nolog.zip", 2, dir + "nolog.zip: the zip holds no bugreport text"},
             {dir + "hung.zip", 2,
              dir + "hung.zip: a bugreport whose logcat sections timed out: 2 sections end in "
                    "dumpstate's \"*** command 'logcat -v threadtime -v printable -v uid -d *:v' "
                    "timed out after 10.004s (killing pid 4242)\", with no message line before"},
             {dir + "no-logcat-section.txt", 2,
              "a bugreport whose logcat sections hold no message line"},
             {"healthy.log " + dir + "empty.log", 2, dir + "empty.log: empty"},
             {dir + "gate-closed.log", 3, "6 logcat lines but " + closed},
             {dir + "damaged-only.log", 3,
              "1 of 1 library line (100%) could not be read (1 damaged, 0 unknown); the first: " +
                  dir +
                  "damaged-only.log:8: 12-23 10:00:00.010  1234  1251 D ZovAZORora: no "
                  "prefix at all\nToo much of the library's text could not be read"},
             {"--from 5000 healthy.log", 3,
              "--from 5000 is past the last line of every input (healthy.log has 906 lines): no "
              "line was kept, so there is nothing to judge"},
             {"--from 5000 --to 6000 healthy.log stall-recovery.log", 3,
              "(the longest, healthy.log, has 906 lines)"},
             {"--scenario - --process 1 " + dir + "gate-closed.log", 3,
              "or the process never ran the library. No trace or replay was written."},
         }) {
        const ProgramRun run = Gc1log(c.args);
        EXPECT_EQ(run.status, c.status) << c.args << "\n" << run.out << run.err;
        const std::string where = c.status == 2 ? run.err : run.out + run.err;
        EXPECT_NE(where.find(c.says), std::string::npos) << c.args << "\n" << where;
        EXPECT_EQ(run.out.find("no findings"), std::string::npos) << c.args << "\n" << run.out;
        if (c.args != dir + "notes.zip") {
            EXPECT_EQ(where.find("not compressed"), std::string::npos) << c.args << "\n" << where;
        }
        if (c.status == 2) {
            EXPECT_EQ(run.out, "") << c.args;
        }
    }
    const ProgramRun json = Gc1log("--json - " + dir + "gate-closed.log");
    EXPECT_EQ(json.status, 3);
    EXPECT_NE(json.out.find("\"verdict\": \"no-library-lines\""), std::string::npos) << json.out;
}

// logcat -e GC1 matches its expression against each entry's message, and a grep against the
// whole line: both keep the library's lines that name GC1 (the checks, the watchdog's, the
// refusals) and drop every frame line. Where the mode applied, the gaps cannot be judged then;
// where every check said it did not, there were no frames to judge.
TEST(Gc1logTest, ACaptureFilteredOnTheMessageHasNothingToJudge) {
    const std::string dir = TempDir();
    auto filtered = [](const std::string& example, bool wholeLine, bool modeOff) {
        std::istringstream lines(ReadFile(std::string(EXAMPLES_DIR) + "/" + example));
        std::string kept;
        for (std::string line; std::getline(lines, line);) {
            // The same session where the checks say GC1 does not apply: its commands are
            // refused, and no watchdog is armed.
            if (modeOff && line.find("[TimeoutLoop]") != std::string::npos) continue;
            if (modeOff) {
                line = std::regex_replace(line, std::regex("mSessionId 3"), "mSessionId 1");
                line = std::regex_replace(line, std::regex("\\] (using )?resultReqId: .*"),
                                          "] The current camera scene does not support GC1 !!!");
            }
            const size_t tag = line.find(": ", 33);
            const std::string message = tag == std::string::npos ? "" : line.substr(tag + 2);
            if ((wholeLine ? line : message).find("GC1") != std::string::npos) {
                kept += line + "\n";
            }
        }
        return kept;
    };
    std::ofstream(dir + "healthy-e.log") << filtered("healthy.log", false, false);
    std::ofstream(dir + "healthy-grep.log") << filtered("healthy.log", true, false);
    std::ofstream(dir + "stall-e.log") << filtered("stall-recovery.log", false, false);
    std::ofstream(dir + "mode-off-e.log") << filtered("healthy.log", false, true);
    const std::string missing =
        "process 1 (pid 1234): the GC1 mode applied (180 checks of mSessionId 3, a watchdog's "
        "lines) but not one frame line";
    const std::string cause = "filtered on the message (logcat -e, or a grep)";
    ExpectReports(
        dir,
        {
            {"healthy-e.log", 3, {missing, "there is nothing to judge", cause}, {"no findings"}},
            {"healthy-grep.log", 3, {missing, cause}, {"no findings"}},
            {"stall-e.log", 1, {"recovery", "but not one frame line", cause}, {"no findings"}},
            {"mode-off-e.log",
             0,
             {"sessions seen 1/31", "118 commands refused", "no findings"},
             {}},
        });
}

// A log whose library lines could mostly not be read has nothing to judge, however little its
// readable rest shows: gc1log says how many it could not read and shows the first. A few such
// lines among many are only counted; where findings were made, they stand, with a note.
TEST(Gc1logTest, ALogMostlyUnreadableIsNotJudged) {
    const std::string dir = TempDir();
    const std::string log = ReadFile(std::string(EXAMPLES_DIR) + "/near-miss.log");
    struct Case {
        const char* name;
        // Changes each library line but those that carry no session state ("query
        // debug.camera.factorytestItem value: %s"), so that some are understood and nothing is
        // found in them; every twentieth only, where few.
        std::function<std::string(std::string)> change;
        bool few;
        int status;
        std::vector<std::string> says;
    };
    const std::string first =
        "12-23 10:00:00.010  1234  1251 D ZovAZORora: [querySensorModeForASICHAL] "
        "[querySensorModeForASICHAL";
    const std::string nothing =
        "\nToo much of the library's text could not be read to judge the log: nothing to judge.";
    const std::string recovery =
        "12-23 10:00:09.000  1234  1251 D ZovAZORora: [TimeoutLoop] [TimeoutLoopx] "
        "NotifyGC1Recovery !!!";
    for (const Case& c : std::vector<Case>{
             // A run of CRs before the LF is a line end, as a pty and a Windows redirect write it.
             {"cr-cr.log", [](std::string line) { return line + "\r\r"; }, false, 1, {}},
             // "[Op] [Op] " becomes "[Op] [Opx] ": the tag without the library's prefix.
             {"broken-prefix.log",
              [](std::string line) {
                  return line.insert(line.find("] ", line.find("] [") + 2), "x");
              },
              false,
              3,
              {"broken-prefix.log: 837 of 1047 library lines (79.9%) could not be read (837 "
               "damaged, 0 unknown); the first: " +
               dir + "broken-prefix.log:4: " + first + "x] query scenario:101" + nothing}},
             {"cut.log",
              [](std::string line) { return line.substr(0, line.size() / 2); },
              false,
              3,
              {"cut.log: 837 of 1047 library lines (79.9%) could not be read (",
               "the first: " + dir + "cut.log:4: 12-23 10:00:00.010  1234  1251 D ZovAZORora: [",
               nothing}},
             // Bytes that are not UTF-8, read as U+FFFD: the message is no longer one it knows.
             {"bad-bytes.log",
              [](std::string line) { return line + "\xff"; },
              false,
              3,
              {"bad-bytes.log: 837 of 1047 library lines (79.9%) could not be read (0 "
               "damaged, 837 unknown); the first: " +
               dir + "bad-bytes.log:4: " + first + "] query scenario:101\xef\xbf\xbd" + nothing}},
             {"few-unknown.log",
              [](std::string line) { return line + " and more"; },
              true,
              1,
              {"findings (1):\n"}},
             // 200 recoveries without the library's prefix after the near miss.
             {"findings-stand.log",
              nullptr,
              false,
              1,
              {"notes:\n" + dir +
               "findings-stand.log: 200 of 1247 library lines (16.0%) could not be read (200 "
               "damaged, 0 unknown); the first: " +
               dir + "findings-stand.log:1052: " + recovery + "\n"}},
         }) {
        std::istringstream lines(log);
        std::string text;
        int index = 0;
        for (std::string line; std::getline(lines, line);) {
            const bool library = line.find(" ZovAZORora: ") != std::string::npos;
            const bool spared = line.find("factorytestItem") != std::string::npos;
            if (c.change && library && !spared && (!c.few || index++ % 20 == 0)) {
                line = c.change(line);
            }
            text += line + "\n";
        }
        if (!c.change) {
            for (int i = 0; i < 200; ++i) text += recovery + "\n";
        }
        std::ofstream(dir + c.name, std::ios::binary) << text;
        const ProgramRun run = Gc1log(dir + c.name);
        EXPECT_EQ(run.status, c.status) << c.name << "\n" << run.out << run.err;
        for (const std::string& says : c.says) {
            EXPECT_NE(run.out.find(says), std::string::npos) << c.name << ": " << says << "\n"
                                                             << run.out;
        }
        EXPECT_EQ(run.out.find("no findings"), std::string::npos) << c.name << "\n" << run.out;
        if (c.status == 1) {
            EXPECT_EQ(FindingsOf(run.out), dir + c.name + ":459: near-miss\n") << run.out;
        }
        if (c.few) {
            EXPECT_EQ(run.out.find("could not be read"), std::string::npos) << run.out;
        }
        const ProgramRun json = Gc1log(std::string("--json - ") + dir + c.name);
        EXPECT_EQ(json.status, c.status);
        EXPECT_NE(json.out.find(c.status == 3 ? "\"verdict\": \"no-library-lines\""
                                              : "\"verdict\": \"findings\""),
                  std::string::npos)
            << json.out;
    }
}

// A bugreport says which phone and build it came from and the wait time it had; the findings
// are measured against that wait time unless --wait says otherwise.
TEST(Gc1logTest, ABugreportSaysWhichReportItWas) {
    const ProgramRun run = Gc1log("bugreport.zip");
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(
        run.out.find("input 1: bugreport.zip: bugreport (threadtime uid), build fingerprint "
                     "'tesk/gc1phone/gc1phone:15/EX1A.261201.001/1234567:user/"
                     "release-keys', model GC1 Phone, Android 15, SDK 35, dumpstate 2026-12-23 "
                     "10:05:00, wait time 2500 ms (the report's "
                     "vendor.debug.gc1recovery.milliseconds)"),
        std::string::npos)
        << run.out;
    const ProgramRun json = Gc1log("--json - bugreport.zip");
    EXPECT_NE(json.out.find("\"verdict\": \"findings\",\n \"inputs\": [\n  {\"file\": "
                            "\"bugreport.zip\", \"format\": \"bugreport: threadtime uid\", "
                            "\"fingerprint\": \"tesk/gc1phone/gc1phone:15/EX1A.261201.001/"
                            "1234567:user/release-keys\", \"model\": \"GC1 Phone\", "
                            "\"android_version\": \"15\", \"sdk\": 35, \"build_id\": "
                            "\"EX1A.261201.001\", \"dumpstate_time\": \"2026-12-23 "
                            "10:05:00\", \"wait_ms\": 2500"),
              std::string::npos)
        << json.out;
    const ProgramRun plain = Gc1log("--json - healthy.log");
    EXPECT_NE(plain.out.find("{\"file\": \"healthy.log\", \"format\": \"threadtime\", "
                             "\"fingerprint\": null, \"model\": null, \"android_version\": null, "
                             "\"sdk\": null, \"build_id\": null, "
                             "\"dumpstate_time\": null, \"wait_ms\": 2000"),
              std::string::npos)
        << plain.out;

    // Standard input cannot be read a second time, with the report's wait: the report's findings
    // are measured against the default, and a note says so.
    const ProgramRun piped = Gc1log("- bugreport.zip", "healthy.log");
    EXPECT_EQ(piped.status, 1) << piped.out << piped.err;
    EXPECT_NE(piped.out.find("bugreport.zip: the report's wait time is 2500 ms, but standard "
                             "input, read with it, cannot be read again"),
              std::string::npos)
        << piped.out;
    EXPECT_NE(piped.out.find("wait time 2000 ms (the library's default: standard input cannot be "
                             "read again)"),
              std::string::npos)
        << piped.out;

    // Under the library's default the report's 2000 ms gaps are past the wait: notes, not near
    // misses.
    const ProgramRun given = Gc1log("--wait 2000 bugreport.zip");
    const std::string entry =
        "bugreport.zip:bugreport-gc1phone-EX1A.261201.001-2026-12-23-10-05-00.txt:";
    EXPECT_EQ(FindingsOf(given.out),
              entry + "473: missing-asic-table\n" + entry + "474: recovery\n");
    EXPECT_NE(given.out.find("wait time 2000 ms (--wait)"), std::string::npos) << given.out;

    const std::string dir = TempDir();
    std::string report = ReadFile(std::string(EXAMPLES_DIR) + "/bugreport.txt");
    const std::string wait = "[vendor.debug.gc1recovery.milliseconds]: [2500]\n";
    report.insert(report.find(wait) + wait.size(), "[vendor.debug.gc1recovery.enable]: [0]\n");
    std::ofstream(dir + "disabled.txt") << report;
    EXPECT_NE(Gc1log(dir + "disabled.txt")
                  .out.find("disabled.txt: the report's vendor.debug.gc1recovery.enable is 0: "
                            "recovery was disabled"),
              std::string::npos);
}

// A report's wait property is read as the library reads it: strtoimax with base 0, the default
// where it is not a number, and any wait below 1 ms an immediate time-out.
TEST(Gc1logTest, AReportsWaitIsReadAsTheLibraryReadsIt) {
    const struct {
        const char* property;
        const char* used;
    } cases[] = {
        {"2500", "wait time 2500 ms (the report's vendor.debug.gc1recovery.milliseconds)"},
        {"0x9c4", "wait time 2500 ms (the report's vendor.debug.gc1recovery.milliseconds)"},
        {"0", "wait time 0 ms (the report's vendor.debug.gc1recovery.milliseconds)"},
        {"-5", "wait time 0 ms (the report's vendor.debug.gc1recovery.milliseconds)"},
        {"soon",
         "wait time 2000 ms (the report's vendor.debug.gc1recovery.milliseconds [soon], "
         "not a number: the library's default)"},
    };
    const std::string dir = TempDir();
    const std::string report = ReadFile(std::string(EXAMPLES_DIR) + "/bugreport.txt");
    const std::string wait = "[vendor.debug.gc1recovery.milliseconds]: [2500]";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.property);
        std::string text = report;
        text.replace(text.find(wait), wait.size(),
                     "[vendor.debug.gc1recovery.milliseconds]: [" + std::string(c.property) + "]");
        std::ofstream(dir + "report.txt") << text;
        const ProgramRun run = Gc1log(dir + "report.txt");
        EXPECT_NE(run.out.find(c.used), std::string::npos) << run.out;
    }
}

TEST(Gc1logTest, UsageErrorsExitTwoWithAUsageLine) {
    for (const char* args : {"", "--wait", "--wait ten healthy.log", "--wait 0 healthy.log",
                             "--fraduration-unit s healthy.log", "--from 0 healthy.log",
                             "--from 9 --to 3 healthy.log", "--bogus healthy.log", "--json",
                             "--threads 0 healthy.log", "--threads two healthy.log"}) {
        const ProgramRun run = Gc1log(args);
        EXPECT_EQ(run.status, 2) << args;
        EXPECT_NE(run.err.find("usage: gc1log"), std::string::npos) << args << "\n" << run.err;
        EXPECT_EQ(run.out, "") << args;
    }
    const ProgramRun unknown = Gc1log("--bogus healthy.log");
    EXPECT_EQ(unknown.err.rfind("gc1log: unknown option --bogus (see gc1log --help)\n", 0), 0u)
        << unknown.err;
}

// --help lists each option on a line of its own and every exit status; --version the tools'.
TEST(Gc1logTest, HelpListsEveryOptionAndExitStatus) {
    const ProgramRun help = Gc1log("--help");
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("usage: gc1log", 0), 0u) << help.out;
    std::istringstream lines(help.out);
    std::vector<std::string> optionLines;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("  -", 0) == 0) optionLines.push_back(line);
    }
    for (const char* option :
         {"--wait MS", "--fraduration-unit", "--from LINE", "--to LINE", "--json FILE",
          "--trace FILE", "--scenario FILE", "--process I", "--threads N", "--help", "--version"}) {
        EXPECT_EQ(std::count_if(optionLines.begin(), optionLines.end(),
                                [&](const std::string& line) { return line.find(option) < 25; }),
                  1)
            << option << " in:\n"
            << help.out;
    }
    for (const char* status : {"0 library lines were read and nothing was found", "1 findings",
                               "2 bad usage", "3 logcat lines but no"}) {
        EXPECT_NE(help.out.find(status), std::string::npos) << status << " in:\n" << help.out;
    }
    // The library's documented default wait time (gc1log::kDefaultWaitMs, held to it by
    // DefaultWaitTest in gc1log_session_test).
    EXPECT_NE(help.out.find("else 2000)"), std::string::npos) << help.out;
    const ProgramRun version = Gc1log("--version");
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, std::string("gc1log ") + gc1tools::kVersion + "\n");
}

TEST(Gc1logTest, ScenarioAndTraceUsageErrorsSayWhatWasWrong) {
    struct Case {
        const char* args;
        const char* input;
        const char* says;
    };
    for (const Case& c : std::vector<Case>{
             {"--scenario - -", "healthy.log", "--scenario on standard input needs --process I"},
             {"--scenario out.gc1 --process 3 process-restart.log", "",
              "no process 3 in the log (processes 1 to 2)"},
             {"--process 1 healthy.log", "", "--process needs --scenario"},
             {"--scenario - --process 0 healthy.log", "", "--process takes a process id"},
             {"--scenario - --json - healthy.log", "", "cannot both write to standard output"},
             {"--trace", "", "--trace needs a value"},
             {"--trace no-such-dir/t.json healthy.log", "", "no-such-dir/t.json"},
             {"--scenario no-such-dir/s.gc1 healthy.log", "", "no-such-dir/s.gc1: cannot write"},
         }) {
        const ProgramRun run = Gc1log(c.args, c.input);
        EXPECT_EQ(run.status, 2) << c.args;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << c.args << "\n" << run.err;
        EXPECT_EQ(run.out, "") << c.args;
    }
}

// The GNU forms: --option=value for every option with a value, options after the logs, --
// ending them and - standard input; each gives what the spaced form gives.
TEST(Gc1logTest, CommandLineTakesTheGnuForms) {
    const std::string dir = TempDir();
    struct Case {
        std::string args, input, same;
    };
    for (const Case& c : std::vector<Case>{
             {"--wait=5000 stall-recovery.log", "", "--wait 5000 stall-recovery.log"},
             {"--fraduration-unit=ns long-frame.log", "", "--fraduration-unit ns long-frame.log"},
             {"--from=451 --to=451 stall-recovery.log", "",
              "--from 451 --to 451 stall-recovery.log"},
             {"--json=- healthy.log", "", "--json - healthy.log"},
             {"healthy.log --json -", "", "--json - healthy.log"},
             {"--scenario=- --process=1 healthy.log", "", "--scenario - --process 1 healthy.log"},
             {"--trace=- healthy.log", "", "--trace - healthy.log"},
             {"-- -", "healthy.log", "-"},
             {"--json - -- -", "healthy.log", "--json - -"},
         }) {
        const ProgramRun run = Gc1log(c.args, c.input.empty() ? "" : c.input);
        const ProgramRun same = Gc1log(c.same, c.input.empty() ? "" : c.input);
        EXPECT_EQ(run.status, same.status) << c.args;
        EXPECT_EQ(run.out, same.out) << c.args;
        EXPECT_EQ(run.err, same.err) << c.args;
        EXPECT_NE(run.out + run.err, "") << c.args;
    }
    const ProgramRun file = Gc1log("--json=" + dir + "out.json stall-recovery.log");
    EXPECT_EQ(file.status, 1);
    EXPECT_EQ(ReadFile(dir + "out.json"), Gc1log("--json - stall-recovery.log").out);
    // After --, what begins with - is a log.
    const ProgramRun ended = Gc1log("healthy.log -- --json");
    EXPECT_EQ(ended.status, 2);
    EXPECT_EQ(ended.err.rfind("--json: cannot open", 0), 0u) << ended.err;
}

// Every output option takes - for standard output (the text report then goes to standard
// error); two of them at once are refused, and every output path is checked before the log is
// read.
TEST(Gc1logTest, OutputsFollowOneConvention) {
    const ProgramRun trace = Gc1log("--trace - stall-recovery.log");
    EXPECT_EQ(trace.status, 1);
    EXPECT_EQ(trace.out.rfind("{\"displayTimeUnit\":\"ms\",\"traceEvents\":[", 0), 0u)
        << trace.out.substr(0, 200);
    EXPECT_NE(trace.err.find("findings (1):"), std::string::npos) << trace.err;
    EXPECT_FALSE(std::filesystem::exists(std::string(EXAMPLES_DIR) + "/-"));

    for (const char* args : {"--trace - --json - healthy.log", "--json - --trace - healthy.log",
                             "--trace - --scenario - --process 1 healthy.log"}) {
        const ProgramRun run = Gc1log(args);
        EXPECT_EQ(run.status, 2) << args;
        EXPECT_NE(run.err.find("cannot both write to standard output"), std::string::npos)
            << args << "\n"
            << run.err;
        EXPECT_EQ(run.out, "") << args;
    }
    // The input cannot be opened either: the output's message comes first, before any reading.
    for (const char* option : {"--json", "--trace", "--scenario"}) {
        const std::string args = std::string(option) + " no-such-dir/out no-such.log";
        const ProgramRun run = Gc1log(args);
        EXPECT_EQ(run.status, 2) << args;
        EXPECT_EQ(run.err.rfind("gc1log: no-such-dir/out: cannot write: ", 0), 0u) << args << "\n"
                                                                                   << run.err;
        EXPECT_EQ(run.out, "") << args;
    }
    const ProgramRun dir = Gc1log("--json . healthy.log");
    EXPECT_EQ(dir.status, 2);
    EXPECT_EQ(dir.err.rfind("gc1log: .: cannot write: Is a directory", 0), 0u) << dir.err;
}

TEST(Gc1logTest, ScenarioKeepsIrregularFramesAsCommands) {
    // Two frames 33 ms apart, then one 500 ms later: no run of three regular frames.
    const std::string log = TempDir() + "irregular.log";
    std::ofstream out(log);
    const char* const kPrefix =
        "  1234  1251 D ZovAZORora: [Update3AParametersToASICHAL] "
        "[Update3AParametersToASICHAL] ";
    const struct {
        const char* time;
        const char* message;
    } kLines[] = {
        {"10:00:00.000", "save AWB params reqId: 0"},
        {"10:00:00.001", "resultReqId: 0 update to ASICHAL"},
        {"10:00:00.033", "save AWB params reqId: 1"},
        {"10:00:00.034", "resultReqId: 1 update to ASICHAL"},
        {"10:00:00.533", "save AWB params reqId: 2"},
        {"10:00:00.534", "using resultReqId: 1 AWB params to update reqId: 2"},
        {"10:00:00.535", "resultReqId: 2 update to ASICHAL"},
    };
    for (const auto& line : kLines) out << "12-23 " << line.time << kPrefix << line.message << "\n";
    out.close();
    const ProgramRun run = Gc1log("--scenario - " + log);
    EXPECT_EQ(run.out.find("frames "), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("save 0 1.0 1.0 1.0 5000   # line 1\nwait 1\nresult 0   # line 2\n"
                           "wait 32\nsave 1 1.0 1.0 1.0 5000   # line 3\n"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("wait 499\nsave 2 1.0 1.0 1.0 5000   # line 5\nwait 1\nrequest 2   "
                           "# line 6\nwait 1\nresult 2   # line 7\n"),
              std::string::npos)
        << run.out;
}

TEST(Gc1logTest, ScenarioCutsPausesLongerThanTheWaitTime) {
    // An hour without a line: the replay waits a little longer than the wait time, not an hour.
    const std::string log = TempDir() + "pause.log";
    std::ofstream(log) << "12-23 10:00:00.000  1234  1251 D ZovAZORora: "
                          "[Update3AParametersToASICHAL] [Update3AParametersToASICHAL] save AWB "
                          "params reqId: 0\n"
                          "12-23 11:00:00.000  1234  1251 D ZovAZORora: "
                          "[Update3AParametersToASICHAL] [Update3AParametersToASICHAL] save AWB "
                          "params reqId: 1\n";
    for (const auto& [wait, cut] : std::vector<std::pair<std::string, std::string>>{
             {"2000", "10000"}, {"30000", "31000"}, {"900000", "901000"}}) {
        const ProgramRun run = Gc1log("--wait " + wait + " --scenario - " + log);
        EXPECT_NE(run.out.find("# the log's time moves 3600 s on here; the replay waits " + cut +
                               " ms, longer than the wait time\n"),
                  std::string::npos)
            << run.out;
        const std::string waits =
            cut == "901000" ? "wait 600000\nwait 301000\n" : "wait " + cut + "\n";
        EXPECT_NE(run.out.find(waits + "save 1 1.0 1.0 1.0 5000   # line 2\n"), std::string::npos)
            << run.out;
    }
}

TEST(Gc1logTest, ScenarioReplaysTheChosenProcess) {
    struct Case {
        const char* args;
        const char* input;
        std::vector<std::string> holds;  // whole lines of the scenario
    };
    for (const Case& c : std::vector<Case>{
             // Standard input names the process; the second one of a restart is replayed.
             {"--scenario - --process 2 -",
              "process-restart.log",
              {"session 3 31   # line 305", "frames 20 fps=30.303 from=0   # lines 306 to 593",
               "status 0   # line 595", "set vendor.debug.gc1recovery.milliseconds 2000",
               "expect recoveries 0"}},
             // The busiest process by default; the wait time is the one the log is read with;
             // the frames before and after the stall are steps of their own.
             {"--wait 6000 --scenario - stall-recovery.log",
              "",
              {"set vendor.debug.gc1recovery.milliseconds 6000",
               "frames 30 fps=30.303 from=0   # lines 10 to 447", "wait 4969",
               "# line 451: the watchdog asked for a recovery here, 5000 ms after the last sign "
               "of life",
               "wait 200", "frames 30 fps=30.303 from=30   # lines 458 to 898",
               "expect recoveries 1"}},
             {"--scenario - missing-tables.log",
              "",
              {"asic on recovery   # as the log shows it first",
               "platform on tx2 waitlocked   # the log shows the others missing",
               "frames 4 fps=30.0003   # lines 5 to 25, each command finding no "
               "Update3AParametersCallback",
               "framedrop 0   # line 26"}},
             // A run of refused commands is one frames step, as the camera session made them.
             {"--scenario - left-gc1-armed.log",
              "",
              {"session 3 30   # line 412",
               "frames 7 fps=30.0003   # lines 413 to 491, each command refused as in the log",
               "expect recoveries 1"}},
             // The header says what gc1sim will count, and why it differs from the log.
             {"--wait 5000 --scenario - first-design.log",
              "",
              {"# The log shows 6 recovery requests; played by gc1sim with a wait",
               "# time of 5000 ms, this scenario should bring 1, as its last line expects.",
               "# 5 of the log's came again within the same stall, from more than one watchdog",
               "expect recoveries 1"}},
             {"--scenario - stall-recovery.log",
              "",
              {"# The log shows 1 recovery request; played by gc1sim with a wait",
               "# about 5000 ms, not 2000. Write the replay with --wait 5000, or play it with "
               "gc1sim --wait 5000."}},
             {"--scenario - timeless-brief.log",
              "",
              {"wait 2250   # the log has no times: a stall as long as the wait time and more",
               "# line 147: the watchdog asked for a recovery here", "expect recoveries 1"}},
             // A registration past its bound stays a comment at its place.
             {"--scenario - registration-timeout.log",
              "",
              {"# line 136: a registration gave up after its bound here (the callback that "
               "waited for it and the worker are not replayed)",
               "expect recoveries 1"}},
             {"--scenario - recovery-disabled.log",
              "",
              {"set vendor.debug.gc1recovery.enable 0   # no watchdog line follows the GC1 "
               "results"}},
         }) {
        const ProgramRun run = Gc1log(c.args, c.input);
        EXPECT_NE(run.status, 2) << c.args << "\n" << run.err;
        EXPECT_EQ(run.out.rfind("# A replay of process ", 0), 0u) << c.args << "\n" << run.out;
        EXPECT_NE(run.err.find("findings"), std::string::npos) << "the report goes to stderr";
        for (const std::string& line : c.holds) {
            EXPECT_NE(("\n" + run.out).find("\n" + line + "\n"), std::string::npos)
                << c.args << ": " << line << "\n"
                << run.out;
        }
    }
}

}  // namespace

// gc1log on one thread and on several, in blocks small enough that a small log crosses many of
// their boundaries: the same stdout, stderr and status, byte for byte.
void ExpectAlikeOnThreads(const std::string& args, const std::vector<const char*>& blocks) {
    const ProgramRun one = Gc1log("--threads 1 " + args);
    for (const char* block : blocks) {
        setenv("GC1LOG_SCAN_BLOCK", block, 1);
        for (const char* threads : {"2", "5"}) {
            const ProgramRun several = Gc1log(std::string("--threads ") + threads + " " + args);
            const std::string what = args + ": " + threads + " threads, blocks of " + block;
            EXPECT_EQ(several.status, one.status) << what;
            EXPECT_EQ(several.out, one.out) << what;
            EXPECT_EQ(several.err, one.err) << what;
        }
        unsetenv("GC1LOG_SCAN_BLOCK");
    }
}

TEST(Gc1logTest, EveryExampleReadsAlikeOnOneThreadAndSeveral) {
    for (const auto& entry : std::filesystem::directory_iterator(EXAMPLES_DIR)) {
        const std::string name = entry.path().filename().string();
        const std::string ext = entry.path().extension().string();
        if (ext == ".expected" || ext == ".gc1" || ext == ".py") continue;
        ExpectAlikeOnThreads(name, {"64", "100", "4093"});
        ExpectAlikeOnThreads("--json - " + name, {"97"});
    }
}

// A log whose lines of each kind the reader treats apart fall at a block's boundary in every
// way: a line end just before, at and after it, a wanted tag across it at each of its bytes, a
// logd divider and a line of dumpstate's that begin there, a line over the limit across it and
// one ending there, and a clock that jumps between a line before it and one after.
std::string BoundaryLog(size_t block) {
    std::string log = "--------- beginning of main\n";
    // Pads the log with a line of its own so that byte at of line falls at shift past a
    // boundary.
    const auto place = [&](const std::string& line, size_t at, int shift) {
        const size_t target = (log.size() + at + block) / block * block + block;
        size_t pad = (target + static_cast<size_t>(shift) - log.size() - at) % block;
        if (pad == 0 && shift != 0) pad = block;
        if (pad > 0) log += std::string(pad - 1, '.') + "\n";
        log += line;
    };
    const std::string library =
        "12-23 10:00:01.000  1234  1251 D ZovAZORora: [querySensorModeForASICHAL] "
        "[querySensorModeForASICHAL] query scenario:101\n";
    const std::string chatty =
        "12-23 10:00:01.100  1234  1251 I chatty  : uid=1047(cameraserver) identical 3 lines\n";
    const std::string clockSet =
        "12-23 10:00:01.200  1000  1100 D AlarmManagerService: Setting time of day to "
        "sec=1766484002\n";
    const std::string other = "12-23 10:00:01.300   900   901 I CameraService: a line\n";
    const size_t tag = library.find("ZovAZORora");
    for (int shift = -12; shift <= 12; ++shift) {
        place(library, tag, shift);
        place(chatty, chatty.find("chatty"), shift);
        place(clockSet, clockSet.find("Setting"), shift - 14);
        place(other, other.size() - 1, shift / 4);
        place("--------- switch to system\n", 0, shift / 4);
        place("*** command 'logcat -b events' timed out after 30.000s (killing pid 42)\n", 0,
              shift / 4);
    }
    const std::string overlong = std::string(70000, 'x') + " ZovAZORora: over the limit\n";
    const std::string untagged = std::string(66000, 'y') + "\n";
    for (int shift = -1; shift <= 1; ++shift) {
        place(overlong, 70000 / 2, shift);
        place(overlong, overlong.size() - 1, shift);
        place(untagged, 0, shift);
        place(untagged, untagged.size() - 1, shift);
        place(untagged, 30000, shift);
        place(library, 0, shift);
        // The local clock moves an hour on between two library lines, a boundary between them.
        place(
            "12-23 10:30:00.000  1234  1251 D ZovAZORora: [querySensorModeForASICHAL] "
            "[querySensorModeForASICHAL] query scenario:101\n",
            0, shift);
        place(
            "12-23 11:30:00.500  1234  1251 D ZovAZORora: [querySensorModeForASICHAL] "
            "[querySensorModeForASICHAL] query scenario:101\n",
            0, shift);
    }
    return log + ReadFile(std::string(EXAMPLES_DIR) + "/stall-recovery.log");
}

TEST(Gc1logTest, LinesAtBlockBoundariesReadAlikeOnOneThreadAndSeveral) {
    const std::string dir = TempDir();
    for (const size_t block : {size_t{4093}, size_t{4096}}) {
        const std::string path = dir + "boundaries-" + std::to_string(block) + ".log";
        std::ofstream(path, std::ios::binary) << BoundaryLog(block);
        // And in blocks that hold whole lines over the limit.
        ExpectAlikeOnThreads(path, {std::to_string(block).c_str(), "200003"});
        ExpectAlikeOnThreads("--json - " + path, {std::to_string(block).c_str()});
    }
    // A bugreport whose section headers begin at a boundary, and just before and after it.
    const std::string bugreport = ReadFile(std::string(EXAMPLES_DIR) + "/bugreport.txt");
    std::string text;
    int shift = -1;
    for (size_t at = 0; at < bugreport.size();) {
        size_t end = bugreport.find('\n', at);
        end = end == std::string::npos ? bugreport.size() : end + 1;
        if (bugreport.compare(at, 7, "------ ") == 0) {
            const size_t pad = (4096 * 2 + shift - text.size() % 4096) % 4096;
            if (pad > 0) text += std::string(pad - 1, '.') + "\n";
            shift = shift == 1 ? -1 : shift + 1;
        }
        text.append(bugreport, at, end - at);
        at = end;
    }
    const std::string path = dir + "bugreport.txt";
    std::ofstream(path, std::ios::binary) << text;
    ExpectAlikeOnThreads(path, {"4096"});
}

TEST(Gc1logTest, ALogOfSomeMegabytesReadsAlikeOnOneThreadAndSeveral) {
    // The examples one after another, again and again, in the blocks gc1log reads by default
    // and in smaller ones.
    std::string log;
    std::vector<std::string> examples;
    for (const char* name : {"stall-recovery.log", "joined-captures.log", "near-miss.log",
                             "process-restart.log", "left-gc1-armed.log"}) {
        examples.push_back(ReadFile(std::string(EXAMPLES_DIR) + "/" + name));
    }
    // Now and then a line over the limit, inside a block of 300007 bytes.
    for (size_t i = 0; log.size() < (size_t{3} << 20) + 12345; ++i) {
        log += examples[i % examples.size()];
        if (i % 3 == 2) {
            const size_t pad = (300007 * 2 + 100000 - log.size() % 300007) % 300007;
            log += std::string(pad, '.') + "\n" + std::string(66000, 'y') + "\n";
        }
    }
    const std::string path = TempDir() + "megabytes.log";
    std::ofstream(path, std::ios::binary) << log;
    const ProgramRun one = Gc1log("--threads 1 " + path);
    EXPECT_EQ(one.status, 1) << one.out << one.err;
    for (const char* threads : {"2", "3", "8"}) {
        const ProgramRun several = Gc1log(std::string("--threads ") + threads + " " + path);
        EXPECT_EQ(several.status, one.status) << threads;
        EXPECT_EQ(several.out, one.out) << threads;
        EXPECT_EQ(several.err, one.err) << threads;
    }
    ExpectAlikeOnThreads(path, {"65536", "300007"});
}

// A log whose lines fall at the ends of the reader's fills of 1 MiB: a clock that jumps between
// two lines of one fill and between the last line of one and the first of the next, a line over
// the limit across a fill's end and one longer than a fill, and a last fill that is short. Each
// fill begins where the one before left its last line unfinished.
TEST(Gc1logTest, LinesAtTheReadersFillEndsReadAlikeOnOneThreadAndSeveral) {
    constexpr size_t kFill = size_t{1} << 20;
    constexpr size_t kLimit = 64 * 1024;
    std::string log = "--------- beginning of main\n";
    size_t fill = 0;  // where the fill holding the log's end begins
    // The next fill begins at the line its last line end leaves open, or at its end when there is
    // none or that line is already too long.
    const auto advance = [&] {
        while (log.size() > fill + kFill) {
            const size_t end = fill + kFill;
            const size_t last = log.rfind('\n', end - 1);
            fill = last == std::string::npos || last < fill || end - (last + 1) > kLimit ? end
                                                                                         : last + 1;
        }
    };
    // Pads the log so that byte at of text falls shift bytes past a fill's end (shift <= at).
    const auto place = [&](const std::string& text, size_t at, int shift) {
        for (;;) {
            advance();
            const size_t begin = fill + kFill + static_cast<size_t>(shift) - at;
            if (begin > log.size()) {
                log += std::string(begin - log.size() - 1, '.') + "\n" + text;
                return;
            }
            log += std::string(fill + kFill - log.size() + 10, '.') + "\n";
        }
    };
    const std::string first =
        "12-23 10:30:00.000  1234  1251 D ZovAZORora: [querySensorModeForASICHAL] "
        "[querySensorModeForASICHAL] query scenario:101\n";
    const std::string second =
        "12-23 11:30:00.500  1234  1251 D ZovAZORora: [querySensorModeForASICHAL] "
        "[querySensorModeForASICHAL] query scenario:101\n";
    const std::string jump = first + second;
    for (int shift = -1; shift <= 1; ++shift) {
        // The second line's end just before the fill's end, at it and after it.
        place(jump, jump.size() - 1, shift);
        // The first line's end at the fill's end, the second line beginning the next.
        place(jump, first.size() - 1, shift);
    }
    const std::string overlong = std::string(70000, 'x') + " ZovAZORora: over the limit\n";
    place(overlong, 100, 0);
    place(overlong, 69000, 0);
    place(std::string(kFill + 5000, 'y') + "\n" + first, 100, 0);
    place(second, 0, 0);
    log += ReadFile(std::string(EXAMPLES_DIR) + "/stall-recovery.log") + first;
    const std::string path = TempDir() + "fills.log";
    std::ofstream(path, std::ios::binary) << log;
    const ProgramRun one = Gc1log("--threads 1 " + path);
    EXPECT_NE(one.status, 2) << one.err;
    for (const char* threads : {"2", "3", "8"}) {
        const ProgramRun several = Gc1log(std::string("--threads ") + threads + " " + path);
        EXPECT_EQ(several.status, one.status) << threads;
        EXPECT_EQ(several.out, one.out) << threads;
        EXPECT_EQ(several.err, one.err) << threads;
    }
    ExpectAlikeOnThreads(path, {"4096", "1048576", "1500007"});
    ExpectAlikeOnThreads("--json - " + path, {"65536"});
}
