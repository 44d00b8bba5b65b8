// gc1sim: plays camera sessions through the library on the host, in real time.
//
//   gc1sim [--wait MS] [--trace FILE] [--logcat FILE] [--quiet | --verbose] [--parse-only]
//          [SCENARIO | -]
//
// With no scenario it plays the bundled default. The output tells the run's story in few lines;
// --verbose shows every event, the library's log lines among them. Exit status: 0 when every
// expectation holds, 1 when any fails, 2 on bad usage or when the scenario cannot be read or
// parsed (nothing is run then).
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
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
    "  --parse-only    check the scenario, say whether it is sound, and exit without playing\n"
    "  -h, --help      print this help and exit\n"
    "  --version       print the version and exit\n"
    "\n"
    "An option's value follows it as the next argument or after '=' (--wait=100).\n"
    "\n"
    "Exit status: 0 every expectation holds; 1 an expectation failed; 2 bad usage, or a\n"
    "scenario that cannot be read or parsed (nothing is played).\n";

// Returns the exit status for bad usage, so that main can end with the call itself. The message
// comes ready-made from gc1tools::UsageError or UnknownOption; the synopsis is added here.
int UsageError(const std::string& message) {
    fprintf(stderr, "%s\n%s", message.c_str(), kSynopsis);
    return 2;
}

bool ReadAll(std::istream& in, std::string* text) {
    std::ostringstream buffer;
    // Inserting an empty stream buffer sets failbit on buffer, not on in, so an empty input comes
    // out as an empty text and is left for the parser to judge.
    buffer << in.rdbuf();
    *text = buffer.str();
    return !in.bad();
}

struct Options {
    std::string tracePath;
    std::string logcatPath;
    std::string path;  // empty for the bundled default
    int64_t waitMs = 0;
    bool quiet = false;
    bool verbose = false;
    bool parseOnly = false;
};

// The command line in the GNU form: options anywhere, --option=value or --option value.
// Returns -1 to go on, or the exit status.
int ParseCommandLine(int argc, char** argv, Options* options) {
    enum { kWait = 256, kTrace, kLogcat, kParseOnly, kVersion };
    static const option kLongOptions[] = {
        {"wait", required_argument, nullptr, kWait},
        {"trace", required_argument, nullptr, kTrace},
        {"logcat", required_argument, nullptr, kLogcat},
        {"quiet", no_argument, nullptr, 'q'},
        {"verbose", no_argument, nullptr, 'v'},
        {"parse-only", no_argument, nullptr, kParseOnly},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, kVersion},
        {nullptr, 0, nullptr, 0},
    };
    opterr = 0;
    int c;
    bool havePath = false;
    // Takes the scenario's path; an exit status for a second one, else -1.
    const auto takePath = [&](const char* path) {
        if (havePath) {
            return UsageError(gc1tools::UsageError(
                kProgram, "one scenario at a time: '" + options->path + "', then '" + path + "'"));
        }
        options->path = path;
        havePath = true;
        return -1;
    };
    // "-": the scenario comes back in its place among the options, as code 1, whatever
    // POSIXLY_CORRECT says.
    while ((c = getopt_long(argc, argv, "-:qvh", kLongOptions, nullptr)) != -1) {
        const std::string arg = argv[optind - 1];
        switch (c) {
            case 1:
                if (const int status = takePath(optarg); status >= 0) return status;
                break;
            case kWait:
                if (!gc1tools::ParseWholeNumber(optarg, 1, INT32_MAX, &options->waitMs)) {
                    return UsageError(gc1tools::UsageError(
                        kProgram, "--wait takes milliseconds, a whole number from 1, not '" +
                                      std::string(optarg) + "'"));
                }
                break;
            case kTrace:
                options->tracePath = optarg;
                break;
            case kLogcat:
                options->logcatPath = optarg;
                break;
            case 'q':
                options->quiet = true;
                break;
            case 'v':
                options->verbose = true;
                break;
            case kParseOnly:
                options->parseOnly = true;
                break;
            case 'h':
                printf("%s\n%s", kSynopsis, kHelp);
                return 0;
            case kVersion:
                printf("%s\n", gc1tools::VersionLine(kProgram).c_str());
                return 0;
            default:
                return UsageError(
                    gc1tools::UsageError(kProgram, gc1tools::RefusedOption(c, arg, kLongOptions)));
        }
    }
    for (int i = optind; i < argc; ++i) {  // after "--"
        if (const int status = takePath(argv[i]); status >= 0) return status;
    }
    if (options->quiet && options->verbose) {
        return UsageError(
            gc1tools::UsageError(kProgram, "--quiet and --verbose exclude each other"));
    }
    if (options->tracePath == "-" && options->logcatPath == "-") {
        return UsageError(gc1tools::UsageError(
            kProgram, "--trace - and --logcat - both want standard output: give one a file"));
    }
    return -1;
}

// The scenario's text and the name its messages use; false, with the message printed, when it
// cannot be read.
bool ReadScenario(const std::string& path, std::string* text, std::string* name) {
    if (path.empty()) {
        *text = kDefaultScenario;
        *name = kDefaultScenarioName;
        return true;
    }
    if (path == "-") {
        *name = "<stdin>";
        if (ReadAll(std::cin, text)) return true;
        fprintf(stderr, "gc1sim: cannot read standard input\n");
        return false;
    }
    *name = path;
    struct stat info;
    if (stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        fprintf(stderr, "gc1sim: %s is a directory: give a scenario file in it\n", path.c_str());
        return false;
    }
    std::ifstream file(path, std::ios::binary);
    if (!file || !ReadAll(file, text)) {
        fprintf(stderr, "gc1sim: cannot read %s: %s\n", path.c_str(), strerror(errno));
        return false;
    }
    return true;
}

// An output named on the command line, opened before anything is played so that a path that
// cannot be written stops the run before its work; "-" is standard output.
FILE* OpenOutput(const std::string& path) {
    if (path.empty()) return nullptr;
    if (path == "-") return stdout;
    FILE* file = fopen(path.c_str(), "w");
    if (file == nullptr) {
        fprintf(stderr, "gc1sim: cannot write %s: %s\n", path.c_str(), strerror(errno));
    }
    return file;
}

// Flushes an output, and closes it unless it is standard output; false, with the message
// printed, when what was written did not all reach it.
bool CloseOutput(FILE* file, const std::string& path) {
    const bool failed = file == stdout ? fflush(stdout) != 0 || ferror(stdout) != 0
                                       : ferror(file) != 0 || fclose(file) != 0;
    if (failed) {
        fprintf(stderr, "gc1sim: cannot write %s: %s\n",
                file == stdout ? "standard output" : path.c_str(), strerror(errno));
    }
    return !failed;
}

void PrintSummary(gc1sim::Timeline& timeline, const gc1sim::RunSummary& summary) {
    if (timeline.hiddenLines() > 0) {
        const int64_t logLines = timeline.hiddenLogLines();
        timeline.Print(
            "(--verbose shows the " + std::to_string(timeline.hiddenLines()) + " lines left out" +
            (logLines > 0 ? ", " + std::to_string(logLines) + " of them library log lines"
                          : std::string()) +
            ")");
    }
    timeline.Print("");
    timeline.Print("summary: " + gc1tools::Plural(summary.frames, "frame", "frames") + ", " +
                   gc1tools::Plural(summary.forwarded, "record", "records") + " forwarded, " +
                   gc1tools::Plural(summary.recoveries, "recovery", "recoveries") + ", " +
                   gc1tools::Plural(summary.statuses, "stream-status call", "stream-status calls") +
                   ", " + gc1tools::Plural(summary.relays, "relay call", "relay calls") +
                   ", at most " +
                   gc1tools::Plural(summary.maxWatchdogs, "watchdog thread", "watchdog threads"));
    if (summary.rssMarkKb >= 0) {
        timeline.Print("resident set: " + std::to_string(summary.rssMarkKb) + " kB at the mark, " +
                       std::to_string(summary.rssEndKb) + " kB at the end");
    }
    timeline.Print("expectations: " + std::to_string(summary.passed) + " passed, " +
                   std::to_string(summary.failed) + " failed");
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (const int status = ParseCommandLine(argc, argv, &options); status >= 0) return status;

    std::string text;
    std::string name;
    if (!ReadScenario(options.path, &text, &name)) return 2;
    gc1sim::ParseResult parsed = gc1sim::ParseScenario(text, name);
    if (!parsed.errors.empty()) {
        for (const gc1sim::ParseError& error : parsed.errors) {
            fprintf(stderr, "%s:%d: %s\n", name.c_str(), error.line, error.message.c_str());
        }
        if (parsed.moreErrors > 0) {
            fprintf(stderr, "gc1sim: %zu more lines of %s refused\n", parsed.moreErrors,
                    name.c_str());
        }
        return 2;
    }
    if (options.parseOnly) {
        printf(
            "%s: %s, the scenario is sound (--parse-only: nothing played)\n", name.c_str(),
            gc1tools::Plural(static_cast<int64_t>(parsed.scenario->steps.size()), "step", "steps")
                .c_str());
        return 0;
    }
    if (options.waitMs > 0) gc1sim::OverrideWaitTime(&*parsed.scenario, options.waitMs);

    // A reader of the log lines on a pipe may close it early (gc1log --follow --exit-on): the
    // writer then ends the run quietly instead of dying of SIGPIPE.
    if (options.logcatPath == "-") signal(SIGPIPE, SIG_IGN);
    FILE* logcatFile = OpenOutput(options.logcatPath);
    if (!options.logcatPath.empty() && logcatFile == nullptr) return 2;
    FILE* traceFile = OpenOutput(options.tracePath);
    if (!options.tracePath.empty() && traceFile == nullptr) {
        if (logcatFile != nullptr && logcatFile != stdout) fclose(logcatFile);
        return 2;
    }

    // With the log lines or the trace on standard output, the report goes to standard error.
    const gc1sim::Verbosity verbosity = options.quiet     ? gc1sim::Verbosity::kQuiet
                                        : options.verbose ? gc1sim::Verbosity::kVerbose
                                                          : gc1sim::Verbosity::kDefault;
    const bool outputOnStdout = logcatFile == stdout || traceFile == stdout;
    gc1sim::Timeline timeline(outputOnStdout ? stderr : stdout, verbosity, traceFile != nullptr);
    std::unique_ptr<gc1sim::LogcatWriter> logcat;
    if (logcatFile != nullptr) {
        logcat = std::make_unique<gc1sim::LogcatWriter>(logcatFile, timeline.NowUs());
    }
    gc1sim::RunSummary summary;
    {
        gc1sim::Runner runner(*parsed.scenario, timeline, isatty(STDERR_FILENO) != 0, logcat.get());
        timeline.Print("gc1sim: playing " + name +
                       (options.waitMs > 0
                            ? " with a wait time of " + std::to_string(options.waitMs) +
                                  " ms (--wait), whatever it sets"
                            : std::string()));
        summary = runner.Run();
    }

    // Whoever read the log lines on a pipe has what it wanted and closed it: end quietly.
    if (logcat != nullptr && logcat->readerGone()) return 0;
    PrintSummary(timeline, summary);
    if (logcatFile != nullptr) {
        if (!CloseOutput(logcatFile, options.logcatPath)) return 2;
        if (logcatFile != stdout) timeline.Print("logcat: " + options.logcatPath);
    }
    if (traceFile != nullptr) {
        timeline.WriteTrace(traceFile);
        if (!CloseOutput(traceFile, options.tracePath)) return 2;
        if (traceFile != stdout) timeline.Print("trace: " + options.tracePath);
    }
    fflush(stdout);
    return summary.failed == 0 ? 0 : 1;
}
