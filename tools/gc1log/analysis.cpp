// Reading the inputs, choosing each one's wait time, and the verdict.
#include "analysis.h"

#include <algorithm>
#include <cstdio>

#include "lines_ahead.h"
#include "text.h"

namespace gc1log {
namespace {

// What an input with no logcat line holds instead.
std::string WhatItHolds(const InputFormat& input) {
    // The first cause that fits is the one told, so the order matters: an input of no lines is
    // called empty whatever its name, and binary data is named before anything is said of a
    // bugreport.
    if (input.lines == 0) return input.file + ": empty: no logcat line to read";
    if (input.binary) return input.file + ": binary data, not logcat text";
    std::string named;
    // Plain text in a file called log.gz gives " (named .gz but not compressed)"; for other inputs
    // named stays empty and adds nothing to the messages below.
    for (const char* packed : {".zip", ".gz"}) {
        if (EndsWith(input.file, packed) && !input.unpacked) {
            named = std::string(" (named ") + packed + " but not compressed)";
        }
    }
    // Has to come before the plain bugreport case, which would also match and would hide that a
    // timeout is the cause.
    if (input.bugreport && input.timedOutSections > 0) {
        // dumpstate kills a logcat that runs past its time and says so in the section.
        return input.file + ": a bugreport" + named + " whose logcat sections timed out: " +
               Plural(input.timedOutSections, "section ends", "sections end") +
               " in dumpstate's \"" + input.firstTimedOut +
               "\", with no message line before; logcat hung while the report was taken: take "
               "it again";
    }
    if (input.bugreport) {
        return input.file + ": a bugreport" + named +
               " whose logcat sections hold no message line (" +
               Plural(input.lines, "line", "lines") + " read)";
    }
    return input.file + ": " + Plural(input.lines, "line", "lines") + " of text" + named +
           ", none of them a logcat message: give a log as `adb logcat -v threadtime -d` writes "
           "it, a bugreport, or their .zip or .gz";
}

// Text in another encoding than UTF-8 is read converted: its findings are those of the same
// text in UTF-8, line for line.
std::string EncodingNote(const InputFormat& input) {
    std::string note = input.file + ": " + input.encoding +
                       " text (it begins with a byte-order mark), read converted to UTF-8";
    if (input.replacedCharacters > 0) {
        note += "; " + Plural(input.replacedCharacters, "broken character", "broken characters") +
                " (a lone surrogate or an odd last byte) read as U+FFFD";
    }
    return note;
}

// The result of one pass over all the inputs. With an error set, stats and model cover only what
// was read before it.
struct Reading {
    std::string error;
    ReaderStats stats;
    std::unique_ptr<SessionModel> model;
};

template <typename Reader>
void Feed(Reader* reader, const AnalysisOptions& options, Reading* reading) {
    LogLine line;
    while (reader->Next(&line, &reading->error)) {
        const auto number = static_cast<int64_t>(line.line);
        if (number >= options.from && number <= options.to) reading->model->Add(line);
    }
    reading->model->Finish();
    reading->stats = reader->stats();
}

Reading Read(const std::vector<std::string>& inputs, const AnalysisOptions& options,
             const Options& model, EventSink* sink) {
    Reading reading;
    reading.model = std::make_unique<SessionModel>(model, sink);
    // Where threads read ahead, the reader runs beside the model too; standard input is read as
    // it comes, on the model's thread.
    if (options.scan.threads > 0 && std::find(inputs.begin(), inputs.end(), "-") == inputs.end()) {
        LinesAhead reader(inputs, options.readAhead, options.scan);
        Feed(&reader, options, &reading);
    } else {
        LogReader reader(inputs, options.readAhead);
        Feed(&reader, options, &reading);
    }
    return reading;
}

// Of each input whose library lines could not be read past a tenth, how many and the first:
// "FILE: 837 of 1047 library lines (79.9%) could not be read (0 damaged, 837 unknown); the
// first: FILE:7: text". What such an input's lines show is too little to call it healthy.
std::vector<std::string> Unread(const ReaderStats& stats, const SessionModel& model) {
    std::vector<std::string> unread;
    for (const InputFormat& input : stats.inputs) {
        FileLines lines;  // of every entry of the input
        std::string where = input.file;
        for (size_t i = 0; i < model.files().size(); ++i) {
            const FileLines& file = model.fileLines()[i];
            if (file.input != input.file) continue;
            lines.library += file.library;
            lines.unknown += file.unknown;
            lines.damaged += file.damaged;
            if (lines.firstLine == 0 && file.firstLine != 0) {
                lines.firstLine = file.firstLine;
                lines.firstText = file.firstText;
                where = model.files()[i];
            }
        }
        const uint64_t damaged = input.damagedLines + lines.damaged;
        const uint64_t tagged = damaged + lines.library;
        const uint64_t failed = damaged + lines.unknown;
        if (failed == 0 || failed * 10 <= tagged) continue;
        uint64_t first = lines.firstLine;
        std::string text = lines.firstText;
        if (input.firstDamagedLine != 0 && (first == 0 || input.firstDamagedLine < first)) {
            first = input.firstDamagedLine;
            text = input.firstDamagedText;
            where = input.firstDamagedFile;
        }
        char share[16] = "100%";
        if (failed < tagged) {
            snprintf(share, sizeof(share), "%.1f%%",
                     100.0 * static_cast<double>(failed) / static_cast<double>(tagged));
        }
        unread.push_back(input.file + ": " + std::to_string(failed) + " of " +
                         Plural(tagged, "library line", "library lines") + " (" + share +
                         ") could not be read (" + std::to_string(damaged) + " damaged, " +
                         std::to_string(lines.unknown) + " unknown); the first: " + where + ":" +
                         std::to_string(first) + ": " + QuotedLine(text));
    }
    return unread;
}

// Copies the reader's figures only, so the wait times, sources and notes gathered from the first
// reading survive when the second one's figures are stored.
void KeepReaderStats(const ReaderStats& stats, LogSummary* summary) {
    summary->lines = stats.lines;
    summary->damagedLines = stats.damagedLines;
    summary->overlongLines = stats.overlongLines;
    summary->strayByteLines = stats.strayByteLines;
    summary->format = stats.format;
    summary->inputs = stats.inputs;
}

// The processes whose lines show the GC1 mode applied but hold no frame line, one sentence
// each: without frames the gaps between signs of life cannot be judged. A process whose checks
// all said the mode did not apply forwards no frame, and is judged as it is.
std::vector<std::string> Frameless(const SessionModel& session) {
    std::vector<std::string> sentences;
    for (const Process& p : session.processes()) {
        if (p.frames > 0 || (p.gc1Checks == 0 && p.mostWatchdogs == 0)) continue;
        std::string applied;
        if (p.gc1Checks > 0) applied = Plural(p.gc1Checks, "check", "checks") + " of mSessionId 3";
        if (p.mostWatchdogs > 0) {
            applied += std::string(applied.empty() ? "" : ", ") + "a watchdog's lines";
        }
        sentences.push_back("process " + std::to_string(p.id) +
                            (p.hasPid ? " (pid " + std::to_string(p.pid) + ")" : std::string()) +
                            ": the GC1 mode applied (" + applied +
                            ") but not one frame line (\"resultReqId: N update to ASICHAL\") is "
                            "in the log, so the gaps between signs of life cannot be judged");
    }
    return sentences;
}

// The logs logpersist kept, pulled from the phone and given in any order, take their places
// among the inputs oldest first (logcat.002, logcat.001, logcat); the other inputs keep theirs.
// logcat.id beside them names the build that wrote them, and is no log: it goes to skipped.
std::vector<std::string> PersistedInOrder(std::vector<std::string> inputs,
                                          std::vector<std::string>* skipped) {
    std::vector<size_t> places;
    std::vector<std::string> logs;
    for (size_t i = 0; i < inputs.size(); ++i) {
        if (PersistedRank(inputs[i]) < 0) continue;
        places.push_back(i);
        logs.push_back(inputs[i]);
    }
    std::stable_sort(logs.begin(), logs.end(), [](const std::string& a, const std::string& b) {
        return PersistedRank(a) > PersistedRank(b);
    });
    for (size_t i = 0; i < places.size(); ++i) inputs[places[i]] = logs[i];
    if (logs.empty()) return inputs;
    std::vector<std::string> read;
    for (std::string& input : inputs) {
        const size_t slash = input.rfind('/');
        const bool id = input.substr(slash == std::string::npos ? 0 : slash + 1) == "logcat.id";
        (id ? skipped : &read)->push_back(std::move(input));
    }
    return read;
}

// Whether line from is past the end of every input.
bool PastTheEnd(const ReaderStats& stats, int64_t from) {
    return std::all_of(stats.inputs.begin(), stats.inputs.end(), [&](const InputFormat& input) {
        return static_cast<int64_t>(input.lines) < from;
    });
}

// "FILE has N lines", of the longest input.
std::string Longest(const ReaderStats& stats) {
    const InputFormat* longest = nullptr;
    for (const InputFormat& input : stats.inputs) {
        if (longest == nullptr || input.lines > longest->lines) longest = &input;
    }
    if (longest == nullptr) return "no input";
    const std::string lines = " has " + Plural(longest->lines, "line", "lines");
    return stats.inputs.size() > 1 ? "the longest, " + longest->file + "," + lines
                                   : longest->file + lines;
}

constexpr char kFilteredCause[] =
    "The capture was likely filtered on the message (logcat -e, or a grep), which keeps the "
    "lines that name GC1 and drops the frames'; capture the library's tag whole.";

// The verdict on a first reading of the inputs: each input's wait time, a second reading where
// one differs from the first reading's and the inputs can be read again (ordered empty: none
// can, as for a stream followed as it came).
Analysis Settle(const std::vector<std::string>& ordered, Reading reading,
                const std::vector<std::string>& skipped, const AnalysisOptions& options,
                EventSink* sink);

}  // namespace

// There is no default label, so a compiler that checks enum switches can point out a new verdict
// without a name here.
const char* VerdictName(Verdict verdict) {
    switch (verdict) {
        case Verdict::kFindings:
            return "findings";
        case Verdict::kNoFindings:
            return "no-findings";
        case Verdict::kNoLibraryLines:
            return "no-library-lines";
        case Verdict::kUnreadable:
            break;
    }
    return "unreadable";
}

// Findings and failures have different statuses, so a script can tell 1, a log with findings, from
// 2, inputs that could not be read, and 3, nothing to judge.
int Analysis::ExitStatus() const {
    switch (verdict) {
        case Verdict::kNoFindings:
            return 0;
        case Verdict::kFindings:
            return 1;
        case Verdict::kNoLibraryLines:
            return 3;
        case Verdict::kUnreadable:
            break;
    }
    return 2;
}

Analysis Analyze(const std::vector<std::string>& inputs, const AnalysisOptions& options,
                 EventSink* sink) {
    std::vector<std::string> skipped;
    const std::vector<std::string> ordered = PersistedInOrder(inputs, &skipped);
    Reading reading = Read(ordered, options, options.model, sink);
    if (!reading.error.empty()) {
        Analysis analysis;
        analysis.error = reading.error;
        return analysis;
    }
    return Settle(ordered, std::move(reading), skipped, options, sink);
}

Analysis Conclude(std::unique_ptr<SessionModel> model, const ReaderStats& stats,
                  const AnalysisOptions& options) {
    Reading reading;
    reading.stats = stats;
    reading.model = std::move(model);
    return Settle({}, std::move(reading), {}, options, nullptr);
}

namespace {

Analysis Settle(const std::vector<std::string>& ordered, Reading reading,
                const std::vector<std::string>& skipped, const AnalysisOptions& options,
                EventSink* sink) {
    Analysis analysis;
    Options model = options.model;
    LogSummary& summary = analysis.summary;
    for (const std::string& id : skipped) {
        summary.notes.push_back(id +
                                ": names the build that wrote logpersist's logs; not a log, "
                                "not read");
    }
    bool again = false;
    for (const InputFormat& input : reading.stats.inputs) {
        int64_t wait = model.waitMs;
        std::string source = "--wait";
        if (!options.waitGiven) {
            wait = kDefaultWaitMs;
            source = "the library's default";
            if (input.hasWaitProperty) {
                wait = std::max<int64_t>(
                    0, PropertyInt32(input.waitProperty, static_cast<int32_t>(kDefaultWaitMs)));
                source = "the report's vendor.debug.gc1recovery.milliseconds";
                if (PropertyInt32(input.waitProperty, 0) != PropertyInt32(input.waitProperty, 1)) {
                    source += " [" + input.waitProperty + "], not a number: the library's default";
                }
            }
            if (wait != kDefaultWaitMs) {
                if (input.file == "-" || ordered.empty()) {
                    const std::string stream =
                        input.file == "-" ? "standard input" : "a stream followed";
                    summary.notes.push_back(
                        input.file + ": the report's wait time is " + std::to_string(wait) +
                        " ms, but " + stream +
                        " cannot be read again: its findings are measured against " +
                        std::to_string(kDefaultWaitMs) + " ms; pass --wait " +
                        std::to_string(wait) + " or give the report as a file");
                    wait = kDefaultWaitMs;
                    source = "the library's default: " + stream + " cannot be read again";
                } else {
                    model.inputWaitMs[input.file] = wait;
                    again = true;
                }
            }
        }
        summary.waitMs.push_back(wait);
        summary.waitSources.push_back(source);
        if (!input.encoding.empty()) summary.notes.push_back(EncodingNote(input));
        if (PropertyInt32(input.recoveryEnable, 1) == 0) {
            summary.notes.push_back(input.file +
                                    ": the report's vendor.debug.gc1recovery.enable is 0: "
                                    "recovery was disabled, results never armed the watchdog");
        }
    }

    // A second reading reads every input again, and standard input has nothing left for it.
    const std::vector<InputFormat>& read = reading.stats.inputs;
    if (again && std::any_of(read.begin(), read.end(),
                             [](const InputFormat& input) { return input.file == "-"; })) {
        for (size_t i = 0; i < read.size(); ++i) {
            auto own = model.inputWaitMs.find(read[i].file);
            if (own == model.inputWaitMs.end()) continue;
            const std::string wait = std::to_string(own->second);
            summary.notes.push_back(
                read[i].file + ": the report's wait time is " + wait +
                " ms, but standard input, read with it, cannot be read again: its findings are "
                "measured against " +
                std::to_string(kDefaultWaitMs) + " ms; pass --wait " + wait +
                " or give standard input as a file");
            summary.waitMs[i] = kDefaultWaitMs;
            summary.waitSources[i] = "the library's default: standard input cannot be read again";
        }
        model.inputWaitMs.clear();
        again = false;
    }

    // What the reader saw, and whether an input holds no logcat line. Such an input fails
    // whatever its wait time, so it fails on the first reading and is not read again for one.
    // Only standard input can read differently the second time (a pipe holds nothing then):
    // from it on, the second reading has the say.
    const auto holdsNoLogcat = [&](bool readAgain) {
        for (const InputFormat& input : reading.stats.inputs) {
            if (input.format.empty()) {
                KeepReaderStats(reading.stats, &summary);
                analysis.error = WhatItHolds(input);
                return true;
            }
            if (readAgain && input.file == "-") break;
        }
        return false;
    };
    if (holdsNoLogcat(again)) return analysis;
    if (again) {
        if (!summary.waitMs.empty()) model.waitMs = summary.waitMs.front();
        if (sink != nullptr) sink->Restart();
        reading = Read(ordered, options, model, sink);
        if (!reading.error.empty()) {
            analysis.error = reading.error;
            return analysis;
        }
        if (holdsNoLogcat(false)) return analysis;
    }

    const ReaderStats& stats = reading.stats;
    KeepReaderStats(stats, &summary);
    analysis.model = std::move(reading.model);
    const SessionModel& session = *analysis.model;
    const uint64_t understood = session.libraryLines() - session.unknownLibraryLines();
    const std::vector<std::string> unread = Unread(stats, session);
    const std::vector<std::string> frameless = Frameless(session);
    const bool found = !session.findings().empty() || session.findingsLeftOut() > 0;
    if (understood > 0 && found) {
        analysis.verdict = Verdict::kFindings;
        for (const std::string& input : unread) {
            summary.notes.push_back(input);
        }
        for (const std::string& process : frameless) {
            summary.notes.push_back(process + ". " + kFilteredCause);
        }
    } else if (understood > 0 && unread.empty() && frameless.empty()) {
        analysis.verdict = Verdict::kNoFindings;
    } else if (understood > 0 && unread.empty()) {
        analysis.verdict = Verdict::kNoLibraryLines;
        std::string sentence;
        for (const std::string& process : frameless) sentence += process + ".\n";
        analysis.sentence =
            sentence + "Without frame lines there is nothing to judge. " + kFilteredCause;
    } else if (!unread.empty()) {
        analysis.verdict = Verdict::kNoLibraryLines;
        std::string sentence;
        for (const std::string& input : unread) sentence += input + "\n";
        analysis.sentence =
            sentence +
            "Too much of the library's text could not be read to judge the log: nothing to "
            "judge. Damaged lines come from how the log was captured or copied (line ends, cut "
            "or re-encoded text), unknown ones from a library this gc1log does not know.";
    } else if (options.from > 1 && PastTheEnd(stats, options.from)) {
        analysis.verdict = Verdict::kNoLibraryLines;
        analysis.sentence = "--from " + std::to_string(options.from) +
                            " is past the last line of every input (" + Longest(stats) +
                            "): no line was kept, so there is nothing to judge; give a line of "
                            "the input";
    } else {
        analysis.verdict = Verdict::kNoLibraryLines;
        uint64_t logcat = 0;
        for (const InputFormat& input : stats.inputs) logcat += input.logcatLines;
        const uint64_t damaged = stats.damagedLines + session.damagedLines();
        std::string seen = Plural(logcat, "logcat line", "logcat lines");
        if (options.from > 1 || options.to != INT64_MAX) {
            seen +=
                " (lines " + std::to_string(options.from) + " to " +
                (options.to == INT64_MAX ? std::string("the end") : std::to_string(options.to)) +
                " kept)";
        }
        if (damaged + session.unknownLibraryLines() > 0) {
            seen += ", " + std::to_string(damaged) + " damaged and " +
                    std::to_string(session.unknownLibraryLines()) + " unknown library lines";
        }
        analysis.sentence =
            seen +
            " but no library line understood: nothing to judge. The log gate was closed when "
            "the log was taken (see the README, \"Capturing a log with the library's debug "
            "lines\"), or the process never ran the library.";
    }
    summary.verdict = VerdictName(analysis.verdict);
    return analysis;
}

}  // namespace
}  // namespace gc1log
