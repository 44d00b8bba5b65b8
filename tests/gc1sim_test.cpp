/*
 * Checks a scenario parser and a logcat writer by direct calls, and the gc1sim program by running
 * it as a child process. The parser tests feed text to ParseScenario and compare the steps or the
 * errors that come back. The program tests go through Gc1sim(), which writes the scenario to a
 * file, runs the command through the shell and returns exit status, standard output and standard
 * error as strings. Later tests compare one view of a run with another: the report with the logcat
 * file, or the trace with an outside checker. Several scenarios depend on real time, so their
 * frame rates, waits and watchdog times must keep their proportions.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "logcat.h"
#include "scenario.h"
#include "temp_files.h"
#include "version.h"

namespace {

using gc1test::ReadFile;
using gc1test::TempDir;

TEST(ScenarioParserTest, RefusesBadLinesWithTheLineAndWhatWasExpected) {
    struct Case {
        // A std::string, not a char pointer, because some cases carry a NUL byte or are built at
        // run time; a char pointer would end the text at the NUL.
        std::string text;
        int line;
        const char* message;
    };
    const Case cases[] = {
        {"asic on\nfly away\n", 2, "unknown step 'fly'"},
        {"\n\n  request\n", 3, "missing argument: expected a request id"},
        {"request 12x\n", 1, "expected a request id (an unsigned integer), got '12x'"},
        {"request -1\n", 1, "expected a request id"},
        {"request 99999999999999999999\n", 1, "does not fit in 64 bits"},
        {"frames 10\n", 1, "missing option: expected fps=F"},
        {"frames 10 fps=0\n", 1, "fps=0 is out of range"},
        {"frames 10 fps=nan\n", 1, "a finite number"},
        {"frames 0 fps=30\n", 1, "the frame count '0' is out of range"},
        {"frames 10 fps=30 speed=2\n", 1, "unknown option 'speed='"},
        {"wait 600001\n", 1, "out of range"},
        {"session 3\n", 1, "expected the UI mode"},
        {"session 3 31 7\n", 1, "unexpected argument '7'"},
        {"status 4294967296\n", 1, "out of range"},
        {"set a \"unterminated\n", 1, "unterminated quoted text"},
        {"set a " + std::string(92, 'v') + "\n", 1, "a phone holds at most 91"},
        {"provider maybe\n", 1, "expected none, silent or engineer N"},
        {"asic on sometimes\n", 1, "expected asic on [update] [recovery] [status]"},
        {"expect record 5 colour 3\n", 1, "unknown record field 'colour'"},
        {"expect recoveries lots\n", 1, "expected a count (an integer), got 'lots'"},
        {"expect weather 1\n", 1, "unknown expectation 'weather'"},
        {"sensor 1 vc=1,,2\n", 1, "expected a virtual-channel id"},
        {"sensor 1 vc=70000\n", 1, "out of range"},
        {"save 1 1.0 2.0\n", 1, "expected AWB parameter 3"},
        {"querymode 1 2 cooked\n", 1, "expected raw, got 'cooked'"},
        {"mark memory\n", 1, "expected rss"},
        {"handoff\n", 1, "missing argument: expected recovery or update"},
        {"handoff status\n", 1, "expected recovery or update, got 'status'"},
        {"handoff recovery twice\n", 1, "unexpected argument 'twice': expected handoff"},
        {"handoff update after=2\n", 1, "unknown option 'after='"},
        // A binary file is refused at its first byte that is not text, before any step.
        {"asic on\nab\x01" + std::string(5000, 'c') + "\n", 2, "a control byte 0x01 at column 3"},
        {std::string("fly away\n\n#\0x", 13), 3, "a NUL byte at column 2"},
        {"# caf\xc3\xa9\nasic on\n\xc0\xaf\n", 3, "a byte that is not UTF-8 at column 1"},
        {"asic on\n\x1b[31m\n", 2, "a binary file, not a scenario"},
    };
    for (const Case& c : cases) {
        const gc1sim::ParseResult result = gc1sim::ParseScenario(c.text, "s.gc1");
        // Must be an ASSERT: the lines below index errors[0], which does not exist if the parser
        // accepted the text.
        ASSERT_EQ(result.errors.size(), 1u) << c.text;
        EXPECT_FALSE(result.scenario.has_value());
        EXPECT_EQ(result.errors[0].line, c.line) << c.text;
        // Looks for a part of the message, so the wording around it may change without touching
        // the table.
        EXPECT_NE(result.errors[0].message.find(c.message), std::string::npos)
            << c.text << " gave: " << result.errors[0].message;
    }
}

// One reading names every line to mend, in the order of the lines; a scenario with no step
// at all is refused, since playing it would prove nothing.
TEST(ScenarioParserTest, NamesEveryRefusedLineAndRefusesAnEmptyScenario) {
    struct Case {
        std::string text;
        // The line numbers expected, in order. For the text of sixty bad lines only the size of
        // this vector counts, since its elements are all zero.
        std::vector<int> lines;
        const char* firstMessage;
    };
    // Sixty bad lines go past the number of errors a result keeps. The first 50 are kept and the
    // other 10 are only counted in moreErrors, so 50 + 10 accounts for all 60.
    std::string manyBad;
    for (int i = 0; i < 60; ++i) manyBad += "request x\n";
    const Case cases[] = {
        {"fly\nasic on\nrequest x\nsession 3\n", {1, 3, 4}, "unknown step 'fly'"},
        {"asic on\nwait 600001\n# fine\nframes 0 fps=30\n", {2, 4}, "out of range"},
        {"", {1}, "an empty scenario"},
        {"# only a comment\n\n   \n", {1}, "an empty scenario"},
        {manyBad, std::vector<int>(gc1sim::ParseResult::kMaxErrors), "expected a request id"},
    };
    for (const Case& c : cases) {
        const gc1sim::ParseResult result = gc1sim::ParseScenario(c.text, "s.gc1");
        EXPECT_FALSE(result.scenario.has_value()) << c.text;
        // error is an optional beside the errors vector and is expected to carry the first
        // refusal; it is dereferenced below, hence the ASSERT.
        ASSERT_TRUE(result.error.has_value()) << c.text;
        ASSERT_EQ(result.errors.size(), c.lines.size()) << c.text;
        EXPECT_NE(result.error->message.find(c.firstMessage), std::string::npos)
            << result.error->message;
        // This case is checked by its last kept line and its overflow count. The continue is
        // needed because the zeros in c.lines would fail the comparison below, and moreErrors is
        // not 0 here.
        if (c.text == manyBad) {
            EXPECT_EQ(result.errors.back().line, 50);
            EXPECT_EQ(result.moreErrors, 10u);
            continue;
        }
        for (size_t i = 0; i < c.lines.size(); ++i) {
            EXPECT_EQ(result.errors[i].line, c.lines[i]) << c.text;
        }
        EXPECT_EQ(result.moreErrors, 0u);
    }
}

TEST(ScenarioParserTest, TakesCommentsQuotesOptionsAndOperators) {
    const gc1sim::ParseResult result = gc1sim::ParseScenario(
        "# a comment\n"
        "set debug.camera.factorytestItem \"two words # not a comment\"  # a comment\n"
        "set vendor.camera.crcError \"\"\n"
        "request 0x10 mode=2 dcg=1\n"
        "frames 3 fps=0.4 from=2\n"
        "expect recoveries >= 2\n"
        "expect forwarded <=7\n"
        "expect log \"say \\\"hi\\\"\"\n",
        "s.gc1");
    // The message after << is evaluated only when the assertion fails, so errors[0] is read only
    // when there is an error to read.
    ASSERT_TRUE(result.errors.empty()) << result.errors[0].message;
    // A reference into result, which has to outlive it.
    const std::vector<gc1sim::Step>& steps = result.scenario->steps;
    ASSERT_EQ(steps.size(), 7u);
    EXPECT_EQ(steps[0].text, "two words # not a comment");
    EXPECT_EQ(steps[0].line, 2);
    // Quoted empty text is a value and not a missing argument, so a property can be set to
    // nothing.
    EXPECT_EQ(steps[1].text, "");
    // Ids may be written in hexadecimal: 0x10 is 16.
    EXPECT_EQ(steps[2].reqId, 16u);
    EXPECT_EQ(*steps[2].mode, 2);
    EXPECT_EQ(steps[3].fps, 0.4);
    EXPECT_EQ(*steps[3].from, 2u);
    // The operator may stand apart from its number, as in ">= 2", or touch it, as in "<=7"; both
    // forms split into op and a number.
    EXPECT_EQ(steps[4].op, ">=");
    EXPECT_EQ(steps[4].numbers[0], 2);
    EXPECT_EQ(steps[5].op, "<=");
    EXPECT_EQ(steps[6].text, "say \"hi\"");
    EXPECT_EQ(result.scenario->totalFrames, 3);
}

// The word after handoff is kept as written in the step's word, and the trailing comment must not
// become a further argument, which the parser refuses.
TEST(ScenarioParserTest, TakesAHandoffOfEitherCallable) {
    const gc1sim::ParseResult result =
        gc1sim::ParseScenario("handoff recovery\nhandoff update   # a frame's\n", "s.gc1");
    ASSERT_TRUE(result.errors.empty()) << result.errors[0].message;
    ASSERT_EQ(result.scenario->steps.size(), 2u);
    EXPECT_EQ(result.scenario->steps[0].kind, gc1sim::StepKind::kHandoff);
    EXPECT_EQ(result.scenario->steps[0].word, "recovery");
    EXPECT_EQ(result.scenario->steps[1].word, "update");
}

TEST(LogcatTest, LinesAreFormattedAsThreadtime) {
    // The expected lines hold a fixed clock time, so the zone is set to UTC to make them hold on
    // any host. tzset makes the C library take up the new value. The setting stays for the rest of
    // the process and is inherited by programs it starts.
    setenv("TZ", "UTC", 1);
    tzset();
    // 2026-12-23 12:58:16.042 UTC
    const auto when =
        std::chrono::system_clock::time_point(std::chrono::milliseconds(1798030696042));
    struct Case {
        int pid, tid;
        char priority;
        const char* tag;
        const char* message;
        const char* line;
    };
    // The cases fix the column widths. Process and thread ids are right-aligned to five places and
    // the tag is padded to eight: "ab" gets six spaces before the colon. Longer values widen the
    // line instead of being cut, as with thread 123456 and the ten letters of ZovAZORora. An empty
    // message still leaves the space after the colon.
    const Case cases[] = {
        {4242, 4242, 'D', "ZovAZORora", "[Op] [Op] text",
         "12-23 12:58:16.042  4242  4242 D ZovAZORora: [Op] [Op] text"},
        {7, 123456, 'W', "ab", "x", "12-23 12:58:16.042     7 123456 W ab      : x"},
        {1, 2, 'D', "t", "", "12-23 12:58:16.042     1     2 D t       : "},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(gc1sim::ThreadtimeLine(when, c.pid, c.tid, c.priority, c.tag, c.message), c.line);
    }
}

TEST(LogcatTest, EachLineOfAMessageGetsItsHeader) {
    // open_memstream allocates this buffer and updates both variables on a flush or close, so
    // neither may be read before the fclose below. The buffer is then the caller's to free.
    char* text = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&text, &size);
    {
        // The inner block ends the writer's life before fclose, so the writer never outlasts the
        // stream it was given.
        gc1sim::LogcatWriter writer(out, 0);
        writer.Line(1000, 3, "ZovAZORora", "one\ntwo\n");
        // Counts the lines of messages and not the "beginning of main" header: "one\ntwo\n" gives
        // 2 although three lines are written.
        EXPECT_EQ(writer.lines(), 2u);
    }
    fclose(out);
    // The stream takes a copy of the text, which is why the buffer can be freed right after.
    std::istringstream lines(std::string(text, size));
    free(text);
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(line, "--------- beginning of main");
    for (const char* message : {"one", "two"}) {
        ASSERT_TRUE(std::getline(lines, line));
        // Time, pid and tid differ from run to run, so only their shape is matched; the priority,
        // the tag and the message are fixed.
        EXPECT_TRUE(
            std::regex_match(line, std::regex(R"(\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} +\d+ +\d+ )"
                                              R"(D ZovAZORora: )" +
                                              std::string(message))))
            << line;
    }
    // The newline that ends the message must not produce a third line with a header and no text.
    EXPECT_FALSE(std::getline(lines, line)) << "no empty last line: " << line;
}

// The program itself: exit status and messages.
struct ProgramRun {
    // The exit status that the shell passes on, or -1 if the shell could not be run or did not
    // exit normally.
    int status;
    std::string out;
    std::string err;
};

// Splits at newlines. The newline at the end of the text adds no empty element, so "a\nb\n" gives
// two lines and an empty text gives none; the line counts in the tests rely on this.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Builds a shell command: the program, args as given, the scenario file if there is one, then the
// two redirections. args is not quoted, so the shell splits it into words and would interpret
// special characters in it. An empty scenario means that no file is written or named, so a test
// for a scenario without steps has to pass a comment instead of "".
ProgramRun Gc1sim(const std::string& args, const std::string& scenario = "") {
    // Tests run at once in processes of their own: each run gets a folder of its own.
    const std::string dir = TempDir("gc1sim_test");
    const std::string file = dir + "gc1sim_test.gc1";
    // The stream is a temporary that is closed at the end of this statement, so the whole text is
    // in the file before the program reads it.
    if (!scenario.empty()) std::ofstream(file) << scenario;
    const std::string command = std::string(GC1SIM_PATH) + " " + args +
                                (scenario.empty() ? "" : " " + file) + " >" + dir + "out.txt 2>" +
                                dir + "err.txt";
    const int status = system(command.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadFile(dir + "out.txt"),
            ReadFile(dir + "err.txt")};
}

// The first two lines are sound and only the third is wrong. Empty output shows that the whole
// file is parsed before its first step is played.
TEST(Gc1simTest, BrokenScenarioGetsFileLineAndRunsNothing) {
    const ProgramRun run = Gc1sim("", "asic on\nsession 3 31\nresult ten\n");
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("gc1sim_test.gc1:3: expected a request id"), std::string::npos)
        << run.err;
    EXPECT_EQ(run.out, "") << "nothing runs";
}

TEST(Gc1simTest, UnreadableScenarioAndBadArguments) {
    ProgramRun run = Gc1sim("/nonexistent/x.gc1");
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("cannot read /nonexistent/x.gc1"), std::string::npos) << run.err;
    run = Gc1sim("--frobnicate");
    EXPECT_EQ(run.status, 2);
    // rfind with position 0 tests for a prefix: the message must begin standard error and not
    // merely occur somewhere in it.
    EXPECT_EQ(run.err.rfind("gc1sim: unknown option --frobnicate (see gc1sim --help)\n", 0), 0u)
        << run.err;
    run = Gc1sim("--parse-only", "expect tag absent\n");
    EXPECT_EQ(run.status, 0);
    // The run above accepted the same scenario, so status 2 here comes from the two options
    // together.
    run = Gc1sim("--quiet --verbose", "expect tag absent\n");
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("--quiet and --verbose exclude each other"), std::string::npos);
    EXPECT_EQ(run.out, "");
}

// The GNU form of a command line: a value after '=', an unknown option named without its value.
// Outputs are opened before anything is played, and "-" is standard output for each of them.
TEST(Gc1simTest, CommandLineInTheGnuFormAndOutputsCheckedFirst) {
    // The stall lasts 300 ms after result 0. With --wait=100 the watchdog's time runs out within
    // it, which gives the one recovery expected, so a run that is played ends with status 0.
    constexpr char kStall[] = "asic on\nsession 3 31\nresult 0\nwait 300\nexpect recoveries 1\n";
    struct Case {
        const char* args;
        int status;
        const char* out;  // a part of standard output, or "" for none at all
        const char* err;  // a part of standard error
    };
    for (const Case& c : std::vector<Case>{
             {"--quiet --wait=100", 0,
              "summary: 0 frames, 1 record forwarded, 1 recovery, 0 stream-status calls, 0 relay "
              "calls, at most 1 watchdog thread\n",
              ""},
             {"--wait= --quiet", 2, "", "--wait takes milliseconds, a whole number from 1, not ''"},
             {"--json=out.json", 2, "", "gc1sim: unknown option --json (see gc1sim --help)"},
             {"--parse-only=yes", 2, "", "gc1sim: --parse-only takes no value"},
             {"--ver", 2, "", "option --ver is short for more than one: --verbose, --version"},
             {"--wait=100 --trace -", 0, "\"traceEvents\":[", "summary: 0 frames"},
             {"--wait=100 --logcat=-", 0, "ZovAZORora: [", "expectations: 1 passed, 0 failed"},
             {"--trace - --logcat -", 2, "", "both want standard output"},
             {"--wait=100 --trace /nonexistent/t.json", 2, "",
              "gc1sim: cannot write /nonexistent/t.json: No such file or directory"},
             {"--logcat /nonexistent/l.txt", 2, "", "gc1sim: cannot write /nonexistent/l.txt"},
             {"--parse-only", 0, "gc1sim_test.gc1: 5 steps, the scenario is sound", ""},
         }) {
        // The scenario is the same sound one for all cases, so a status of 2 can come only from
        // the arguments.
        const ProgramRun run = Gc1sim(c.args, kStall);
        EXPECT_EQ(run.status, c.status) << c.args << "\n" << run.out << run.err;
        // An empty string means different things in the two columns: for out it demands no output
        // at all, while for err it matches anything, because find("") succeeds on any text.
        if (std::string(c.out).empty()) {
            EXPECT_EQ(run.out, "") << c.args << ": nothing is played";
        } else {
            EXPECT_NE(run.out.find(c.out), std::string::npos) << c.args << "\n" << run.out;
        }
        EXPECT_NE(run.err.find(c.err), std::string::npos) << c.args << "\n" << run.err;
        // A refused command line must stop before the run is announced. The status alone would not
        // show that, since a failure after the start could give the same number.
        if (c.status == 2) {
            EXPECT_EQ(run.err.find("playing"), std::string::npos) << c.args;
        }
    }
}

TEST(Gc1simTest, EveryRefusedLineOfAScenarioIsNamed) {
    const ProgramRun run = Gc1sim("", "fly away\nasic on\nresult ten\nsession 3\n");
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "") << "nothing runs";
    const std::vector<std::string> lines = Lines(run.err);
    // Exactly three lines: one for each refused line of the scenario and none for the sound second
    // one. The ASSERT guards the indexing below.
    ASSERT_EQ(lines.size(), 3u) << run.err;
    EXPECT_NE(lines[0].find("gc1sim_test.gc1:1: unknown step 'fly'"), std::string::npos);
    EXPECT_NE(lines[1].find("gc1sim_test.gc1:3: expected a request id"), std::string::npos);
    EXPECT_NE(lines[2].find("gc1sim_test.gc1:4: missing argument: expected the UI mode"),
              std::string::npos);
}

// What is not a scenario file is refused with what it is, and nothing of a binary file's bytes
// reaches the terminal.
TEST(Gc1simTest, DirectoriesAndBinaryFilesAreNotScenarios) {
    struct Case {
        std::string args;
        std::string scenario;
        const char* says;
    };
    // The literal is split after \x7f because a hex escape takes in all hex digits that follow,
    // and the E of ELF is one. The length 10 keeps the three NUL bytes. The tail adds a terminal
    // sequence that clears the screen and two bytes that are not valid UTF-8, which must not be
    // echoed.
    const std::string elf = std::string(
                                "\x7f"
                                "ELF\x02\x01\x01\0\0\0",
                                10) +
                            "\x1b[2J\xff\xfe";
    for (const Case& c : std::vector<Case>{
             {"/", "", "gc1sim: / is a directory"},
             {SCENARIO_DIR, "", " is a directory"},
             {"", elf, "gc1sim_test.gc1:1: a binary file, not a scenario: a control byte 0x7f"},
             {"", "asic on\n" + std::string("ab\0cd", 5), ":2: a binary file, not a scenario"},
         }) {
        const ProgramRun run = Gc1sim(c.args, c.scenario);
        EXPECT_EQ(run.status, 2) << c.args;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << c.args << "\n" << run.err;
        EXPECT_EQ(run.out, "") << "nothing runs";
        // Printable ASCII and newlines are all that may appear. Bytes from 0x80 up fail whether
        // char is signed or not: as negative numbers they are below 0x20, as positive ones they
        // are above 0x7f. An escape byte, 0x1b, fails the lower bound.
        for (char ch : run.err) {
            EXPECT_TRUE(ch == '\n' || (ch >= 0x20 && ch < 0x7f)) << "a raw byte in:\n" << run.err;
        }
    }
}

// --help lists each option on a line of its own and the exit statuses; --version is the tools'.
TEST(Gc1simTest, HelpListsEveryOptionAndVersionIsTheToolsOne) {
    const ProgramRun help = Gc1sim("--help");
    EXPECT_EQ(help.status, 0);
    for (const char* option : {"--wait MS", "--trace FILE", "--logcat FILE", "--quiet", "--verbose",
                               "--parse-only", "--help", "--version"}) {
        int lines = 0;
        for (const std::string& line : Lines(help.out)) {
            // Counts a line only if it starts like an option entry and names the option within its
            // first 20 characters, so a mention of --quiet in the description of another option
            // does not count.
            lines += line.rfind("  -", 0) == 0 && line.find(option) != std::string::npos &&
                     line.find(option) < 20;
        }
        EXPECT_EQ(lines, 1) << option << " in:\n" << help.out;
    }
    EXPECT_NE(help.out.find("Exit status: 0 "), std::string::npos) << help.out;
    const ProgramRun version = Gc1sim("--version");
    EXPECT_EQ(version.status, 0);
    // Compares the whole output, so a further line or a different prefix would fail.
    EXPECT_EQ(version.out, std::string("gc1sim ") + gc1tools::kVersion + "\n");
}

// --wait stands for every wait time the scenario sets or clears: a stall that the scenario's own
// 60 s wait lets pass brings a recovery under --wait 100.
TEST(Gc1simTest, WaitOptionOverridesTheScenariosWaitTime) {
    // Played as written, neither wait brings a recovery and the last line holds. Under --wait 100
    // the stall of 300 ms is long enough for one, so the override shows itself as a failed
    // expectation, "recoveries is 1, expected 0", and exit status 1.
    constexpr char kStall[] =
        "asic on\nsession 3 31\n"
        "set vendor.debug.gc1recovery.milliseconds 60000\n"
        "result 0\nwait 300\n"
        "clear vendor.debug.gc1recovery.milliseconds\n"
        "wait 200\n"
        "expect recoveries 0\n";
    struct Case {
        const char* args;
        int status;
        const char* says;
    };
    for (const Case& c : std::vector<Case>{
             {"--quiet", 0, "summary: 0 frames, 1 record forwarded, 0 recoveries"},
             {"--quiet --wait 100", 1, "expectation failed: recoveries is 1, expected 0"},
             {"--wait 100", 1, "with a wait time of 100 ms (--wait)"},
             {"--wait 0", 2, "gc1sim: --wait takes milliseconds, a whole number from 1, not '0'"},
             {"--wait 1e3", 2, "not '1e3' (see gc1sim --help)"},
         }) {
        const ProgramRun run = Gc1sim(c.args, kStall);
        EXPECT_EQ(run.status, c.status) << c.args << "\n" << run.out << run.err;
        // Joins both streams because the cases look for text from the report as well as for
        // refusals on standard error.
        EXPECT_NE((run.out + run.err).find(c.says), std::string::npos) << c.args << "\n"
                                                                       << run.out << run.err;
    }
}

TEST(Gc1simTest, FailedExpectationsExitOneWithTheirLines) {
    const ProgramRun run = Gc1sim("--quiet",
                                  "asic on\n"
                                  "session 3 31\n"
                                  "result 5\n"
                                  "expect forwarded 2\n"
                                  "expect forwarded 1\n"
                                  "expect log \"no such line\"\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.out.find("gc1sim_test.gc1:4: expectation failed: forwarded is 1, expected 2"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("gc1sim_test.gc1:6: expectation failed: no log line contains"),
              std::string::npos);
    EXPECT_NE(run.out.find("expectations: 1 passed, 2 failed"), std::string::npos);
    // An expectation that holds is counted in the totals but its line is not named.
    EXPECT_EQ(run.out.find(":5:"), std::string::npos);
}

TEST(Gc1simTest, VerboseEventsShowPartiesDecodedRecordsAndLogLines) {
    // The AWB values of the save step turn up in the record of a later request: "save 1 1.5 2 3 4"
    // followed by "request 4" prints awb=1.5,2,3,4. The save forwards nothing by itself, hence one
    // record in the summary. The minus sign of framedrop -3 must reach the platform unchanged.
    const ProgramRun run =
        Gc1sim("--verbose",
               "asic on\nplatform on\nsession 3 31\n"
               "set vendor.debug.gc1recovery.milliseconds 60000\n"
               "save 1 1.5 2 3 4\nrequest 4 mode=1 dcg=1\nframedrop -3\nstatus 0\n");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("asic      record reqId=4 sensorMode=1 isDCG=1 awb=1.5,2,3,4 "
                           "isEngineerMode=0"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("platform  notifyFrameDrop(-3)"), std::string::npos);
    EXPECT_NE(run.out.find("log       D ZovAZORora: [Update3AParametersToASICHAL] "
                           "[Update3AParametersToASICHAL] save AWB params reqId: 1"),
              std::string::npos);
    EXPECT_NE(run.out.find("summary: 0 frames, 1 record forwarded"), std::string::npos);
}

// The lines that contain each text, in the order given, with the number of the first line after.
void ExpectInOrder(const std::string& out, const std::vector<std::string>& texts) {
    const std::vector<std::string> lines = Lines(out);
    size_t next = 0;
    for (const std::string& text : texts) {
        while (next < lines.size() && lines[next].find(text) == std::string::npos) ++next;
        // A failed ASSERT leaves this helper but not the test that called it. It also needs a
        // function that returns void.
        ASSERT_LT(next, lines.size()) << "no line with \"" << text << "\" in its place in:\n"
                                      << out;
        // Steps past the matched line, so two texts cannot be satisfied by the same line.
        ++next;
    }
}

// At 100 fps the frames are 10 ms apart, far below the watchdog's 60 s, so even a slow host sees
// no recovery. Two tests play it, one in the default form and one with --verbose, and their counts
// must agree.
constexpr char kFiveFrames[] =
    "asic on\nsession 3 31\nset vendor.debug.gc1recovery.milliseconds 60000\n"
    "frames 5 fps=100\nstatus 0\n";

// By default what repeats from frame to frame is one line per run of frames, with the counts seen.
TEST(Gc1simTest, DefaultOutputCollapsesFramesIntoRuns) {
    const ProgramRun run = Gc1sim("", kFiveFrames);
    EXPECT_EQ(run.status, 0) << run.err;
    ExpectInOrder(run.out, {
                               "session   mSessionId=3 mUiMode=31",
                               "session   frame 0 at 100 fps: 1 record forwarded, ",
                               "watchdog  watchdog armed by result 0",
                               "session   frames 1-4 at 100 fps: 7 records forwarded, watchdog "
                               "refreshed 7 times, ",
                               "session   NotifyGC1SensorStatus(0)",
                               "watchdog  watchdog stopped: stream-off",
                               "(--verbose shows the ",
                               "summary: 5 frames, 8 records forwarded",
                           });
    // These belong to the verbose form. The test of that form below looks for the same kinds of
    // line and expects them to be there.
    for (const char* hidden : {"  log  ", "frame reqId=", "record reqId=", "frames: 5"}) {
        EXPECT_EQ(run.out.find(hidden), std::string::npos) << hidden << " in:\n" << run.out;
    }
    EXPECT_LE(Lines(run.out).size(), 14u) << run.out;
}

TEST(Gc1simTest, VerboseOutputShowsEveryFrameRecordAndLogLine) {
    const ProgramRun run = Gc1sim("--verbose", kFiveFrames);
    EXPECT_EQ(run.status, 0) << run.err;
    int frames = 0, records = 0, logLines = 0;
    for (const std::string& line : Lines(run.out)) {
        // Adds 1 for a line that contains the text, since the comparison gives a bool.
        frames += line.find("session   frame reqId=") != std::string::npos;
        records += line.find("asic      record reqId=") != std::string::npos;
        logLines += line.find("log       D ZovAZORora: ") != std::string::npos;
    }
    EXPECT_EQ(frames, 5);
    // The same total as in the collapsed form, where frame 0 forwards 1 record and frames 1-4
    // forward 7.
    EXPECT_EQ(records, 8);
    // More than ten log lines for each frame on average; a lower bound, so that the exact number
    // of log lines may change.
    EXPECT_GT(logLines, 5 * 10);
    EXPECT_NE(run.out.find("session   frames: 5 at 100 fps from reqId 0"), std::string::npos);
    EXPECT_EQ(run.out.find("records forwarded, watchdog refreshed"), std::string::npos);
    EXPECT_EQ(run.out.find("--verbose shows"), std::string::npos);
}

// An event that matters in the middle of a frames step interrupts its run of frames, so the lines
// keep the order of what happened: each slow frame arms the watchdog and stalls into a recovery.
TEST(Gc1simTest, EventsThatMatterInterruptTheRunOfFrames) {
    // At 4 fps frames are 250 ms apart, longer than the watchdog's 100 ms, so both frames run into
    // a recovery. The time is then raised to 60 s for the steps that follow. The frame drop comes
    // after "provider none", which leads to the warning expected below.
    const ProgramRun run = Gc1sim("",
                                  "asic on\nsession 3 31\n"
                                  "set vendor.debug.gc1recovery.milliseconds 100\n"
                                  "frames 2 fps=4\n"
                                  "set vendor.debug.gc1recovery.milliseconds 60000\n"
                                  "provider none\nframedrop 3\nstatus 0\n");
    EXPECT_EQ(run.status, 0) << run.err;
    // The W line of the library is shown without --verbose, whereas the default form keeps the D
    // lines back.
    ExpectInOrder(run.out,
                  {
                      "session   frame 0 at 4 fps: 1 record forwarded",
                      "watchdog  watchdog armed by result 0",
                      "watchdog  RecoveryCallback(2): the watchdog asks for a GC1 recovery",
                      "session   frame 1 at 4 fps: 1 record forwarded",
                      "watchdog  watchdog armed by result 1",
                      "watchdog  RecoveryCallback(2)",
                      "platform  camera provider service: not registered",
                      "session   NotifyMTKFrameDropFunc(3)",
                      "log       W ZovAZORora: [NotifyMTKFrameDropFunc] "
                      "[NotifyMTKFrameDropFunc] mMTKCustomFunctions->notifyFrameDrop is "
                      "nullptr!",
                      "summary: 2 frames, 2 records forwarded, 2 recoveries",
                  });
}

// The bundled default, ninety frames, tells its story on a screen.
TEST(Gc1simTest, BundledDefaultFitsOnAScreen) {
    // With no option and no file the program plays its built-in scenario.
    const ProgramRun run = Gc1sim("");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_LE(Lines(run.out).size(), 40u) << run.out;
    // Frame 0 and frames 1-89 make the ninety, with 1 + 177 = 178 records. The five-frame scenario
    // follows the same pattern, 2n - 2 records for n frames: 8 for 5 and 178 for 90.
    ExpectInOrder(run.out, {
                               "frame 0 at 30 fps: 1 record forwarded",
                               "watchdog armed by result 0",
                               "frames 1-89 at 30 fps: 177 records forwarded, watchdog refreshed "
                               "177 times",
                               "watchdog stopped: stream-off",
                               "expectations: 10 passed, 0 failed",
                           });
}

// The stall scenario's trace is valid JSON with the tracks, waits, frames and the recovery.
TEST(Gc1simTest, TraceOfAStallShowsTheRecovery) {
    const std::string trace = TempDir("gc1sim_trace") + "stall.trace.json";
    const ProgramRun run = Gc1sim(std::string("--quiet --trace ") + trace + " " + SCENARIO_DIR +
                                  "/stall-recovery.gc1");
    // An ASSERT, because the checker below would have no complete trace to read after a failed
    // run.
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    // The check is left to a Python script, so python3 has to be on the path; exit status 0 means
    // that it accepted the trace.
    const std::string check = std::string("python3 ") + CHECK_TRACE_PATH + " " + trace;
    EXPECT_EQ(system(check.c_str()), 0);
}

// A run's library lines as logcat: one pid, the watchdog's lines on a thread of their own, times
// that never go back, and the very messages the run shows as its log lines, in their order.
TEST(Gc1simTest, LogcatOfARunIsThreadtimeFromTheRealThreads) {
    const std::string logcat = TempDir("gc1sim_logcat") + "stall.log";
    const ProgramRun run = Gc1sim(std::string("--verbose --logcat ") + logcat + " " + SCENARIO_DIR +
                                  "/stall-recovery.gc1");
    ASSERT_EQ(run.status, 0) << run.out << run.err;

    // The log lines as the report shows them, cut to "D ZovAZORora: message". The logcat lines are
    // put into the same form below so that the two lists can be compared.
    std::vector<std::string> shown;
    std::istringstream out(run.out);
    const std::string logMark = "  log       ";
    for (std::string line; std::getline(out, line);) {
        const size_t at = line.find(logMark);
        if (at != std::string::npos) shown.push_back(line.substr(at + logMark.size()));
    }

    std::istringstream log(ReadFile(logcat));
    std::string line;
    ASSERT_TRUE(std::getline(log, line));
    EXPECT_EQ(line, "--------- beginning of main");
    // Groups: 1 time, 2 pid, 3 tid, 4 priority, 5 tag, 6 message. The loop below reads them by
    // number, so a group added here shifts them.
    const std::regex threadtime(
        R"((\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}) +(\d+) +(\d+) ([DW]) (ZovAZORora): (.*))");
    std::set<std::string> pids;
    std::set<std::string> commandTids;
    std::set<std::string> watchdogTids;
    std::vector<std::string> messages;
    std::string lastTime;
    while (std::getline(log, line)) {
        // The match points into line, which the next getline overwrites; what is needed later is
        // copied into strings within this pass.
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, threadtime)) << line;
        // The times carry no year, so comparing them as text works except when the run passes
        // midnight on New Year's Eve, where 01-01 sorts before 12-31.
        const bool newYear = lastTime.rfind("12-31", 0) == 0 && m[1].str().rfind("01-01", 0) == 0;
        EXPECT_TRUE(m[1].str() >= lastTime || newYear) << lastTime << " then " << line;
        lastTime = m[1];
        pids.insert(m[2]);
        const std::string message = m[6];
        // Threads are told apart by the function name at the start of a message: [TimeoutLoop]
        // marks a watchdog thread, [Update3AParametersToASICHAL] the thread that plays the
        // commands.
        if (message.rfind("[TimeoutLoop]", 0) == 0) watchdogTids.insert(m[3]);
        if (message.rfind("[Update3AParametersToASICHAL]", 0) == 0) commandTids.insert(m[3]);
        messages.push_back(m[4].str() + " " + m[5].str() + ": " + message);
    }
    EXPECT_EQ(pids.size(), 1u);
    // The set must not be empty, since its first element is dereferenced below.
    ASSERT_EQ(commandTids.size(), 1u) << "the session plays every command from one thread";
    EXPECT_FALSE(watchdogTids.empty());
    EXPECT_EQ(watchdogTids.count(*commandTids.begin()), 0u);
    // On Linux the main thread's id equals the process id.
    EXPECT_EQ(*commandTids.begin(), *pids.begin()) << "the session is the main thread";
    // Compares content and order at once: a line lost, added or moved in either output fails.
    EXPECT_EQ(messages, shown);
    EXPECT_NE(run.out.find("logcat: " + logcat), std::string::npos);
}

// A callback that waits for the ASIC HAL's worker, which registers: on the watchdog, and on the
// session through a recovery and a forward. Each registration gives up with the library's
// warning naming the worker and the callback's thread, and the callback returns.
TEST(Gc1simTest, HandoffRegistrationGivesUpAndTheCallbackReturns) {
    const std::string logcat = TempDir("gc1sim_handoff") + "handoff.log";
    // After result 0 the watchdog fires at about 100 ms and its callback is held until the
    // registration gives up 1000 ms later, about 1100 ms in all, so the wait of 1500 ms covers it.
    // A second handoff step comes before "recovery 7", which runs the callback on the session's
    // thread, and the last one before the forward of result 1. The two recoveries are the
    // watchdog's and the explicit one.
    const ProgramRun run = Gc1sim("--logcat " + logcat,
                                  "set vendor.debug.gc1recovery.milliseconds 100\n"
                                  "asic on\n"
                                  "provider engineer 0\n"
                                  "session 3 31\n"
                                  "handoff recovery\n"
                                  "result 0\n"
                                  "wait 1500\n"
                                  "handoff recovery\n"
                                  "recovery 7\n"
                                  "set vendor.debug.gc1recovery.enable 0\n"
                                  "handoff update\n"
                                  "result 1\n"
                                  "expect recoveries 2\n"
                                  "expect forwarded 2\n");
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    for (const char* shown : {"RecoveryCallback returns: its worker is done",
                              "Update3AParametersCallback returns: its worker is done"}) {
        EXPECT_NE(run.out.find(shown), std::string::npos) << shown << "\n" << run.out;
    }

    const std::regex threadtime(R"(\S+ \S+ +(\d+) +(\d+) ([DW]) ZovAZORora: (.*))");
    // Group 1 is the thread that tried to register, group 2 the thread still inside the callback.
    // The pattern allows one number there, so a warning that lists several threads would fail.
    const std::regex gaveUp(
        R"(\[RegisterASICHalUpdateCallback\] \[RegisterASICHalUpdateCallback\] VendorHalFunctions )"
        R"(registration on thread (\d+) gave up after 1000 ms: calls into the table it replaced )"
        R"(still run on threads (\d+); free that table only once TableInUse is false)");
    std::string pid;
    std::string watchdogTid;  // the watchdog writes its recovery line once the callback returned
    // Only the ids are kept at first. The watchdog's id becomes known from a line written after
    // the first warning, so the ids can be given names only once the whole log has been read.
    std::vector<std::string> insideTids;
    std::istringstream log(ReadFile(logcat));
    for (std::string line; std::getline(log, line);) {
        std::smatch m;
        // Passes over lines of another shape, such as the "beginning of main" header.
        if (!std::regex_match(line, m, threadtime)) continue;
        const std::string tid = m[2], priority = m[3], message = m[4];
        pid = m[1];
        if (message.rfind("[TimeoutLoop]", 0) == 0) watchdogTid = tid;
        if (message.find("gave up after") == std::string::npos) continue;
        std::smatch w;
        ASSERT_TRUE(std::regex_match(message, w, gaveUp)) << line;
        EXPECT_EQ(priority, "W") << line;
        // The warning is logged by the thread that it names as registering, and the check after
        // this one makes sure that this is not the thread the callback runs on.
        EXPECT_EQ(w[1].str(), tid) << "the worker writes the warning: " << line;
        EXPECT_NE(w[1].str(), w[2].str()) << line;
        insideTids.push_back(w[2]);
    }
    std::vector<std::string> inside;
    for (const std::string& tid : insideTids) {
        // The session runs on the main thread, so its id equals the pid. An id that fits neither
        // role stays a number and shows up in the failure message.
        inside.push_back(tid == pid ? "session" : tid == watchdogTid ? "watchdog" : tid);
    }
    EXPECT_EQ(inside, (std::vector<std::string>{"watchdog", "session", "session"}));
}

TEST(Gc1simTest, LogcatToStandardOutputMovesTheReport) {
    const ProgramRun run = Gc1sim("--logcat -", "asic on\nsession 3 31\nstatus 0\n");
    EXPECT_EQ(run.status, 0) << run.err;
    // The header must be the very first output, so no line of the report may come before it on
    // this stream.
    EXPECT_EQ(run.out.rfind("--------- beginning of main\n", 0), 0u) << run.out;
    EXPECT_NE(run.out.find(" D ZovAZORora: [NotifyGC1SensorStatus] [NotifyGC1SensorStatus] "),
              std::string::npos)
        << run.out;
    // The report must be on standard error only; mixed into standard output it would spoil the log
    // for whatever reads it.
    EXPECT_EQ(run.out.find("summary:"), std::string::npos);
    EXPECT_NE(run.err.find("summary: 0 frames"), std::string::npos) << run.err;
}

// An output that cannot be written, or two outputs on standard output, stop gc1sim before it
// plays anything.
TEST(Gc1simTest, OutputsAreCheckedBeforeTheRun) {
    struct Case {
        std::string args;
        const char* says;
    };
    for (const Case& c : std::vector<Case>{
             {"--logcat /nonexistent/dir/run.log", "gc1sim: cannot write /nonexistent/dir/run.log"},
             {"--trace /nonexistent/dir/run.json",
              "gc1sim: cannot write /nonexistent/dir/run.json"},
             {"--trace - --logcat -", "--trace - and --logcat - both want standard output"},
         }) {
        // The scenario is sound, so the status of 2 can come only from the outputs. Empty standard
        // output in the "--trace - --logcat -" case shows that neither of the two started to
        // write.
        const ProgramRun run = Gc1sim(c.args, "asic on\nsession 3 31\nstatus 0\n");
        EXPECT_EQ(run.status, 2) << c.args;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << c.args << "\n" << run.err;
        EXPECT_EQ(run.err.find("playing"), std::string::npos) << c.args << "\n" << run.err;
        EXPECT_EQ(run.out, "") << c.args;
    }
}

// --trace - writes the trace on standard output and the report on standard error, whose summary
// counts in words that fit the number.
TEST(Gc1simTest, TraceToStandardOutputMovesTheReport) {
    const ProgramRun run =
        Gc1sim(std::string("--quiet --trace - ") + SCENARIO_DIR + "/stall-recovery.gc1");
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string trace = TempDir("gc1sim_trace") + "stdout.trace.json";
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // checker opens it. The output is written back unaltered, and a single line of the report in
    // it would make the JSON invalid.
    std::ofstream(trace) << run.out;
    const std::string check = std::string("python3 ") + CHECK_TRACE_PATH + " " + trace;
    EXPECT_EQ(system(check.c_str()), 0) << run.out.substr(0, 200);
    // The singular forms are matched with the characters around them: " 1 recovery, " would not
    // match "1 recoveries", and the newline after "thread" rules out "threads".
    EXPECT_NE(run.err.find(" 1 recovery, "), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(" at most 1 watchdog thread\n"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("trace: "), std::string::npos) << "no file to name";
}

// --parse-only says that the scenario is sound; a scenario without a step is an error, parsed
// only or played.
TEST(Gc1simTest, ParseOnlySaysItParsedAndAnEmptyScenarioIsRefused) {
    ProgramRun run = Gc1sim("--parse-only", "asic on  # the ASIC HAL\n\nsession 3 31\n");
    EXPECT_EQ(run.status, 0) << run.err;
    // Two steps from three lines: the blank line is not counted, and the comment after "asic on"
    // does not disturb its step.
    EXPECT_NE(run.out.find("gc1sim_test.gc1: 2 steps, the scenario is sound"), std::string::npos)
        << run.out;
    for (const char* args : {"", "--parse-only"}) {
        run = Gc1sim(args, "# only a comment\n\n");
        EXPECT_EQ(run.status, 2) << args;
        EXPECT_NE(run.err.find("gc1sim_test.gc1:1: an empty scenario"), std::string::npos)
            << args << "\n"
            << run.err;
        EXPECT_EQ(run.out, "") << args;
    }
}

}  // namespace
