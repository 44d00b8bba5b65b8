// gc1sim: plays camera sessions through the library on the host, in real time.
//
//   gc1sim [--trace FILE] [--logcat FILE] [--quiet | --verbose] [--parse-only] [SCENARIO | -]
//
// With no scenario it plays the bundled default. The output tells the run's story in few lines;
// --verbose shows every event, the library's log lines among them. Exit status: 0 when every
// expectation holds, 1 when any fails, 2 when the scenario cannot be read or parsed (nothing is run
// then).
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include "default_scenario.h"
#include "logcat.h"
#include "runner.h"
#include "scenario.h"
#include "timeline.h"

namespace {

constexpr char kUsage[] =
    "usage: gc1sim [--trace FILE] [--logcat FILE] [--quiet | --verbose] [--parse-only]\n"
    "              [SCENARIO | -]\n"
    "  SCENARIO       a scenario file, - for standard input; the bundled default without one\n"
    "  --trace FILE   also write the run as a Chrome Trace Event file (Perfetto UI, "
    "chrome://tracing)\n"
    "  --logcat FILE  also write the library's log lines as 'logcat -v threadtime' prints "
    "them;\n"
    "                 - for standard output (the report then goes to standard error)\n"
    "  --quiet, -q    print only failed expectations and the summary\n"
    "  --verbose, -v  print every event: each frame, record, refresh and library log line\n"
    "  --parse-only   check the scenario and exit: 0 if it parses, 2 if not\n";

bool ReadAll(std::istream& in, std::string* text) {
    std::ostringstream buffer;
    buffer << in.rdbuf();
    *text = buffer.str();
    return !in.bad();
}

}  // namespace

int main(int argc, char** argv) {
    std::string tracePath;
    std::string logcatPath;
    std::string path;
    bool quiet = false;
    bool verbose = false;
    bool parseOnly = false;
    bool havePath = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--trace") {
            if (i + 1 >= argc) {
                fprintf(stderr, "gc1sim: --trace needs a file name\n%s", kUsage);
                return 2;
            }
            tracePath = argv[++i];
        } else if (arg == "--logcat") {
            if (i + 1 >= argc) {
                fprintf(stderr, "gc1sim: --logcat needs a file name\n%s", kUsage);
                return 2;
            }
            logcatPath = argv[++i];
        } else if (arg == "--quiet" || arg == "-q") {
            quiet = true;
        } else if (arg == "--verbose" || arg == "-v") {
            verbose = true;
        } else if (arg == "--parse-only") {
            parseOnly = true;
        } else if (arg == "--help" || arg == "-h") {
            fputs(kUsage, stdout);
            return 0;
        } else if ((arg.size() > 1 && arg[0] == '-') || havePath) {
            fprintf(stderr, "gc1sim: unexpected argument '%s'\n%s", arg.c_str(), kUsage);
            return 2;
        } else {
            path = arg;
            havePath = true;
        }
    }

    if (quiet && verbose) {
        fprintf(stderr, "gc1sim: --quiet and --verbose exclude each other\n%s", kUsage);
        return 2;
    }

    std::string text;
    std::string name;
    if (!havePath) {
        text = kDefaultScenario;
        name = kDefaultScenarioName;
    } else if (path == "-") {
        name = "<stdin>";
        if (!ReadAll(std::cin, &text)) {
            fprintf(stderr, "gc1sim: cannot read standard input\n");
            return 2;
        }
    } else {
        name = path;
        std::ifstream file(path, std::ios::binary);
        if (!file || !ReadAll(file, &text)) {
            fprintf(stderr, "gc1sim: cannot read %s: %s\n", path.c_str(), strerror(errno));
            return 2;
        }
    }

    gc1sim::ParseResult parsed = gc1sim::ParseScenario(text, name);
    if (parsed.error) {
        fprintf(stderr, "%s:%d: %s\n", name.c_str(), parsed.error->line,
                parsed.error->message.c_str());
        return 2;
    }
    if (parseOnly) return 0;

    FILE* logcatFile = nullptr;
    if (logcatPath == "-") {
        logcatFile = stdout;
    } else if (!logcatPath.empty()) {
        logcatFile = fopen(logcatPath.c_str(), "w");
        if (logcatFile == nullptr) {
            fprintf(stderr, "gc1sim: cannot write %s: %s\n", logcatPath.c_str(), strerror(errno));
            return 2;
        }
    }

    // With the log lines on standard output, the report goes to standard error.
    const gc1sim::Verbosity verbosity = quiet     ? gc1sim::Verbosity::kQuiet
                                        : verbose ? gc1sim::Verbosity::kVerbose
                                                  : gc1sim::Verbosity::kDefault;
    gc1sim::Timeline timeline(logcatFile == stdout ? stderr : stdout, verbosity,
                              !tracePath.empty());
    std::unique_ptr<gc1sim::LogcatWriter> logcat;
    if (logcatFile != nullptr) {
        logcat = std::make_unique<gc1sim::LogcatWriter>(logcatFile, timeline.NowUs());
    }
    gc1sim::RunSummary summary;
    {
        gc1sim::Runner runner(*parsed.scenario, timeline, isatty(STDERR_FILENO) != 0, logcat.get());
        timeline.Print("gc1sim: playing " + name);
        summary = runner.Run();
    }

    if (timeline.hiddenLines() > 0) {
        const int64_t logLines = timeline.hiddenLogLines();
        timeline.Print(
            "(--verbose shows the " + std::to_string(timeline.hiddenLines()) + " lines left out" +
            (logLines > 0 ? ", " + std::to_string(logLines) + " of them library log lines"
                          : std::string()) +
            ")");
    }
    timeline.Print("");
    timeline.Print("summary: " + std::to_string(summary.frames) + " frames, " +
                   std::to_string(summary.forwarded) + " records forwarded, " +
                   std::to_string(summary.recoveries) + " recoveries, " +
                   std::to_string(summary.statuses) + " stream-status calls, " +
                   std::to_string(summary.relays) + " relay calls, at most " +
                   std::to_string(summary.maxWatchdogs) + " watchdog thread(s)");
    if (summary.rssMarkKb >= 0) {
        timeline.Print("resident set: " + std::to_string(summary.rssMarkKb) + " kB at the mark, " +
                       std::to_string(summary.rssEndKb) + " kB at the end");
    }
    timeline.Print("expectations: " + std::to_string(summary.passed) + " passed, " +
                   std::to_string(summary.failed) + " failed");
    if (logcatFile != nullptr) {
        const bool failed = logcatFile == stdout
                                ? fflush(stdout) != 0 || ferror(stdout) != 0
                                : ferror(logcatFile) != 0 || fclose(logcatFile) != 0;
        if (failed) {
            fprintf(stderr, "gc1sim: cannot write %s: %s\n",
                    logcatFile == stdout ? "standard output" : logcatPath.c_str(), strerror(errno));
            return 2;
        }
        if (logcatFile != stdout) timeline.Print("logcat: " + logcatPath);
    }
    if (!tracePath.empty()) {
        std::string error;
        if (!timeline.WriteTrace(tracePath, &error)) {
            fprintf(stderr, "gc1sim: %s\n", error.c_str());
            return 2;
        }
        timeline.Print("trace: " + tracePath);
    }
    fflush(stdout);
    return summary.failed == 0 ? 0 : 1;
}
