// The text and JSON reports.

#include "report.h"

#include <algorithm>
#include <cstdio>
#include <sstream>

#include "text.h"
#include "utf8.h"

namespace gc1log {
namespace {

// Turns a finished session model and the summary of how its inputs were read into a report for
// people or one JSON object for programs. WriteText and WriteJson only read their arguments and
// append to the caller's stream, so they can run in either order once the model is complete. Both
// build on the same helpers for an input's format, a note's place and the cutting of units to
// milliseconds, which keeps the two reports in agreement. Text taken from a log reaches the JSON
// through JsonString, which makes bytes that are not UTF-8 harmless to a parser. An index past the
// file list is printed as "-" in a place.
std::string Place(const SessionModel& model, size_t file, uint64_t line) {
    std::string place = file < model.files().size() ? model.files()[file] : std::string("-");
    if (line > 0) place += ":" + std::to_string(line);
    return place;
}

// Joins the pairs as "session/mode": (0, 1) and (2, 0) give "0/1, 2/0", with ", ..." at the end
// when the list was cut short.
std::string Sessions(const Process& process) {
    if (process.sessions.empty()) return "none";
    std::string text;
    for (const auto& [id, mode] : process.sessions) {
        if (!text.empty()) text += ", ";
        text += std::to_string(id) + "/" + std::to_string(mode);
    }
    if (process.moreSessions) text += ", ...";
    return text;
}

// An input's logcat format as the reports name it: "threadtime year usec".
std::string FormatWithModifiers(const InputFormat& input) {
    if (input.modifiers.empty()) return input.format;
    return input.format + " " + input.modifiers;
}

// Which report an input was: what it says of itself, and the wait time used.
std::string Identity(const LogSummary& summary, size_t i) {
    // The caller keeps i below inputs.size(); only the wait time below is guarded against a
    // shorter list.
    const InputFormat& input = summary.inputs[i];
    std::string text = input.bugreport ? "bugreport" : "log";
    const std::string format = FormatWithModifiers(input);
    if (!format.empty()) text += " (" + format + ")";
    // Appends ", name value" and drops the label as well when the value is empty, so a plain log
    // without properties gets no row of blank fields.
    auto add = [&](const char* name, const std::string& value) {
        if (!value.empty()) text += std::string(", ") + name + value;
    };
    // The quotes are put on only around a real fingerprint. Added always, they would make the
    // value non-empty and add would print a bare ''.
    add("build fingerprint ", input.fingerprint.empty() ? "" : "'" + input.fingerprint + "'");
    add("model ", input.model);
    add("Android ", input.androidVersion);
    add("SDK ", input.sdk > 0 ? std::to_string(input.sdk) : "");
    add("dumpstate ", input.dumpstateTime);
    // The size of waitMs stands for both lists, so waitSources must have an entry wherever waitMs
    // has one.
    if (i < summary.waitMs.size()) {
        text += ", wait time " + std::to_string(summary.waitMs[i]) + " ms (" +
                summary.waitSources[i] + ")";
    }
    if (input.persistedLogs > 0) {
        text += ", with the " + Plural(input.persistedLogs, "log", "logs") +
                " logpersist kept (FS/data/misc/logd/logcat*) read before it, oldest first";
    }
    // The order of the cases matters: "those logs" refers to the persisted logs named just above,
    // so that wording comes first. A bugreport with 2 persisted logs and 5 repeated lines says "5
    // lines of SYSTEM LOG repeated from those logs or a pass before, counted once".
    if (input.repeatedLines > 0) {
        text +=
            ", " + Plural(input.repeatedLines, "line", "lines") +
            (input.persistedLogs > 0 ? " of SYSTEM LOG repeated from those logs or a pass before"
             : input.bugreport       ? " of the later SYSTEM LOG pass repeated from the first"
                                     : " of a later logcat run repeated from the one before") +
            ", counted once";
    }
    return text;
}

// The result is finished JSON, either a bare null or a quoted string, and must not go through
// JsonString again.
std::string JsonOrNull(const std::string& text) { return text.empty() ? "null" : JsonString(text); }

}  // namespace

// Returns the text with its surrounding quotes, so callers add none. Well-formed UTF-8 is copied
// unchanged rather than escaped.
std::string JsonString(std::string_view text) {
    std::string out = "\"";
    // The header has no increment: every branch must move i forward itself, or the loop would not
    // end.
    for (size_t i = 0; i < text.size();) {
        // Read as unsigned because a plain char may be signed, and bytes from 0x80 up would then
        // be negative and pass the control character test.
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
            ++i;
        } else if (c < 0x20 || c == 0x7F) {
            char escape[8];
            snprintf(escape, sizeof(escape), "\\u%04x", c);
            out += escape;
            ++i;
        } else {
            const size_t n = gc1tools::Utf8Length(text, i);
            // Length 0 means that no valid sequence starts here. Only one byte is given up, so
            // reading picks up again at the very next byte.
            if (n == 0) {
                out += "\\ufffd";
                ++i;
            } else {
                out.append(text.data() + i, n);
                i += n;
            }
        }
    }
    out += '"';
    return out;
}

// Makes a log line fit to print inside a message: one line, no raw control characters, bounded
// length. Backslashes are not doubled, so the result is for reading and cannot be turned back into
// the exact input.
std::string QuotedLine(std::string_view text) {
    constexpr size_t kMostCharacters = 120;
    std::string out;
    size_t characters = 0;
    for (size_t i = 0; i < text.size(); ++characters) {
        // Tested only while text is left, so a line of exactly 120 characters gets no "...". The
        // limit counts characters of the input: a multibyte one or an escape such as \x09 counts
        // as one.
        if (characters == kMostCharacters) return out + "...";
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\r') {
            out += "\\r";
            ++i;
            // continue still runs the ++characters of the loop header, so escaped characters count
            // too.
            continue;
        }
        if (c < 0x20 || c == 0x7F) {
            char escape[8];
            snprintf(escape, sizeof(escape), "\\x%02x", c);
            out += escape;
            ++i;
            continue;
        }
        const size_t n = gc1tools::Utf8Length(text, i);
        if (n == 0) {
            // U+FFFD written out in UTF-8, the same replacement JsonString makes with an escape.
            out += "\xef\xbf\xbd";
            ++i;
        } else {
            out.append(text.data() + i, n);
            i += n;
        }
    }
    return out;
}

std::string FindingLine(const SessionModel& model, const Finding& finding) {
    return Place(model, finding.file, finding.line) + ": " + finding.kind + ": " + finding.message;
}

std::string NoteLine(const SessionModel& model, const Note& note) {
    if (note.line == 0) return note.message;
    return Place(model, note.file, note.line) + ": " + note.message;
}

// Writes the counts, inputs, processes, findings, notes and last the gap histogram. The histogram
// must stay last, since the function returns early when there is nothing to draw.
void WriteText(std::ostream& out, const SessionModel& model, const LogSummary& summary) {
    out << "gc1log: " << Plural(summary.lines, "line", "lines") << " read";
    if (!summary.format.empty()) out << " (" << summary.format << ")";
    // The damaged count in this bracket is a sum, since the reader and the model each count
    // damaged lines of their own; WriteJson adds the same two.
    out << ", " << Plural(model.libraryLines(), "library line", "library lines");
    out << " (" << model.unknownLibraryLines() << " unknown, "
        << summary.damagedLines + model.damagedLines() << " damaged";
    if (summary.overlongLines > 0) out << ", " << summary.overlongLines << " over 64 KiB";
    if (model.loggerCopies() > 0) {
        out << ", " << Plural(model.loggerCopies(), "unified-logger copy", "unified-logger copies");
    }
    if (model.continuationLines() > 0) {
        out << ", " << Plural(model.continuationLines(), "continuation line", "continuation lines");
    }
    if (summary.strayByteLines > 0) {
        out << ", " << summary.strayByteLines << " with bytes not UTF-8";
    }
    out << ")";
    if (model.chattyNotices() > 0) {
        out << ", " << Plural(model.chattyNotices(), "logd notice", "logd notices");
        if (model.collapsedLines() > 0) {
            out << " (" << Plural(model.collapsedLines(), "identical line", "identical lines")
                << " it left out counted as copies)";
        }
    }
    out << "\n";
    for (size_t i = 0; i < summary.inputs.size(); ++i) {
        out << "input " << i + 1 << ": " << summary.inputs[i].file << ": " << Identity(summary, i)
            << "\n";
    }

    for (const Process& p : model.processes()) {
        out << "process " << p.id << ": ";
        if (p.hasPid) out << "pid " << p.pid << ", ";
        out << (p.boot == 0 ? "" : "previous boot, ");
        // Line numbers of different files make no range, so a process that runs on into another
        // file gets a file name at both ends.
        if (p.lastFile == p.file) {
            out << "lines " << p.firstLine << "-" << p.lastLine << " of "
                << Place(model, p.file, 0);
        } else {
            out << "line " << Place(model, p.file, p.firstLine) << " to line "
                << Place(model, p.lastFile, p.lastLine);
        }
        out << "\n";
        out << "  " << Plural(p.frames, "frame", "frames") << ", "
            << Plural(p.recordsForwarded, "record forwarded", "records forwarded") << ", "
            << Plural(p.armings, "arming", "armings") << ", "
            << Plural(p.refreshes, "refresh", "refreshes") << ", "
            << Plural(p.recoveries, "recovery", "recoveries") << ", "
            << Plural(p.streamOffs, "stream-off", "stream-offs") << ", sessions seen "
            << Sessions(p);
        if (p.refused > 0) out << ", " << Plural(p.refused, "command", "commands") << " refused";
        if (p.mostWatchdogs > 1) out << ", " << p.mostWatchdogs << " watchdog threads at once";
        // A negative gap means none was measured, while 0 is a real value. The division cuts off:
        // 1999 us prints as 1 ms.
        if (p.longestGapUs >= 0) out << ", longest gap " << p.longestGapUs / 1000 << " ms";
        out << "\n";
    }

    const std::vector<Finding>& findings = model.findings();
    if (findings.empty()) {
        // "no findings" only where there was something to judge.
        if (summary.verdict != "no-library-lines") out << "no findings\n";
    } else {
        out << "findings (" << findings.size() << "):\n";
        for (const Finding& f : findings) out << FindingLine(model, f) << "\n";
    }
    if (!model.notes().empty() || !summary.notes.empty()) {
        out << "notes:\n";
        for (const std::string& note : summary.notes) out << note << "\n";
        for (const Note& n : model.notes()) out << NoteLine(model, n) << "\n";
    }

    const GapHistogram& gaps = model.gaps();
    uint64_t total = 0;
    uint64_t most = 0;
    // first starts past the end and last at 0, so the first filled bin sets both. waitBin equal to
    // the size means that no bin starts at the wait time.
    size_t first = gaps.counts.size();
    size_t last = 0;
    size_t waitBin = gaps.counts.size();
    for (size_t i = 0; i < gaps.counts.size(); ++i) {
        // Bin i begins at edgesMs[i]. The match is exact, so a wait time that is not itself an
        // edge gets no marker.
        if (gaps.edgesMs[i] == gaps.waitMs) waitBin = i;
        if (gaps.counts[i] == 0) continue;
        total += gaps.counts[i];
        most = std::max(most, gaps.counts[i]);
        first = std::min(first, i);
        last = i;
    }
    if (summary.verdict == "no-library-lines") return;
    if (total == 0) {
        out << "gaps between signs of life: none measured\n";
        return;
    }
    // Widens the range to the wait bin, so its marker shows even when no gap came that far: with
    // gaps in bins 2 to 4 and the wait at bin 6, the loop runs from 2 to 6.
    if (waitBin < gaps.counts.size()) {
        first = std::min(first, waitBin);
        last = std::max(last, waitBin);
    }
    out << "gaps between signs of life (ms):\n";
    for (size_t i = first; i <= last; ++i) {
        char range[48];
        if (i + 1 < gaps.edgesMs.size()) {
            snprintf(range, sizeof(range), "%7lld-%-7lld", static_cast<long long>(gaps.edgesMs[i]),
                     static_cast<long long>(gaps.edgesMs[i + 1]));
        } else {
            snprintf(range, sizeof(range), "%7lld+      ", static_cast<long long>(gaps.edgesMs[i]));
        }
        const uint64_t n = gaps.counts[i];
        // Empty bins are skipped except the one at the wait time and the one at three quarters of
        // it; a wait of 400 ms keeps the bins at 400 and 300.
        const bool marked = i == waitBin || gaps.edgesMs[i] == gaps.waitMs * 3 / 4;
        if (n == 0 && !marked) continue;
        // Scales to 40 columns against the fullest bin, with at least one mark for a bin that has
        // gaps. With most = 200, 50 gives 10 and 3 gives 0, raised to 1. As n never exceeds most,
        // 40 - width below cannot wrap around.
        const size_t width = n == 0 ? 0 : static_cast<size_t>(std::max<uint64_t>(1, n * 40 / most));
        out << "  " << range << " " << std::string(width, '#') << std::string(40 - width, ' ')
            << " " << n;
        if (i == waitBin) out << "  <- wait time " << gaps.waitMs << " ms";
        // Goes to the bin directly below the wait time, wherever that one starts.
        if (i + 1 == waitBin) out << "  <- near misses";
        out << "\n";
    }
}

// Gives one object on a single line, without a newline. f.file is used as an index unchecked here,
// unlike in Place, so it must be a valid one.
std::string FindingJson(const SessionModel& model, const Finding& f) {
    std::ostringstream out;
    out << "{\"kind\": " << JsonString(f.kind)
        << ", \"file\": " << JsonString(model.files()[f.file]) << ", \"line\": " << f.line
        << ", \"process\": " << f.process << ", \"pid\": ";
    if (f.hasPid) {
        out << f.pid;
    } else {
        out << "null";
    }
    out << ", \"time\": ";
    if (f.time.empty()) {
        out << "null";
    } else {
        out << JsonString(f.time);
    }
    out << ", \"message\": " << JsonString(f.message);
    // Unlike pid and time, which turn to null, these two keys are left out when the finding has no
    // such value.
    if (f.gapMs >= 0) out << ", \"gap_ms\": " << f.gapMs;
    if (f.hasReqId) out << ", \"request_id\": " << f.reqId;
    out << "}";
    return out.str();
}

// The JSON is put together by hand, so each new string value has to pass through JsonString or
// JsonOrNull, and each new key needs its own comma.
void WriteJson(std::ostream& out, const SessionModel& model, const LogSummary& summary) {
    out << "{\"version\": 1, \"lines\": " << summary.lines
        << ", \"library_lines\": " << model.libraryLines()
        << ", \"unknown_library_lines\": " << model.unknownLibraryLines()
        << ", \"damaged_lines\": " << summary.damagedLines + model.damagedLines()
        << ", \"overlong_lines\": " << summary.overlongLines
        << ", \"logger_copies\": " << model.loggerCopies()
        << ", \"chatty_notices\": " << model.chattyNotices()
        << ", \"collapsed_lines\": " << model.collapsedLines()
        << ", \"continuation_lines\": " << model.continuationLines()
        << ", \"stray_byte_lines\": " << summary.strayByteLines
        << ", \"format\": " << JsonString(summary.format)
        << ", \"wait_ms\": " << model.options().waitMs
        << ", \"verdict\": " << JsonString(summary.verdict) << ",\n \"inputs\": [";
    for (size_t i = 0; i < summary.inputs.size(); ++i) {
        const InputFormat& input = summary.inputs[i];
        std::string format = FormatWithModifiers(input);
        // A bugreport's format carries a prefix, as in "bugreport: threadtime year", or is just
        // "bugreport" when no format is known.
        if (input.bugreport) format = format.empty() ? "bugreport" : "bugreport: " + format;
        out << (i == 0 ? "\n  " : ",\n  ") << "{\"file\": " << JsonString(input.file)
            << ", \"format\": " << JsonString(format)
            << ", \"fingerprint\": " << JsonOrNull(input.fingerprint)
            << ", \"model\": " << JsonOrNull(input.model)
            << ", \"android_version\": " << JsonOrNull(input.androidVersion)
            << ", \"sdk\": " << (input.sdk > 0 ? std::to_string(input.sdk) : "null")
            << ", \"build_id\": " << JsonOrNull(input.buildId)
            << ", \"dumpstate_time\": " << JsonOrNull(input.dumpstateTime) << ", \"wait_ms\": "
            << (i < summary.waitMs.size() ? summary.waitMs[i] : model.options().waitMs)
            << ", \"repeated_lines\": " << input.repeatedLines
            << ", \"encoding\": " << JsonString(input.encoding.empty() ? "UTF-8" : input.encoding)
            << "}";
    }
    out << "],\n \"processes\": [";
    bool firstItem = true;
    for (const Process& p : model.processes()) {
        out << (firstItem ? "\n  " : ",\n  ");
        firstItem = false;
        out << "{\"id\": " << p.id << ", \"pid\": ";
        if (p.hasPid) {
            out << p.pid;
        } else {
            out << "null";
        }
        out << ", \"boot\": " << p.boot << ", \"file\": " << JsonString(model.files()[p.file])
            << ", \"first_line\": " << p.firstLine << ", \"last_line\": " << p.lastLine
            << ", \"library_lines\": " << p.libraryLines << ", \"frames\": " << p.frames
            << ", \"records_forwarded\": " << p.recordsForwarded << ", \"armings\": " << p.armings
            << ", \"refreshes\": " << p.refreshes << ", \"recoveries\": " << p.recoveries
            << ", \"stream_offs\": " << p.streamOffs << ", \"refused\": " << p.refused
            << ", \"most_watchdogs\": " << p.mostWatchdogs
            << ", \"chatty_notices\": " << p.chattyNotices << ", \"longest_gap_ms\": ";
        // The model's negative "not measured" becomes null, so a reader cannot take it for a
        // length.
        if (p.longestGapUs >= 0) {
            out << p.longestGapUs / 1000;
        } else {
            out << "null";
        }
        out << ", \"more_sessions\": " << (p.moreSessions ? "true" : "false")
            << ", \"sessions\": [";
        for (size_t i = 0; i < p.sessions.size(); ++i) {
            out << (i == 0 ? "" : ", ") << "{\"session\": " << p.sessions[i].first
                << ", \"ui_mode\": " << p.sessions[i].second << "}";
        }
        out << "]}";
    }
    out << "],\n \"findings\": [";
    firstItem = true;
    for (const Finding& f : model.findings()) {
        out << (firstItem ? "\n  " : ",\n  ");
        firstItem = false;
        out << FindingJson(model, f);
    }
    out << "],\n \"notes\": [";
    firstItem = true;
    for (const std::string& note : summary.notes) {
        out << (firstItem ? "\n  " : ",\n  ");
        firstItem = false;
        out << JsonString(note);
    }
    // Both kinds of note share one array, and firstItem is not reset between the loops: the comma
    // comes out right whether or not the summary had notes.
    for (const Note& n : model.notes()) {
        out << (firstItem ? "\n  " : ",\n  ");
        firstItem = false;
        // The place is folded into the string here, so a note has no file or line keys as a
        // finding does.
        out << JsonString(NoteLine(model, n));
    }
    out << "]}\n";
}

}  // namespace gc1log
