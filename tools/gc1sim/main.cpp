// gc1sim: plays camera sessions through the library on the host, in real time.
//
//   gc1sim [--wait MS] [--trace FILE] [--logcat FILE] [--quiet | --verbose] [--parse-only]
//          [SCENARIO | -]
//
// With no scenario it plays the bundled default. The output tells the run's story in few lines;
// --verbose shows every event, the library's log lines among them. Exit status: 0 when every
// expectation holds, 1 when any fails, 2 on bad usage or when the scenario cannot be read or
// parsed (nothing is run then).
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include "command_line.h"
#include "default_scenario.h"
#include "logcat.h"
#include "runner.h"
#include "scenario.h"
#include "timeline.h"

namespace {

constexpr char kProgram[] = "gc1sim";

constexpr char kSynopsis[] =
    "usage: gc1sim [--wait MS] [--trace FILE] [--logcat FILE] [--quiet | --verbose]\n"
    "              [--parse-only] [SCENARIO | -]\n";

constexpr char kHelp[] =
    "Plays a GC1 scenario through the library in real time, with the host standing in for the\n"
    "phone. SCENARIO is a scenario file, - standard input; without one the bundled default.\n"
    "\n"
    "  --wait MS       the watchdog's wait time in ms, instead of what the scenario sets\n"
    "  --trace FILE    also write the run as Chrome Trace Event JSON (Perfetto UI; - stdout)\n"
    "  --logcat FILE   also write the library's log lines as logcat -v threadtime (- stdout)\n"
    "  -q, --quiet     print only failed expectations and the summary\n"
    "  -v, --verbose   print every event: each frame, record, refresh and library log line\n"
    "  --parse-only    check the scenario and exit without playing it\n"
    "  -h, --help      print this help and exit\n"
    "  --version       print the version and exit\n"
    "\n"
    "Exit status: 0 every expectation holds; 1 an expectation failed; 2 bad usage, or a\n"
    "scenario that cannot be read or parsed (nothing is played).\n";

int UsageError(const std::string& message) {
    fprintf(stderr, "%s\n%s", message.c_str(), kSynopsis);
    return 2;
}

// A file an output option names; - is standard output.
struct Output {
    std::string path;
    FILE* file = nullptr;
};

// Opens an output before the run, so that a path that cannot be written stops it before it
// starts rather than after.
bool Open(Output* out) {
    if (out->path.empty()) return true;
    out->file = out->path == "-" ? stdout : fopen(out->path.c_str(), "w");
    if (out->file != nullptr) return true;
    fprintf(stderr, "gc1sim: cannot write %s: %s\n", out->path.c_str(), strerror(errno));
    return false;
}

// Flushes and closes an output; false, saying so, when anything of it could not be written.
bool Close(Output* out) {
    if (out->file == nullptr) return true;
    const bool failed = out->file == stdout ? fflush(stdout) != 0 || ferror(stdout) != 0
                                            : ferror(out->file) != 0 || fclose(out->file) != 0;
    if (failed) {
        fprintf(stderr, "gc1sim: cannot write %s: %s\n",
                out->file == stdout ? "standard output" : out->path.c_str(), strerror(errno));
    }
    out->file = nullptr;
    return !failed;
}

bool ReadAll(std::istream& in, std::string* text) {
    std::ostringstream buffer;
    buffer << in.rdbuf();
    *text = buffer.str();
    return !in.bad();
}

}  // namespace

int main(int argc, char** argv) {
    Output trace;
    Output logcat;
    std::string path;
    int64_t waitMs = 0;
    bool quiet = false;
    bool verbose = false;
    bool parseOnly = false;
    bool havePath = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool takesValue = arg == "--trace" || arg == "--logcat" || arg == "--wait";
        if (takesValue && i + 1 >= argc) {
            return UsageError(gc1tools::UsageError(kProgram, arg + " needs a value"));
        }
        if (arg == "--trace") {
            trace.path = argv[++i];
        } else if (arg == "--logcat") {
            logcat.path = argv[++i];
        } else if (arg == "--wait") {
            const std::string value = argv[++i];
            if (!gc1tools::ParseWholeNumber(value, 1, INT32_MAX, &waitMs)) {
                return UsageError(gc1tools::UsageError(
                    kProgram,
                    "--wait takes milliseconds, a whole number from 1, not '" + value + "'"));
            }
        } else if (arg == "--quiet" || arg == "-q") {
            quiet = true;
        } else if (arg == "--verbose" || arg == "-v") {
            verbose = true;
        } else if (arg == "--parse-only") {
            parseOnly = true;
        } else if (arg == "--help" || arg == "-h") {
            printf("%s\n%s", kSynopsis, kHelp);
            return 0;
        } else if (arg == "--version") {
            printf("%s\n", gc1tools::VersionLine(kProgram).c_str());
            return 0;
        } else if (arg.size() > 1 && arg[0] == '-') {
            return UsageError(gc1tools::UnknownOption(kProgram, arg));
        } else if (havePath) {
            return UsageError(gc1tools::UsageError(
                kProgram, "one scenario at a time: '" + path + "', then '" + arg + "'"));
        } else {
            path = arg;
            havePath = true;
        }
    }

    if (quiet && verbose) {
        return UsageError(
            gc1tools::UsageError(kProgram, "--quiet and --verbose exclude each other"));
    }
    if (trace.path == "-" && logcat.path == "-") {
        return UsageError(gc1tools::UsageError(
            kProgram, "--trace - and --logcat - would both write to standard output"));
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
        struct stat info;
        if (stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
            fprintf(stderr, "gc1sim: %s is a directory: give a scenario file in it\n",
                    path.c_str());
            return 2;
        }
        std::ifstream file(path, std::ios::binary);
        if (!file || !ReadAll(file, &text)) {
            fprintf(stderr, "gc1sim: cannot read %s: %s\n", path.c_str(), strerror(errno));
            return 2;
        }
    }

    gc1sim::ParseResult parsed = gc1sim::ParseScenario(text, name);
    if (!parsed.errors.empty()) {
        // The first screenful; a text that is no scenario at all has an error on every line.
        constexpr size_t kShown = 20;
        for (size_t i = 0; i < parsed.errors.size() && i < kShown; ++i) {
            fprintf(stderr, "%s:%d: %s\n", name.c_str(), parsed.errors[i].line,
                    parsed.errors[i].message.c_str());
        }
        if (parsed.errors.size() > kShown) {
            fprintf(stderr, "gc1sim: %s: %zu more errors\n", name.c_str(),
                    parsed.errors.size() - kShown);
        }
        return 2;
    }
    if (parsed.scenario->steps.empty()) {
        fprintf(stderr, "gc1sim: %s has no step: nothing to play\n", name.c_str());
        return 2;
    }
    if (parseOnly) {
        printf(
            "gc1sim: %s: %s, no errors\n", name.c_str(),
            gc1tools::Plural(static_cast<int64_t>(parsed.scenario->steps.size()), "step", "steps")
                .c_str());
        return 0;
    }
    if (waitMs > 0) gc1sim::OverrideWaitTime(&*parsed.scenario, waitMs);

    if (!Open(&logcat) || !Open(&trace)) return 2;

    // With the log lines or the trace on standard output, the report goes to standard error.
    const gc1sim::Verbosity verbosity = quiet     ? gc1sim::Verbosity::kQuiet
                                        : verbose ? gc1sim::Verbosity::kVerbose
                                                  : gc1sim::Verbosity::kDefault;
    const bool reportOnStderr = logcat.file == stdout || trace.file == stdout;
    gc1sim::Timeline timeline(reportOnStderr ? stderr : stdout, verbosity, trace.file != nullptr);
    std::unique_ptr<gc1sim::LogcatWriter> logcatWriter;
    if (logcat.file != nullptr) {
        logcatWriter = std::make_unique<gc1sim::LogcatWriter>(logcat.file, timeline.NowUs());
    }
    gc1sim::RunSummary summary;
    {
        gc1sim::Runner runner(*parsed.scenario, timeline, isatty(STDERR_FILENO) != 0,
                              logcatWriter.get());
        timeline.Print("gc1sim: playing " + name +
                       (waitMs > 0 ? " with a wait time of " + std::to_string(waitMs) +
                                         " ms (--wait), whatever it sets"
                                   : std::string()));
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
                   gc1tools::Plural(summary.recoveries, "recovery", "recoveries") + ", " +
                   std::to_string(summary.statuses) + " stream-status calls, " +
                   std::to_string(summary.relays) + " relay calls, at most " +
                   gc1tools::Plural(summary.maxWatchdogs, "watchdog thread", "watchdog threads"));
    if (summary.rssMarkKb >= 0) {
        timeline.Print("resident set: " + std::to_string(summary.rssMarkKb) + " kB at the mark, " +
                       std::to_string(summary.rssEndKb) + " kB at the end");
    }
    timeline.Print("expectations: " + std::to_string(summary.passed) + " passed, " +
                   std::to_string(summary.failed) + " failed");
    if (trace.file != nullptr) timeline.WriteTrace(trace.file);
    const bool logcatWritten = Close(&logcat);
    if (!Close(&trace) || !logcatWritten) return 2;
    if (!logcat.path.empty() && logcat.path != "-") timeline.Print("logcat: " + logcat.path);
    if (!trace.path.empty() && trace.path != "-") timeline.Print("trace: " + trace.path);
    fflush(stdout);
    return summary.failed == 0 ? 0 : 1;
}
