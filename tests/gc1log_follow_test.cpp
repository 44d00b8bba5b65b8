// gc1log --follow with real pipes and processes: a writer the test controls feeds gc1log's
// standard input (or a file it follows) and reads gc1log's output until what it waits for shows,
// so each outcome is decided by what gc1log says, not by how long anything takes. The report at
// the end equals a reading of the same bytes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "temp_files.h"

namespace {

using gc1test::ReadFile;

std::string TempDir() { return gc1test::TempDir("gc1log_follow_test"); }

std::string Example(const std::string& name) {
    return ReadFile(std::string(EXAMPLES_DIR) + "/" + name);
}

// The first n lines of text.
std::string Head(const std::string& text, size_t n) {
    size_t at = 0;
    for (size_t i = 0; i < n && at != std::string::npos; ++i) {
        at = text.find('\n', at);
        if (at != std::string::npos) ++at;
    }
    return text.substr(0, at == std::string::npos ? text.size() : at);
}

// A line of another tag: the rest of the log going on.
std::string OtherLine(int i) {
    return "12-23 10:00:0" + std::to_string(i % 10) + ".000   900   901 I CameraService: tick " +
           std::to_string(i) + "\n";
}

// A process the test runs, with its standard input a pipe the test writes and its standard
// output a pipe the test reads; its standard error goes to a file.
class Program {
public:
    Program(const std::vector<std::string>& args, const std::string& errPath,
            bool pipeInput = true) {
        int in[2] = {-1, -1};
        int out[2];
        if (pipeInput) {
            EXPECT_EQ(pipe(in), 0);
        }
        EXPECT_EQ(pipe(out), 0);
        mPid = fork();
        if (mPid == 0) {
            if (pipeInput) dup2(in[0], 0);
            dup2(out[1], 1);
            const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(err, 2);
            std::vector<char*> argv;
            for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            for (int fd = 3; fd < 256; ++fd) close(fd);
            execv(argv[0], argv.data());
            _exit(127);
        }
        if (pipeInput) {
            close(in[0]);
            mIn = in[1];
        }
        close(out[1]);
        mOut = out[0];
    }
    ~Program() {
        CloseInput();
        if (mPid > 0) {
            kill(mPid, SIGKILL);
            Wait();
        }
        if (mOut >= 0) close(mOut);
    }

    void Write(const std::string& text) {
        size_t done = 0;
        while (done < text.size()) {
            const ssize_t n = write(mIn, text.data() + done, text.size() - done);
            ASSERT_GT(n, 0);
            done += static_cast<size_t>(n);
        }
    }
    void CloseInput() {
        if (mIn >= 0) close(mIn);
        mIn = -1;
    }

    // Reads the output until it holds what; false if the output ended first, or after a bound
    // long past anything the test waits for (a hung program fails instead of hanging the test).
    // between, when given, runs each time no output came for a tenth of a second.
    bool ReadUntil(const std::string& what, const std::function<void()>& between = nullptr) {
        const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (mText.find(what) == std::string::npos) {
            if (std::chrono::steady_clock::now() > bound) return false;
            pollfd ready = {mOut, POLLIN, 0};
            if (poll(&ready, 1, 100) == 0) {
                if (between) between();
                continue;
            }
            char buffer[4096];
            const ssize_t n = read(mOut, buffer, sizeof(buffer));
            if (n <= 0) return false;
            mText.append(buffer, static_cast<size_t>(n));
        }
        return true;
    }
    bool Running() { return waitpid(mPid, nullptr, WNOHANG) == 0; }
    void Signal(int signal) { kill(mPid, signal); }

    // Reads the output to its end and waits for the exit status.
    int Wait() {
        char buffer[4096];
        ssize_t n;
        while (mOut >= 0 && (n = read(mOut, buffer, sizeof(buffer))) > 0) {
            mText.append(buffer, static_cast<size_t>(n));
        }
        int status = 0;
        waitpid(mPid, &status, 0);
        mPid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    const std::string& text() const { return mText; }
    int input() const { return mIn; }

private:
    pid_t mPid = -1;
    int mIn = -1;
    int mOut = -1;
    std::string mText;
};

struct Batch {
    int status;
    std::string text;
    std::string json;
};

// gc1log on the same bytes, read from standard input at once.
Batch BatchOf(const std::string& bytes, const std::string& options = "") {
    const std::string dir = TempDir();
    std::ofstream(dir + "log.txt", std::ios::binary) << bytes;
    const std::string command = std::string(GC1LOG_PATH) + " " + options + " --json " + dir +
                                "report.json - <" + dir + "log.txt >" + dir + "out.txt 2>&1";
    const int status = system(command.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadFile(dir + "out.txt"),
            ReadFile(dir + "report.json")};
}

// What --follow printed, without the lines it says as things come (" [phone ..., host ...]",
// "note: ..."): the report at the end.
std::string ReportOf(const std::string& text) {
    std::istringstream lines(text);
    std::string report;
    for (std::string line; std::getline(lines, line);) {
        if (line.find("  [phone ") != std::string::npos || line.rfind("note: ", 0) == 0 ||
            line.rfind("gc1log: --on-finding", 0) == 0) {
            continue;
        }
        report += line + "\n";
    }
    return report;
}

std::vector<std::string> Follow(const std::string& dir, std::vector<std::string> more) {
    std::vector<std::string> args = {GC1LOG_PATH, "--follow", "--json", dir + "follow.json"};
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// Each example through a pipe, written in pieces that end inside lines: the report, the JSON
// and the exit status are those of a reading of the same bytes.
TEST(Gc1logFollowTest, TheReportAtTheEndIsTheBatchOne) {
    for (const char* name : {"healthy.log", "stall-recovery.log", "near-miss.log",
                             "process-restart.log", "joined-captures.log", "missing-tables.log"}) {
        const std::string dir = TempDir();
        const std::string log = Example(name);
        Program gc1log(Follow(dir, {"-"}), dir + "err.txt");
        for (size_t at = 0; at < log.size(); at += 4093) gc1log.Write(log.substr(at, 4093));
        gc1log.CloseInput();
        const int status = gc1log.Wait();
        const Batch batch = BatchOf(log);
        EXPECT_EQ(status, batch.status) << name;
        EXPECT_EQ(ReportOf(gc1log.text()), batch.text) << name;
        EXPECT_EQ(ReadFile(dir + "follow.json"), batch.json) << name;
    }
}

// A finding is said when its line comes, while the stream goes on; Ctrl-C then ends it with the
// report of what was read.
TEST(Gc1logFollowTest, AFindingIsSaidWhenItsLineComesAndASignalEndsTheStream) {
    const std::string dir = TempDir();
    const std::string log = Head(Example("stall-recovery.log"), 451);
    Program gc1log(Follow(dir, {"-"}), dir + "err.txt");
    gc1log.Write(log);
    ASSERT_TRUE(gc1log.ReadUntil("-:451: recovery: ")) << gc1log.text();
    EXPECT_NE(gc1log.text().find("  [phone 12-23 10:00:05.969, host "), std::string::npos)
        << gc1log.text();
    EXPECT_TRUE(gc1log.Running());
    gc1log.Signal(SIGINT);
    const int status = gc1log.Wait();
    const Batch batch = BatchOf(log);
    EXPECT_EQ(status, batch.status);
    EXPECT_EQ(ReportOf(gc1log.text()), batch.text);
    EXPECT_EQ(ReadFile(dir + "follow.json"), batch.json);
}

// A process armed whose library lines stop while other lines go on is a missed-stall past the
// wait time and the margin, before any line ends it; --exit-on stops there with the report.
TEST(Gc1logFollowTest, AStallTheWatchdogMissesIsSaidAndCanEndTheRun) {
    const std::string dir = TempDir();
    // Up to the last sign of life before the stall, the watchdog's line of it left out.
    const std::string log = Head(Example("stall-recovery.log"), 447);
    Program gc1log(Follow(dir, {"--wait", "200", "--exit-on", "missed-stall", "-"}),
                   dir + "err.txt");
    gc1log.Write(log);
    int other = 0;
    ASSERT_TRUE(gc1log.ReadUntil("missed-stall: pid 1234 armed, no sign of life for ", [&] {
        gc1log.Write(OtherLine(other++));
    })) << gc1log.text();
    EXPECT_NE(gc1log.text().find("no recovery yet: the watchdog missed it (since reqId 29, line "
                                 "447 at 12-23 10:00:00.969)"),
              std::string::npos)
        << gc1log.text();
    const int status = gc1log.Wait();
    EXPECT_EQ(status, 1);
    EXPECT_NE(gc1log.text().find("gc1log: "), std::string::npos) << gc1log.text();
    EXPECT_NE(ReadFile(dir + "follow.json").find("\"verdict\""), std::string::npos);
}

// When nothing comes for --silence S, a note says the stream stopped; the live stall is not said
// then, since the camera cannot be judged while nothing comes.
TEST(Gc1logFollowTest, AStreamThatStopsIsANoteNotAStall) {
    const std::string dir = TempDir();
    const std::string log = Head(Example("stall-recovery.log"), 447);
    Program gc1log(Follow(dir, {"--wait", "200", "--silence", "2", "-"}), dir + "err.txt");
    gc1log.Write(log);
    ASSERT_TRUE(gc1log.ReadUntil("note: -: no line for 2.0 s: the stream stopped"))
        << gc1log.text();
    EXPECT_EQ(gc1log.text().find("missed-stall"), std::string::npos) << gc1log.text();
    gc1log.CloseInput();
    EXPECT_EQ(gc1log.Wait(), BatchOf(log).status);
}

// --exit-on a report's kind: exit 1 right after the first such finding, with the report of what
// was read; the stream goes on unread.
TEST(Gc1logFollowTest, ExitOnEndsAtTheFirstFindingOfItsKinds) {
    const std::string dir = TempDir();
    const std::string log = Example("stall-recovery.log");
    Program gc1log(Follow(dir, {"--exit-on", "near-miss,recovery", "-"}), dir + "err.txt");
    gc1log.Write(Head(log, 451));
    ASSERT_TRUE(gc1log.ReadUntil("findings (1):")) << gc1log.text();
    EXPECT_EQ(gc1log.Wait(), 1);
    EXPECT_EQ(ReportOf(gc1log.text()), BatchOf(Head(log, 451)).text);
}

// --json-lines: an object per finding and note as it comes, each flushed, the report last.
TEST(Gc1logFollowTest, JsonLinesSayEachFindingAsItComes) {
    const std::string dir = TempDir();
    const std::string log = Example("stall-recovery.log");
    Program gc1log({GC1LOG_PATH, "--follow", "--json-lines", "-", "-"}, dir + "err.txt");
    gc1log.Write(Head(log, 451));
    ASSERT_TRUE(gc1log.ReadUntil("\"host_time\": ")) << gc1log.text();
    EXPECT_EQ(gc1log.text().rfind("{\"finding\": {\"kind\": \"recovery\", \"file\": \"-\", "
                                  "\"line\": 451, \"process\": 1, \"pid\": 1234, ",
                                  0),
              0u)
        << gc1log.text();
    gc1log.Write(log.substr(Head(log, 451).size()));
    gc1log.CloseInput();
    EXPECT_EQ(gc1log.Wait(), 1);
    std::istringstream lines(gc1log.text());
    std::string line, last;
    while (std::getline(lines, line)) last = line;
    EXPECT_EQ(last.rfind("{\"summary\": {\"version\": 1, ", 0), 0u) << last;
    EXPECT_NE(ReadFile(dir + "err.txt").find("findings (1):"), std::string::npos);
}

// The log a test writes with a near miss every second frame: gaps of 1600 ms under 2000.
std::string NearMisses(int count) {
    std::string log;
    const char* prefix = "  1234  1251 D ZovAZORora: ";
    auto at = [](int64_t ms) {
        char text[32];
        snprintf(text, sizeof(text), "12-23 %02d:%02d:%02d.%03d", static_cast<int>(ms / 3600000),
                 static_cast<int>(ms / 60000 % 60), static_cast<int>(ms / 1000 % 60),
                 static_cast<int>(ms % 1000));
        return std::string(text);
    };
    int64_t ms = 36000000;
    for (int i = 0; i <= count; ++i) {
        log += at(ms) + prefix +
               "[CheckGC1Status] [CheckGC1Status] egStatus value: 0, mSessionId 3, mUiMode 31\n";
        log += at(ms) + prefix + "[Update3AParametersToASICHAL] [Update3AParametersToASICHAL] " +
               "resultReqId: " + std::to_string(i) + " update to ASICHAL\n";
        if (i == 0) {
            log += at(ms) +
                   "  1234  1274 D ZovAZORora: [TimeoutLoop] [TimeoutLoop] none "
                   "NotifyGC1Recovery !!!\n";
        }
        ms += 1600;
    }
    return log;
}

// --on-finding runs the program for each finding with the finding in its environment, one at a
// time: findings that come while it runs wait in a queue of 16, the rest are counted and said.
TEST(Gc1logFollowTest, OnFindingRunsAProgramPerFindingWithAQueueOf16) {
    const std::string dir = TempDir();
    const std::string hold = dir + "hold";
    const std::string program = dir + "on-finding";
    std::ofstream(program) << "#!/bin/sh\n"
                              "echo \"$GC1_KIND $GC1_FILE $GC1_LINE $GC1_PID $GC1_FINDING\" >> "
                           << dir << "runs\n"
                           << "while [ -e " << hold << " ]; do sleep 0.01; done\n";
    chmod(program.c_str(), 0755);
    std::ofstream(hold) << "";
    Program gc1log({GC1LOG_PATH, "--follow", "--on-finding", program, "-"}, dir + "err.txt");
    gc1log.Write(NearMisses(20));
    ASSERT_TRUE(gc1log.ReadUntil("findings wait already")) << gc1log.text();
    unlink(hold.c_str());
    gc1log.CloseInput();
    EXPECT_EQ(gc1log.Wait(), 1);
    std::istringstream runs(ReadFile(dir + "runs"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(runs, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 17u) << gc1log.text();
    EXPECT_EQ(lines[0].rfind("near-miss - 5 1234 {\"kind\": \"near-miss\", \"file\": \"-\", "
                             "\"line\": 5, ",
                             0),
              0u)
        << lines[0];
    EXPECT_NE(
        gc1log.text().find("gc1log: --on-finding " + program + " for -:5 (near-miss) exited 0"),
        std::string::npos)
        << gc1log.text();
    EXPECT_NE(gc1log.text().find("gc1log: --on-finding: 3 findings left out while 16 waited"),
              std::string::npos)
        << gc1log.text();
}

// A file followed as tail -F reads it: it grows, is truncated and read from its start, is
// rotated (another file under its name) and read on in the new one.
TEST(Gc1logFollowTest, AFileIsFollowedAcrossTruncationAndRotation) {
    const std::string dir = TempDir();
    const std::string path = dir + "gc1.log";
    const std::string log = Example("stall-recovery.log");
    std::ofstream(path, std::ios::binary) << Head(log, 300);
    Program gc1log({GC1LOG_PATH, "--follow", path}, dir + "err.txt", false);
    {
        std::ofstream grow(path, std::ios::binary | std::ios::app);
        grow << log.substr(Head(log, 300).size(), Head(log, 451).size() - Head(log, 300).size());
    }
    ASSERT_TRUE(gc1log.ReadUntil(path + ":451: recovery: ")) << gc1log.text();
    std::ofstream(path, std::ios::binary | std::ios::trunc) << "";
    ASSERT_TRUE(gc1log.ReadUntil("note: " + path + ": truncated")) << gc1log.text();
    std::ofstream(dir + "next.log", std::ios::binary) << Head(Example("near-miss.log"), 5);
    ASSERT_EQ(rename((dir + "next.log").c_str(), path.c_str()), 0);
    ASSERT_TRUE(gc1log.ReadUntil("note: " + path + ": rotated")) << gc1log.text();
    gc1log.Signal(SIGTERM);
    EXPECT_EQ(gc1log.Wait(), 1);
    EXPECT_NE(gc1log.text().find("findings (1):"), std::string::npos) << gc1log.text();
}

// adb logcat after a reconnect prints the buffer again: its repeats count once, and adb's own
// lines are no log lines and not damaged.
TEST(Gc1logFollowTest, AReconnectThatDumpsTheBufferAgainCountsItOnce) {
    const std::string dir = TempDir();
    const std::string log = Example("stall-recovery.log");
    const std::string first = Head(log, 460);
    const std::string stream = first + "- waiting for device -\n" + log;
    Program gc1log(Follow(dir, {"-"}), dir + "err.txt");
    gc1log.Write(first);
    ASSERT_TRUE(gc1log.ReadUntil("-:451: recovery: ")) << gc1log.text();
    gc1log.Write(stream.substr(first.size()));
    gc1log.CloseInput();
    EXPECT_EQ(gc1log.Wait(), 1);
    const std::string text = gc1log.text();
    // Said once as it came, once in the report: the re-dump's copy of the line counts once.
    size_t said = 0;
    for (size_t at = text.find(": recovery: "); at != std::string::npos;
         at = text.find(": recovery: ", at + 1)) {
        ++said;
    }
    EXPECT_EQ(said, 2u) << text;
    EXPECT_NE(text.find("findings (1):"), std::string::npos) << text;
    EXPECT_NE(text.find("455 lines of a later logcat run repeated from the one before, counted "
                        "once"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("0 damaged"), std::string::npos) << text;
    EXPECT_EQ(ReportOf(text), BatchOf(stream).text);
}

// A phone that rebooted (or a buffer cleared) while adb logcat ran on: the new capture's note is
// said when its first line comes, and the stream goes on as one report.
TEST(Gc1logFollowTest, ARebootIsANewCaptureSaidAsItComes) {
    const std::string dir = TempDir();
    const std::string log = Example("joined-captures.log");
    const std::string first = Head(log, 901);
    Program gc1log(Follow(dir, {"-"}), dir + "err.txt");
    gc1log.Write(first);
    ASSERT_TRUE(gc1log.ReadUntil("note: -:901: the text holds no lines for 44.0 s"))
        << gc1log.text();
    EXPECT_NE(gc1log.text().find("a new logcat run begins"), std::string::npos) << gc1log.text();
    gc1log.Write(log.substr(first.size()));
    gc1log.CloseInput();
    const int status = gc1log.Wait();
    const Batch batch = BatchOf(log);
    EXPECT_EQ(status, batch.status);
    EXPECT_EQ(ReportOf(gc1log.text()), batch.text);
}

// On a terminal one status line is kept up to date, and cleared before the report; on a pipe
// (every other test here) there is none: their reports equal the batch ones.
TEST(Gc1logFollowTest, AStatusLineOnlyOnATerminal) {
    int input[2];
    ASSERT_EQ(pipe(input), 0);
    int terminal = -1;
    const pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        dup2(input[0], 0);
        close(input[0]);
        close(input[1]);
        execl(GC1LOG_PATH, GC1LOG_PATH, "--follow", "-", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(input[0]);
    const std::string log = Head(Example("stall-recovery.log"), 100);
    ASSERT_EQ(write(input[1], log.data(), log.size()), static_cast<ssize_t>(log.size()));
    std::string shown;
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    auto readSome = [&] {
        char buffer[4096];
        const ssize_t n = read(terminal, buffer, sizeof(buffer));
        if (n > 0) shown.append(buffer, static_cast<size_t>(n));
        return n > 0;
    };
    while (shown.find("\r\x1b[K1 process, ") == std::string::npos &&
           std::chrono::steady_clock::now() < bound && readSome()) {
    }
    EXPECT_NE(shown.find(" fps, longest gap "), std::string::npos) << shown;
    EXPECT_NE(shown.find(", last library line "), std::string::npos) << shown;
    close(input[1]);
    while (readSome()) {
    }
    int status = 0;
    waitpid(pid, &status, 0);
    close(terminal);
    EXPECT_NE(shown.find("\r\x1b[Kgc1log: 100 lines read"), std::string::npos) << shown;
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// What --follow refuses, before anything is read.
TEST(Gc1logFollowTest, UsageErrorsSayWhatWasWrong) {
    struct Case {
        const char* args;
        const char* says;
    };
    for (const Case& c : std::vector<Case>{
             {"--follow a.log b.log", "--follow reads one stream: 2 logs given"},
             {"--follow", "--follow reads one stream: give a log"},
             {"--follow x.zip", "--follow reads plain logcat text as it comes, not a .zip"},
             {"--follow x.log.gz", "not a .gz"},
             {"--follow --from 3 -", "--from and --to take lines of a whole log"},
             {"--follow --trace t.json -", "--trace walks the whole session"},
             {"--follow --json - --json-lines - -", "cannot both write to standard output"},
             {"--exit-on recovery -", "--exit-on needs --follow"},
             {"--json-lines - -", "--json-lines needs --follow"},
             {"--follow --exit-on recovery,stall -", "--exit-on takes finding kinds"},
             {"--follow --silence 0 -", "--silence takes seconds above 0"},
             {"--follow --on-finding no-such-program -", "--on-finding no-such-program: cannot"},
         }) {
        const std::string dir = TempDir();
        const std::string command = std::string("cd ") + dir + " && " + GC1LOG_PATH + " " + c.args +
                                    " </dev/null >out.txt 2>err.txt";
        const int status = system(command.c_str());
        EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 2) << c.args;
        const std::string err = ReadFile(dir + "err.txt");
        EXPECT_EQ(err.rfind("gc1log: ", 0), 0u) << c.args << "\n" << err;
        EXPECT_NE(err.find(c.says), std::string::npos) << c.args << "\n" << err;
        EXPECT_EQ(ReadFile(dir + "out.txt"), "") << c.args;
    }
}

// gc1sim's log lines through a pipe into gc1log --follow --exit-on recovery: gc1log exits at the
// recovery, and gc1sim, whose reader is gone, ends quietly before its scenario's end.
TEST(Gc1logFollowTest, TheSimulatorsStreamEndsAtTheRecovery) {
    const std::string dir = TempDir();
    const std::string scenario = dir + "stall.gc1";
    std::ofstream(scenario) << "asic on\nprovider engineer 0\nsession 3 31\n"
                               "set vendor.debug.gc1recovery.milliseconds 300\n"
                               "frames 10 fps=30\nwait 600\nexpect recoveries 1\n"
                               "frames 1800 fps=30\nexpect max-watchdogs <=1\n";
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    const pid_t sim = fork();
    if (sim == 0) {
        dup2(pipeFds[1], 1);
        const int err = open((dir + "sim.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(err, 2);
        close(pipeFds[0]);
        close(pipeFds[1]);
        execl(GC1SIM_PATH, GC1SIM_PATH, scenario.c_str(), "--logcat", "-",
              static_cast<char*>(nullptr));
        _exit(127);
    }
    const pid_t log = fork();
    if (log == 0) {
        dup2(pipeFds[0], 0);
        const int out = open((dir + "log.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, 1);
        dup2(out, 2);
        close(pipeFds[0]);
        close(pipeFds[1]);
        execl(GC1LOG_PATH, GC1LOG_PATH, "--follow", "-", "--exit-on", "recovery",
              static_cast<char*>(nullptr));
        _exit(127);
    }
    close(pipeFds[0]);
    close(pipeFds[1]);
    int logStatus = 0;
    int simStatus = 0;
    waitpid(log, &logStatus, 0);
    waitpid(sim, &simStatus, 0);
    const std::string said = ReadFile(dir + "log.txt");
    ASSERT_TRUE(WIFEXITED(logStatus)) << said;
    EXPECT_EQ(WEXITSTATUS(logStatus), 1) << said;
    EXPECT_NE(said.find(": recovery: the watchdog asked for a recovery"), std::string::npos)
        << said;
    ASSERT_TRUE(WIFEXITED(simStatus));
    EXPECT_EQ(WEXITSTATUS(simStatus), 0);
    const std::string played = ReadFile(dir + "sim.txt");
    // The stream's end never came: gc1sim stopped at its first line after gc1log had gone,
    // and played neither the rest of the frames nor the step after them.
    EXPECT_NE(played.find("ok: expect recoveries 1"), std::string::npos) << played;
    EXPECT_EQ(played.find("expect max-watchdogs"), std::string::npos) << played;
    EXPECT_EQ(played.find("expectations:"), std::string::npos) << played;
    EXPECT_EQ(played.find("Broken pipe"), std::string::npos) << played;
}

}  // namespace
