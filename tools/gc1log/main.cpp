// gc1log: reads a phone's log, rebuilds the GC1 sessions of the library's processes from the
// library's own lines, and reports each problem at the line where it shows.
//
//   gc1log [--wait MS] [--fraduration-unit us|ms|ns] [--from LINE] [--to LINE]
//          [--json FILE|-] [--trace FILE] [--scenario FILE|- [--process I]] LOG...
//
// --trace writes the log's sessions as Chrome Trace Event JSON; --scenario a gc1sim scenario that
// replays one process (the busiest unless --process names one).
//
// Exit status: 0 library lines read and no finding, 1 findings, 2 bad usage or unreadable input or
// no logcat line, 3 logcat lines but no library line understood, none found while more than a
// tenth of an input's library lines could not be understood, or none found where the GC1 mode
// applied but no frame line is in the log.

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "analysis.h"
#include "command_line.h"
#include "replay.h"
#include "report.h"
#include "session.h"
#include "trace.h"

namespace {

constexpr char kProgram[] = "gc1log";

constexpr char kSynopsis[] =
    "usage: gc1log [--wait MS] [--fraduration-unit us|ms|ns] [--from LINE] [--to LINE]\n"
    "              [--json FILE|-] [--trace FILE] [--scenario FILE|- [--process I]] LOG...\n";

constexpr char kHelp[] =
    "Reads a phone's log, rebuilds the GC1 sessions from the library's own lines and reports\n"
    "each problem at the line where it shows. LOG is logcat text (any -v format with tags), a\n"
    "bugreport (.txt or .zip) or a .gz of either; - is standard input.\n"
    "\n"
    "  --wait MS                the phone's wait time (default: a bugreport's own, else 2000)\n"
    "  --fraduration-unit UNIT  us, ms or ns: the unit of the sensor's frame duration (us)\n"
    "  --from LINE              only lines from this one on, in every input\n"
    "  --to LINE                only lines up to this one, in every input\n"
    "  --json FILE              also the report as JSON; - stdout (the text then to stderr)\n"
    "  --trace FILE             the sessions as Chrome Trace Event JSON (Perfetto UI)\n"
    "  --scenario FILE          a gc1sim scenario replaying one process; - stdout\n"
    "  --process I              the process to replay (default: the most library lines)\n"
    "  --                       what follows are logs, even if they begin with -\n"
    "  -h, --help               print this help and exit\n"
    "  --version                print the version and exit\n"
    "\n"
    "Exit status: 0 library lines were read and nothing was found; 1 findings; 2 bad usage,\n"
    "an unreadable input, or an input with no logcat line at all; 3 logcat lines but no\n"
    "library line understood (the log gate was closed, or the process never ran the library),\n"
    "nothing found while more than a tenth of an input's library lines could not be read, or\n"
    "nothing found where the library's lines show the GC1 mode applied but hold no frame line\n"
    "(a capture filtered on the message: logcat -e, or a grep).\n";

int UsageError(const std::string& what) {
    std::cerr << gc1tools::UsageError(kProgram, what) << "\n" << kSynopsis;
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    gc1log::AnalysisOptions analysisOptions;
    analysisOptions.readAhead = true;
    gc1log::Options& options = analysisOptions.model;
    std::vector<std::string> inputs;
    std::string jsonPath;
    std::string tracePath;
    std::string scenarioPath;
    int64_t processId = 0;
    int64_t from = 1;
    int64_t to = INT64_MAX;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (optionsEnded || arg == "-" || arg.empty() || arg[0] != '-') {
            inputs.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        if (arg == "--help" || arg == "-h") {
            std::cout << kSynopsis << "\n" << kHelp;
            return 0;
        }
        if (arg == "--version") {
            std::cout << gc1tools::VersionLine(kProgram) << "\n";
            return 0;
        }
        const bool takesValue = arg == "--wait" || arg == "--fraduration-unit" || arg == "--from" ||
                                arg == "--to" || arg == "--json" || arg == "--trace" ||
                                arg == "--scenario" || arg == "--process";
        if (!takesValue) return UsageError("unknown option " + arg);
        if (i + 1 >= argc) return UsageError(arg + " needs a value");
        const std::string value = argv[++i];
        int64_t n = 0;
        if (arg == "--wait") {
            if (!gc1tools::ParseWholeNumber(value, 1, INT32_MAX, &n)) {
                return UsageError("--wait takes milliseconds, a whole number from 1, not '" +
                                  value + "'");
            }
            options.waitMs = n;
            analysisOptions.waitGiven = true;
        } else if (arg == "--fraduration-unit") {
            if (value == "us") {
                options.fradurationUnit = gc1log::FradurationUnit::kMicroseconds;
            } else if (value == "ms") {
                options.fradurationUnit = gc1log::FradurationUnit::kMilliseconds;
            } else if (value == "ns") {
                options.fradurationUnit = gc1log::FradurationUnit::kNanoseconds;
            } else {
                return UsageError("--fraduration-unit takes us, ms or ns, not '" + value + "'");
            }
        } else if (arg == "--from" || arg == "--to") {
            if (!gc1tools::ParseWholeNumber(value, 1, INT64_MAX / 2, &n)) {
                return UsageError(arg + " takes a line number from 1, not '" + value + "'");
            }
            (arg == "--from" ? from : to) = n;
        } else if (arg == "--process") {
            if (!gc1tools::ParseWholeNumber(value, 1, INT32_MAX, &processId)) {
                return UsageError(
                    "--process takes a process id from 1 (as the report numbers "
                    "them), not '" +
                    value + "'");
            }
        } else if (arg == "--trace") {
            tracePath = value;
        } else if (arg == "--scenario") {
            scenarioPath = value;
        } else {
            jsonPath = value;
        }
    }
    if (inputs.empty()) return UsageError("no log given (- reads standard input)");
    if (from > to) return UsageError("--from is after --to");
    if (processId != 0 && scenarioPath.empty()) return UsageError("--process needs --scenario");
    const bool readsStdin = std::find(inputs.begin(), inputs.end(), "-") != inputs.end();
    if (!scenarioPath.empty() && processId == 0 && readsStdin) {
        return UsageError(
            "--scenario on standard input needs --process I: which process to replay cannot be "
            "chosen before the whole log is read");
    }
    if (scenarioPath == "-" && jsonPath == "-") {
        return UsageError("--scenario and --json cannot both write to standard output");
    }

    // The trace and the replay walk the whole session, so only they keep every event.
    gc1log::EventRecorder recorder;
    const bool record = !tracePath.empty() || !scenarioPath.empty();
    analysisOptions.from = from;
    analysisOptions.to = to;
    gc1log::Analysis analysis =
        gc1log::Analyze(inputs, analysisOptions, record ? &recorder : nullptr);
    if (analysis.verdict == gc1log::Verdict::kUnreadable) {
        std::cerr << analysis.error << "\n";
        return 2;
    }
    const gc1log::SessionModel& model = *analysis.model;
    const gc1log::LogSummary& summary = analysis.summary;
    const bool nothingToJudge = analysis.verdict == gc1log::Verdict::kNoLibraryLines;
    std::string error;
    std::ofstream jsonFile;
    if (!jsonPath.empty() && jsonPath != "-") {
        jsonFile.open(jsonPath, std::ios::binary | std::ios::trunc);
        if (!jsonFile) {
            std::cerr << jsonPath << ": cannot write: " << strerror(errno) << "\n";
            return 2;
        }
    }

    int replayed = 0;
    if (!scenarioPath.empty() && !nothingToJudge) {
        replayed = processId != 0 ? static_cast<int>(processId) : gc1log::BusiestProcess(model);
        const int processes = static_cast<int>(model.processes().size());
        if (replayed == 0 || replayed > processes) {
            std::cerr << "gc1log: --scenario: "
                      << (processes == 0 ? std::string("the log has no process with the "
                                                       "library's lines")
                                         : "no process " + std::to_string(replayed) +
                                               " in the log (processes 1 to " +
                                               std::to_string(processes) + ")")
                      << "\n";
            return 2;
        }
    }
    if (!tracePath.empty() && !nothingToJudge &&
        !gc1log::WriteLogTrace(model, recorder, tracePath, &error)) {
        std::cerr << error << "\n";
        return 2;
    }
    if (!scenarioPath.empty() && scenarioPath != "-" && !nothingToJudge) {
        std::ofstream scenario(scenarioPath, std::ios::binary | std::ios::trunc);
        if (scenario) gc1log::WriteReplay(scenario, model, recorder, replayed);
        scenario.close();
        if (!scenario) {
            std::cerr << scenarioPath << ": cannot write: " << strerror(errno) << "\n";
            return 2;
        }
    }

    const bool stdoutTaken = jsonPath == "-" || scenarioPath == "-";
    std::ostream& text = stdoutTaken ? std::cerr : std::cout;
    gc1log::WriteText(text, model, summary);
    if (scenarioPath == "-" && !nothingToJudge) {
        gc1log::WriteReplay(std::cout, model, recorder, replayed);
    }
    if (jsonPath == "-") {
        gc1log::WriteJson(std::cout, model, summary);
    } else if (!jsonPath.empty()) {
        gc1log::WriteJson(jsonFile, model, summary);
        jsonFile.close();
        if (!jsonFile) {
            std::cerr << jsonPath << ": cannot write\n";
            return 2;
        }
    }
    if (nothingToJudge) {
        text << analysis.sentence;
        if (!tracePath.empty() || !scenarioPath.empty()) text << " No trace or replay was written.";
        text << "\n";
    }
    std::cout.flush();
    return analysis.ExitStatus();
}
