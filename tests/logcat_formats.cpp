// Writes a `logcat -v threadtime` log again in every format the platform's own formatter
// (liblog's android_log_formatLogLine) has, for tests/logcat_formats.py to read back with gc1log.
//
//   logcat_formats [--single-modifiers] LOG OUT_DIR
//
// Each line of LOG that reads as threadtime becomes one log entry; other lines (logd's
// "--------- beginning of main") are copied as logcat copies them, whatever the format. For each
// variant it writes OUT_DIR/NAME.log, OUT_DIR/NAME.map (for each line written, the line of LOG it
// came from, 0 for none: `long` adds a header and a blank line to every entry) and a line
// "NAME<TAB>WORDS" in OUT_DIR/variants.txt, WORDS being the -v words as logcat takes them.
// Variants: every format alone, with each modifier and with every pair of modifiers (dumpstate's
// "threadtime printable uid" among them), and a time-zone name with and without `zone`. With
// --single-modifiers, of the pairs only dumpstate's: a fifth of the variants, for a build whose
// programs run under an emulator, where every pair would take minutes.
//
// The entries get uids of three kinds by pid: 1047, a seven-digit one, and none (the formatter
// writes six blanks). Times are read as local times of a pinned zone, so that the formatter writes
// the same wall-clock times; the year is 2024, and goes up where the months go back to January.
// Exit status: 0 written, 3 LOG has no threadtime line, 2 on an error.
#include <log/logprint.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr char kPinnedZone[] = "<+0530>-5:30";  // no summer time: every time has one offset
constexpr char kZoneName[] = "<-03>3";          // a zone logcat takes as a -v word

struct Entry {
    uint64_t line = 0;
    bool parsed = false;
    std::string text;  // the line as it was, when not parsed
    time_t seconds = 0;
    long nanoseconds = 0;
    android_LogPriority priority = ANDROID_LOG_DEFAULT;
    int32_t uid = -1, pid = 0, tid = 0;
    std::string tag, message;
};

android_LogPriority PriorityOf(char c) {
    switch (c) {
        case 'V':
            return ANDROID_LOG_VERBOSE;
        case 'D':
            return ANDROID_LOG_DEBUG;
        case 'I':
            return ANDROID_LOG_INFO;
        case 'W':
            return ANDROID_LOG_WARN;
        case 'E':
            return ANDROID_LOG_ERROR;
        case 'F':
            return ANDROID_LOG_FATAL;
        default:
            return ANDROID_LOG_UNKNOWN;
    }
}

int32_t UidOf(int32_t pid) {
    switch (pid % 3) {
        case 0:
            return -1;
        case 1:
            return 1047;
        default:
            return 1010000 + pid % 1000;
    }
}

// "MM-DD HH:MM:SS.mmm  PID  TID P TAG     : message".
bool ParseThreadtime(const std::string& line, int* year, int* lastMonth, Entry* e) {
    struct tm tm = {};
    int millis = 0, used = 0;
    char priority = 0;
    if (sscanf(line.c_str(), "%2d-%2d %2d:%2d:%2d.%3d %d %d %c %n", &tm.tm_mon, &tm.tm_mday,
               &tm.tm_hour, &tm.tm_min, &tm.tm_sec, &millis, &e->pid, &e->tid, &priority,
               &used) != 9 ||
        used == 0 || PriorityOf(priority) == ANDROID_LOG_UNKNOWN) {
        return false;
    }
    const size_t colon = line.find(": ", used);
    if (colon == std::string::npos) return false;
    e->tag = line.substr(used, colon - used);
    while (!e->tag.empty() && e->tag.back() == ' ') e->tag.pop_back();
    e->message = line.substr(colon + 2);
    if (*lastMonth == 12 && tm.tm_mon == 1) ++*year;
    *lastMonth = tm.tm_mon;
    tm.tm_year = *year - 1900;
    tm.tm_mon -= 1;
    tm.tm_isdst = 0;
    e->seconds = mktime(&tm);
    e->nanoseconds = millis * 1000000L;
    e->priority = PriorityOf(priority);
    e->uid = UidOf(e->pid);
    e->parsed = true;
    return true;
}

void PinZone(const char* zone) {
    setenv("TZ", zone, 1);
    tzset();
}

struct Variant {
    std::string name;
    std::vector<std::string> words;
};

std::vector<Variant> Variants(bool pairs) {
    const std::vector<std::string> formats = {"brief", "process", "tag",        "thread",
                                              "raw",   "time",    "threadtime", "long"};
    const std::vector<std::string> modifiers = {"color", "usec",       "nsec",  "printable",
                                                "year",  "zone",       "epoch", "monotonic",
                                                "uid",   "descriptive"};
    std::vector<Variant> variants;
    for (const std::string& format : formats) {
        variants.push_back({format, {format}});
        for (size_t i = 0; i < modifiers.size(); ++i) {
            variants.push_back({format + "-" + modifiers[i], {format, modifiers[i]}});
            for (size_t j = i + 1; pairs && j < modifiers.size(); ++j) {
                variants.push_back({format + "-" + modifiers[i] + "-" + modifiers[j],
                                    {format, modifiers[i], modifiers[j]}});
            }
        }
    }
    if (!pairs) {
        variants.push_back({"threadtime-printable-uid", {"threadtime", "printable", "uid"}});
    }
    variants.push_back({"threadtime-zonename", {"threadtime", kZoneName}});
    variants.push_back({"threadtime-zone-zonename", {"threadtime", "zone", kZoneName}});
    variants.push_back({"long-uid-zonename", {"long", "uid", kZoneName}});
    return variants;
}

bool Write(const std::vector<Entry>& entries, const Variant& variant, const std::string& dir,
           std::string* error) {
    AndroidLogFormat* format = android_log_format_new();
    for (const std::string& word : variant.words) {
        const AndroidLogPrintFormat parsed = android_log_formatFromString(word.c_str());
        if (parsed == FORMAT_OFF) {
            *error = "the formatter does not know the word " + word;
            return false;
        }
        android_log_setPrintFormat(format, parsed);
    }
    std::ofstream log(dir + "/" + variant.name + ".log", std::ios::binary);
    std::ofstream map(dir + "/" + variant.name + ".map");
    for (const Entry& e : entries) {
        if (!e.parsed) {
            log << e.text << '\n';
            map << e.line << '\n';
            continue;
        }
        AndroidLogEntry entry = {};
        entry.tv_sec = e.seconds;
        entry.tv_nsec = e.nanoseconds;
        entry.priority = e.priority;
        entry.uid = e.uid;
        entry.pid = e.pid;
        entry.tid = e.tid;
        entry.tag = e.tag.c_str();
        entry.tagLen = e.tag.size();
        entry.message = e.message.c_str();
        entry.messageLen = e.message.size();
        char buffer[4096];
        size_t length = 0;
        char* text = android_log_formatLogLine(format, buffer, sizeof(buffer), &entry, &length);
        if (text == nullptr) {
            *error = "the formatter failed on line " + std::to_string(e.line);
            return false;
        }
        log.write(text, static_cast<std::streamsize>(length));
        for (size_t i = 0; i < length; ++i) {
            if (text[i] == '\n') map << e.line << '\n';
        }
        if (text != buffer) free(text);
    }
    android_log_format_free(format);
    // A zone name is kept as the process's zone: put the pinned one back.
    PinZone(kPinnedZone);
    if (!log || !map) {
        *error = "cannot write " + dir + "/" + variant.name;
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const bool pairs = !(argc == 4 && std::string(argv[1]) == "--single-modifiers");
    if (!pairs) {
        --argc;
        ++argv;
    }
    if (argc != 3) {
        std::cerr << "usage: logcat_formats [--single-modifiers] LOG OUT_DIR\n";
        return 2;
    }
    PinZone(kPinnedZone);
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::cerr << argv[1] << ": cannot open\n";
        return 2;
    }
    std::vector<Entry> entries;
    int year = 2024, lastMonth = 0;
    uint64_t parsed = 0;
    std::string line;
    for (uint64_t number = 1; std::getline(in, line); ++number) {
        Entry e;
        e.line = number;
        if (ParseThreadtime(line, &year, &lastMonth, &e)) {
            ++parsed;
        } else if (line.rfind("--------- ", 0) != 0) {
            std::cerr << argv[1] << ":" << number << ": not a threadtime line\n";
            return 3;
        }
        e.text = line;
        entries.push_back(std::move(e));
    }
    if (parsed == 0) {
        std::cerr << argv[1] << ": no threadtime line\n";
        return 3;
    }
    std::ofstream list(std::string(argv[2]) + "/variants.txt");
    for (const Variant& variant : Variants(pairs)) {
        std::string error;
        if (!Write(entries, variant, argv[2], &error)) {
            std::cerr << argv[1] << ": " << variant.name << ": " << error << "\n";
            return 2;
        }
        std::string words;
        for (const std::string& word : variant.words) words += (words.empty() ? "" : " ") + word;
        list << variant.name << '\t' << words << '\n';
    }
    return list ? 0 : 2;
}
