// Writes a synthetic test lab's night: bugreport zips drawn from a seed, over several builds and
// devices, for gc1fleet's tests and benchmark.
//
//   gc1fleet_gen_lab [--text-kb KB] [--stall-percent P] [--only FIRST-LAST] [--manifest FILE]
//                    SEED COUNT DIR
//
// Report i (0 to COUNT-1) depends only on SEED and i, so --only writes a part of the same lab
// (the benchmark writes its parts in parallel). Most reports hold one or more GC1 sessions with
// troubles drawn at random: stalls that bring a recovery, near misses, sessions left armed,
// sensors with frames longer than the wait, missing tables, process restarts, registrations that
// gave up after their bound; one build is of the library's first design (a stall brings a
// recovery from each of two watchdog threads; a registration has no bound there). Some
// reports have no library line (the log gate closed), some are empty, cut short, not a log at
// all, or a copy of another. --text-kb pads each report's text with other tags' lines to about
// that size (60 by default). --stall-percent sets the chance of a session's stall (30 by default),
// for a night with more recoveries than another drawn alike.
//
// --manifest writes FILE (outside the lab, or it would be read as a report): per file, what a
// reading of it must find (verdict, identity, wait time, armed time, recoveries, findings with
// their lines and gaps, and the gaps between signs of life), so a test can check every figure of a
// summary.
#include <archive.h>
#include <archive_entry.h>
#include <getopt.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "command_line.h"
#include "generator.h"

namespace {

struct BuildInfo {
    const char* fingerprint;
    const char* android;
    bool firstDesign;
    const char* models[2];
};

const BuildInfo kBuilds[] = {
    {"tesk/ares/ares:14/UP1A.240105.004/2401051200:userdebug/test-keys",
     "14",
     false,
     {"TK-A1", "TK-A1 Pro"}},
    {"tesk/ares/ares:14/UP1A.240112.002/2401121800:userdebug/test-keys",
     "14",
     false,
     {"TK-A1", "TK-A1 Pro"}},
    {"tesk/boreas/boreas:13/TP1A.231020.001/2310201000:userdebug/test-keys",
     "13",
     true,
     {"TK-B2", "TK-B2 Lite"}},
};

const char* const kFillerTags[] = {"ActivityManager", "CameraService", "mtkcam-dev3",
                                   "SurfaceFlinger",  "audio_hw",      "MtkCam/P1Node"};
const char* const kWords[] = {"request", "buffer", "frame",    "stream", "config",
                              "sensor",  "queue",  "pipeline", "update", "done"};

struct Finding {
    std::string kind;
    size_t at;  // index of the library line it is at
    int64_t gapMs = -1;
};

struct LibraryLine {
    int64_t ms;
    int pid, tid;
    std::string message;  // "[Op] [Op] text"
    char level = 'D';
};

// One report's library lines and what a reading of them must find.
struct Timeline {
    std::vector<LibraryLine> lines;
    std::vector<Finding> findings;
    std::map<int64_t, uint64_t> gaps, recoveryGaps;
    int64_t armedMs = 0;
    uint64_t recoveries = 0;
};

class SessionWriter {
public:
    // Registrations past their bound are drawn from their own generator, so that the rest of a
    // report is drawn as it was before the library had that bound.
    SessionWriter(Timeline& t, Random& random, Random& registrations, int64_t waitMs,
                  bool firstDesign)
        : mT(t),
          mRandom(random),
          mRegistrations(registrations),
          mWait(waitMs),
          mFirstDesign(firstDesign) {}

    void NewProcess(int pid) {
        if (mSeenProcess) mRestartPending = true;
        mSeenProcess = true;
        mPid = pid;
        mTid = pid + 17;
        mWatchdogTid = pid + 40;
        mReported.clear();
    }

    // A GC1 session of frames at about 30 fps, with the troubles asked for at random frames.
    void Session(int frames, bool stall, bool nearMiss, bool leftArmed, bool longFrame,
                 bool missingAsic, bool missingPlatform) {
        if (longFrame) {
            Once("frame-longer-than-wait",
                 Line("querySensorDrvParamForASICHAL", "query perframe params -> fraduration: " +
                                                           std::to_string(mWait * 1000 + 500000)));
        }
        const int stallAt = stall ? mRandom.Between(2, frames - 2) : -1;
        const int nearAt = nearMiss ? mRandom.Between(2, frames - 2) : -1;
        const int platformAt = missingPlatform ? mRandom.Between(0, frames - 1) : -1;
        const int timeoutAt =
            !mFirstDesign && mRegistrations.Chance(10) ? mRegistrations.Between(0, frames - 1) : -1;
        for (int i = 0; i < frames; ++i) {
            if (i == nearAt && mArmed && mWait > 0)
                mNow = mLastResult + mRandom.Between((mWait * 3 + 3) / 4, mWait - 1) - 1;
            Frame();
            if (i == platformAt) {
                Once("missing-platform-table",
                     Line("NotifyMTKFrameDropFunc",
                          "mMTKCustomFunctions->notifyFrameDrop is nullptr!", 0, 'W'));
            }
            if (i == timeoutAt) RegistrationTimeout();
            if (i == stallAt) Stall();
            mNow += mRandom.Between(30, 36);
        }
        if (leftArmed && mArmed) {
            // The camera leaves GC1 without a stream-off: commands are refused until the
            // watchdog asks for a recovery.
            bool first = true;
            while (mNow < mLastResult + mWait) {
                Line("CheckGC1Status", "egStatus value: 0, mSessionId 3, mUiMode 30");
                const size_t at = Line("Update3AParametersToASICHAL",
                                       "The current camera scene does not support GC1 !!!");
                if (first) mT.findings.push_back({"left-gc1-armed", at});
                first = false;
                mNow += 33;
            }
            Stall();
        }
        if (missingAsic) {
            Once("missing-asic-table",
                 Line("NotifyGC1SensorStatus",
                      "mVendorHalFunctions->NotifySrteamStatus is nullptr, please call "
                      "registerASICHalUpdateCallback"));
        }
        Line("NotifyGC1SensorStatus", "sensor streamoff stop TimeoutLoop !!!");
        if (mArmed) {
            mT.armedMs += mNow - mArmedFrom;
            mArmed = false;
        }
        Line("TimeoutLoop", "none NotifyGC1Recovery !!!", mWatchdogTid);
        mNow += mRandom.Between(500, 3000);
    }

    int64_t now() const { return mNow; }

private:
    size_t Line(const char* op, const std::string& text, int tid = 0, char level = 'D') {
        mT.lines.push_back({mNow, mPid, tid != 0 ? tid : mTid,
                            std::string("[") + op + "] [" + op + "] " + text, level});
        const size_t at = mT.lines.size() - 1;
        if (mRestartPending) {
            mRestartPending = false;
            mT.findings.push_back({"process-restart", at});
        }
        return at;
    }

    void Once(const char* kind, size_t at) {
        if (mReported.insert(kind).second) mT.findings.push_back({kind, at});
    }

    void Frame() {
        const std::string req = std::to_string(mReqId++);
        Line("CheckGC1Status", "egStatus value: 0, mSessionId 3, mUiMode 31");
        Line("Update3AParametersToASICHAL", "save AWB params reqId: " + req);
        ++mNow;
        Line("CheckGC1Status", "egStatus value: 0, mSessionId 3, mUiMode 31");
        const size_t at =
            Line("Update3AParametersToASICHAL", "resultReqId: " + req + " update to ASICHAL");
        if (mArmed) {
            const int64_t gap = mNow - mLastResult;
            ++mT.gaps[gap];
            if (gap * 4 >= mWait * 3 && gap < mWait) mT.findings.push_back({"near-miss", at, gap});
        } else {
            mArmed = true;
            mArmedFrom = mNow;
        }
        mLastResult = mNow;
    }

    // The owner's worker registered a table while other threads were still inside the one it
    // replaced, and gave up after a second. The warning is written by the registering thread,
    // which is neither the request thread nor the watchdog.
    void RegistrationTimeout() {
        const bool platform = mRegistrations.Chance(50);
        std::string threads = " " + std::to_string(mPid + 23);
        if (mRegistrations.Chance(30)) threads += " " + std::to_string(mPid + 24);
        const int tid = mPid + 30;
        const size_t at = Line(
            platform ? "RegisterASICHalPlatformCustomCallback" : "RegisterASICHalUpdateCallback",
            std::string(platform ? "MTKCustomFunctions" : "VendorHalFunctions") +
                " registration on thread " + std::to_string(tid) +
                " gave up after 1000 ms: calls into the table it replaced still run on threads" +
                threads + "; free that table only once TableInUse is false",
            tid, 'W');
        mT.findings.push_back({"registration-timeout", at});
    }

    // No sign of life until the watchdog asks for a recovery; the first design's second thread
    // asks too.
    void Stall() {
        mNow = mLastResult + mWait;
        for (int thread = 0; thread < (mFirstDesign ? 2 : 1); ++thread) {
            const size_t at = Line("TimeoutLoop", "NotifyGC1Recovery !!!", mWatchdogTid + thread);
            if (thread == 1) Once("several-watchdogs", at);
            mT.findings.push_back({"recovery", at, mWait});
            ++mT.recoveryGaps[mWait];
            ++mT.recoveries;
        }
        mT.armedMs += mNow - mArmedFrom;
        mArmed = false;
        mNow += mRandom.Between(100, 400);
    }

    Timeline& mT;
    Random& mRandom;
    Random& mRegistrations;
    int64_t mWait;
    bool mFirstDesign;
    int64_t mNow = 3600000;
    int mPid = 0, mTid = 0, mWatchdogTid = 0;
    int64_t mReqId = 0;
    bool mArmed = false;
    int64_t mArmedFrom = 0, mLastResult = 0;
    bool mRestartPending = false;
    bool mSeenProcess = false;
    std::set<std::string> mReported;  // the findings a process reports once
};

std::string Json(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

std::string Time(int64_t ms) {
    char text[32];
    snprintf(text, sizeof(text), "05-01 %02d:%02d:%02d.%03d", static_cast<int>(ms / 3600000 % 24),
             static_cast<int>(ms / 60000 % 60), static_cast<int>(ms / 1000 % 60),
             static_cast<int>(ms % 1000));
    return text;
}

void Filler(std::string& text, Random& random, int64_t ms) {
    char line[320];
    // One draw a statement: the output must not hang on the order arguments are evaluated.
    const char* const tag = kFillerTags[random.Below(6)];
    const char level = "VDIWE"[random.Below(5)];
    const int tid = 100 + random.Below(20000);
    const int pid = 100 + random.Below(20000);
    int n = snprintf(line, sizeof(line), "%s %5d %5d %c %-8s: ", Time(ms).c_str(), pid, tid, level,
                     tag);
    const int target = 60 + random.Below(191);
    n = Fill(line, n, target, kWords, 10, random);
    text.append(line, static_cast<size_t>(n));
}

bool WriteZip(const std::string& path, const std::string& entry, const std::string& text) {
    struct archive* a = archive_write_new();
    archive_write_set_format_zip(a);
    archive_write_set_options(a, "zip:compression-level=1");
    bool ok = archive_write_open_filename(a, path.c_str()) == ARCHIVE_OK;
    const std::pair<std::string, std::string> entries[] = {
        {"version.txt", "2.0\n"}, {entry, text}, {"main_entry.txt", entry + "\n"}};
    for (const auto& [name, data] : entries) {
        if (!ok) break;
        struct archive_entry* e = archive_entry_new();
        archive_entry_set_pathname(e, name.c_str());
        archive_entry_set_size(e, static_cast<la_int64_t>(data.size()));
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_perm(e, 0644);
        archive_entry_set_mtime(e, 1714521600, 0);
        ok =
            archive_write_header(a, e) == ARCHIVE_OK &&
            archive_write_data(a, data.data(), data.size()) == static_cast<la_ssize_t>(data.size());
        archive_entry_free(e);
    }
    ok = archive_write_close(a) == ARCHIVE_OK && ok;
    archive_write_free(a);
    return ok;
}

bool WriteFile(const std::string& path, const std::string& data) {
    FILE* f = fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    const bool ok = fwrite(data.data(), 1, data.size(), f) == data.size();
    return fclose(f) == 0 && ok;
}

struct Written {
    std::string file;
    std::string manifest;  // its manifest.json object
};

// Report i of the lab: writes its file(s) and returns their manifest entries.
std::vector<Written> WriteReport(uint64_t seed, int i, size_t textBytes, int stallPercent,
                                 const std::string& dir, bool* ok) {
    Random random = Random::Seeded(seed * 1000003 + static_cast<uint64_t>(i));
    char name[32];
    snprintf(name, sizeof(name), "r%04d", i);
    const std::string base = name;
    const int kind = random.Below(100);
    auto unreadable = [&](const std::string& file) {
        return std::vector<Written>{
            {file, "{\"file\": " + Json(file) + ", \"verdict\": \"unreadable\"}"}};
    };
    if (kind < 4) {  // an empty file
        *ok = WriteFile(dir + "/" + base + ".zip", "") && *ok;
        return unreadable(base + ".zip");
    }
    if (kind < 7) {  // not a log: a tester's note
        *ok = WriteFile(dir + "/" + base + "-notes.txt",
                        "Night run on rack 4.\nPhones 3 and 7 rebooted at 02:10, see ticket.\n") &&
              *ok;
        return unreadable(base + "-notes.txt");
    }

    const BuildInfo& build = kBuilds[random.Below(3)];
    const char* model = build.models[random.Below(2)];
    const int waitChoice = random.Below(5);
    // Some reports set a wait below 1 ms, which the library takes as 0: it times out at once.
    // They are drawn apart, so that the rest of the lab is drawn as before.
    Random zero = Random::Seeded(seed * 7919 + static_cast<uint64_t>(i) * 104729 + 1);
    const bool zeroWait = zero.Chance(8);
    const char* const zeroProperty = zero.Chance(50) ? "0" : "-250";
    const int64_t waitMs = zeroWait ? 0 : waitChoice == 3 ? 3000 : waitChoice == 4 ? 1500 : 2000;
    const bool gateClosed = kind < 12;
    Timeline t;
    Random registrations = Random::Seeded(~(seed * 1000003 + static_cast<uint64_t>(i)));
    SessionWriter writer(t, random, registrations, waitMs, build.firstDesign);
    int64_t endMs = 3600000;
    if (!gateClosed) {
        const int processes = random.Chance(12) ? 2 : 1;
        for (int p = 0; p < processes; ++p) {
            writer.NewProcess(1000 + random.Below(20000));
            const int sessions = random.Between(1, 2);
            for (int s = 0; s < sessions; ++s) {
                const int frames =
                    random.Between(40, 160) * static_cast<int>(textBytes / (600 * 1024) + 1);
                // Drawn one statement each: the order of a call's arguments is the compiler's,
                // and a seed must give the same lab whatever built the generator.
                const bool missingPlatform = random.Chance(8);
                const bool missingAsic = random.Chance(8);
                const bool longFrame = random.Chance(8);
                const bool leftArmed = random.Chance(10);
                const bool nearMiss = random.Chance(30);
                const bool stall = random.Chance(stallPercent);
                writer.Session(frames, stall, nearMiss, leftArmed, longFrame, missingAsic,
                               missingPlatform);
            }
        }
        endMs = writer.now();
    }

    char dumpstate[40];
    snprintf(dumpstate, sizeof(dumpstate), "2024-05-01 %02d:%02d:%02d",
             static_cast<int>(endMs / 3600000 % 24), static_cast<int>(endMs / 60000 % 60),
             static_cast<int>(endMs / 1000 % 60));
    std::string text;
    text.reserve(textBytes + textBytes / 4 + 4096);
    uint64_t line = 0;
    auto raw = [&](const std::string& s) {
        text += s;
        text += '\n';
        ++line;
    };
    raw("========================================================");
    raw(std::string("== dumpstate: ") + dumpstate);
    raw("========================================================");
    raw("");
    raw(std::string("Build: ") + build.fingerprint);
    raw(std::string("Build fingerprint: '") + build.fingerprint + "'");
    raw("Bootloader: unknown");
    raw("Bugreport format version: 2.0");
    raw("------ SYSTEM LOG (logcat -v threadtime -v printable -d *:v) ------");
    raw("--------- beginning of main");
    // Other tags' lines pad the text to its size, spread evenly between the library's.
    size_t libraryBytes = 0;
    for (const LibraryLine& l : t.lines) libraryBytes += l.message.size() + 60;
    const size_t fillers = textBytes > libraryBytes ? (textBytes - libraryBytes) / 155 : 0;
    const size_t slots = t.lines.size() + 1;
    std::vector<uint64_t> lineOf(t.lines.size());
    Random filler = Random::Seeded(seed ^ (static_cast<uint64_t>(i) << 32));
    int64_t ms = 3600000;
    for (size_t k = 0; k < slots; ++k) {
        const size_t count = (k + 1) * fillers / slots - k * fillers / slots;
        for (size_t f = 0; f < count; ++f) {
            Filler(text, filler, ms);
            ++line;
        }
        if (k == t.lines.size()) break;
        const LibraryLine& l = t.lines[k];
        ms = l.ms;
        char head[64];
        snprintf(head, sizeof(head), "%s %5d %5d %c ZovAZORora: ", Time(l.ms).c_str(), l.pid, l.tid,
                 l.level);
        raw(head + l.message);
        lineOf[k] = line;
    }
    raw("------ 0.512s was the duration of 'SYSTEM LOG' ------");
    raw("------ SYSTEM PROPERTIES (getprop) ------");
    raw(std::string("[ro.build.fingerprint]: [") + build.fingerprint + "]");
    raw(std::string("[ro.build.version.release]: [") + build.android + "]");
    raw(std::string("[ro.product.model]: [") + model + "]");
    if (zeroWait) {
        raw(std::string("[vendor.debug.gc1recovery.milliseconds]: [") + zeroProperty + "]");
    } else if (waitChoice == 1) {
        raw("[vendor.debug.gc1recovery.milliseconds]: [2000]");
    } else if (waitChoice == 2) {
        raw("[vendor.debug.gc1recovery.milliseconds]: [fast]");
    } else if (waitChoice >= 3) {
        raw("[vendor.debug.gc1recovery.milliseconds]: [" + std::to_string(waitMs) + "]");
    }
    raw("------ 0.020s was the duration of 'SYSTEM PROPERTIES' ------");

    const std::string entry = std::string("bugreport-") + model + "-2024-05-01.txt";
    const std::string file = base + ".zip";
    const bool cut = kind >= 12 && kind < 15;
    if (!WriteZip(dir + "/" + file, entry, text)) *ok = false;
    if (cut) {  // damaged: only the start of the zip survived
        *ok = truncate((dir + "/" + file).c_str(), 100) == 0 && *ok;
        return unreadable(file);
    }

    std::string m =
        "{\"file\": " + Json(file) + ", \"verdict\": \"" +
        (gateClosed           ? "no-library-lines"
         : t.findings.empty() ? "no-findings"
                              : "findings") +
        "\", \"fingerprint\": " + Json(build.fingerprint) + ", \"model\": " + Json(model) +
        ", \"android_version\": " + Json(build.android) +
        ", \"dumpstate_time\": " + Json(dumpstate) + ", \"wait_ms\": " + std::to_string(waitMs) +
        ", \"armed_ms\": " + std::to_string(t.armedMs) +
        ", \"recoveries\": " + std::to_string(t.recoveries) + ", \"findings\": [";
    for (size_t f = 0; f < t.findings.size(); ++f) {
        m += (f ? ", " : "") + std::string("{\"kind\": \"") + t.findings[f].kind +
             "\", \"line\": " + std::to_string(lineOf[t.findings[f].at]) +
             ", \"gap_ms\": " + std::to_string(t.findings[f].gapMs) + "}";
    }
    m += "]";
    for (const auto& [key, gaps] :
         {std::make_pair("gaps", &t.gaps), std::make_pair("recovery_gaps", &t.recoveryGaps)}) {
        m += std::string(", \"") + key + "\": {";
        bool first = true;
        for (const auto& [gap, count] : *gaps) {
            m += (first ? "" : ", ") + Json(std::to_string(gap)) + ": " + std::to_string(count);
            first = false;
        }
        m += "}";
    }
    m += "}";
    std::vector<Written> written = {{file, m}};
    if (random.Chance(5)) {  // a copy of the same report under another name
        const std::string copy = base + "-copy.zip";
        std::error_code error;
        std::filesystem::copy_file(dir + "/" + file, dir + "/" + copy,
                                   std::filesystem::copy_options::overwrite_existing, error);
        *ok = !error && *ok;
        std::string copyManifest = m;
        copyManifest.replace(0, ("{\"file\": " + Json(file)).size(), "{\"file\": " + Json(copy));
        written.push_back({copy, copyManifest});
    }
    return written;
}

constexpr char kProgram[] = "gc1fleet_gen_lab";

constexpr char kUsage[] =
    "usage: gc1fleet_gen_lab [--text-kb KB] [--stall-percent P] [--only FIRST-LAST]\n"
    "                        [--manifest FILE] SEED COUNT DIR\n";

constexpr char kHelp[] =
    "Writes COUNT synthetic bugreport zips drawn from SEED into DIR: a test lab's night for\n"
    "gc1fleet's tests and benchmark.\n"
    "\n"
    "  --text-kb KB        pad each report's text to about KB kilobytes (default 60)\n"
    "  --stall-percent P   the chance of a session's stall, 0 to 100 (default 30)\n"
    "  --only FIRST-LAST   write only reports FIRST to LAST of the lab\n"
    "  --manifest FILE     write what each report holds as JSON (outside DIR)\n"
    "  -h, --help          print this help and exit\n"
    "\n"
    "An option's value follows it as the next argument or after '=' (--text-kb=100).\n"
    "Exit status: 0 the lab written; 1 it could not be written; 2 bad usage.\n";

int UsageError(const std::string& what) {
    fprintf(stderr, "%s\n%s", gc1tools::UsageError(kProgram, what).c_str(), kUsage);
    return 2;
}

struct Options {
    int64_t textKb = 60;
    int64_t stallPercent = 30;
    int64_t first = -1, last = -1;  // -1: every report
    std::string manifestPath;
    uint64_t seed = 0;
    int64_t count = 0;
    std::string dir;
};

// "--only 3-7": true with first and last set, false for anything but FIRST-LAST, FIRST <= LAST.
bool ParseRange(const std::string& text, int64_t* first, int64_t* last) {
    const size_t dash = text.find('-');
    return dash != std::string::npos &&
           gc1tools::ParseWholeNumber(text.substr(0, dash), 0, INT32_MAX, first) &&
           gc1tools::ParseWholeNumber(text.substr(dash + 1), *first, INT32_MAX, last);
}

// The command line in the GNU form. Returns -1 to go on, or the exit status.
int ParseCommandLine(int argc, char** argv, Options* o) {
    enum { kTextKb = 256, kStallPercent, kOnly, kManifest };
    static const option kLongOptions[] = {
        {"text-kb", required_argument, nullptr, kTextKb},
        {"stall-percent", required_argument, nullptr, kStallPercent},
        {"only", required_argument, nullptr, kOnly},
        {"manifest", required_argument, nullptr, kManifest},
        {"help", no_argument, nullptr, 'h'},
        {nullptr, 0, nullptr, 0},
    };
    opterr = 0;
    int c;
    while ((c = getopt_long(argc, argv, ":h", kLongOptions, nullptr)) != -1) {
        const std::string arg = argv[optind - 1];
        const std::string value = optarg != nullptr ? optarg : "";
        switch (c) {
            case kTextKb:
                if (!gc1tools::ParseWholeNumber(value, 1, 1 << 20, &o->textKb)) {
                    return UsageError("--text-kb takes kilobytes from 1, not '" + value + "'");
                }
                break;
            case kStallPercent:
                if (!gc1tools::ParseWholeNumber(value, 0, 100, &o->stallPercent)) {
                    return UsageError("--stall-percent takes a percentage from 0 to 100, not '" +
                                      value + "'");
                }
                break;
            case kOnly:
                if (!ParseRange(value, &o->first, &o->last)) {
                    return UsageError("--only takes FIRST-LAST, FIRST at most LAST, not '" + value +
                                      "'");
                }
                break;
            case kManifest:
                if (value.empty()) return UsageError("--manifest needs a file name");
                o->manifestPath = value;
                break;
            case 'h':
                printf("%s\n%s", kUsage, kHelp);
                return 0;
            case ':':
                return UsageError(arg.substr(0, arg.find('=')) + " needs a value");
            default:
                return UsageError("unknown option " +
                                  (optopt > 0 && optopt < 256
                                       ? std::string("-") + static_cast<char>(optopt)
                                       : arg.substr(0, arg.find('='))));
        }
    }
    if (argc - optind != 3) return UsageError("give SEED COUNT DIR");
    const std::string seed = argv[optind], count = argv[optind + 1];
    int64_t wholeSeed = 0;
    if (!gc1tools::ParseWholeNumber(seed, 0, INT64_MAX / 10, &wholeSeed)) {
        return UsageError("SEED is a whole number, not '" + seed + "'");
    }
    o->seed = static_cast<uint64_t>(wholeSeed);
    if (!gc1tools::ParseWholeNumber(count, 1, INT32_MAX, &o->count)) {
        return UsageError("COUNT must be at least 1, not '" + count + "'");
    }
    o->dir = argv[optind + 2];
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    const int parsed = ParseCommandLine(argc, argv, &o);
    if (parsed != -1) return parsed;
    if (o.first < 0) {
        o.first = 0;
        o.last = o.count - 1;
    }
    std::error_code error;
    std::filesystem::create_directory(o.dir, error);
    if (error) {
        fprintf(stderr, "%s: cannot make %s: %s\n", kProgram, o.dir.c_str(),
                error.message().c_str());
        return 1;
    }
    bool ok = true;
    std::string manifest = "{\"seed\": " + std::to_string(o.seed) + ", \"reports\": [";
    bool firstEntry = true;
    for (int64_t i = o.first; i <= o.last && i < o.count; ++i) {
        for (const Written& w :
             WriteReport(o.seed, static_cast<int>(i), static_cast<size_t>(o.textKb) * 1024,
                         static_cast<int>(o.stallPercent), o.dir, &ok)) {
            manifest += (firstEntry ? "\n  " : ",\n  ") + w.manifest;
            firstEntry = false;
        }
    }
    manifest += "\n]}\n";
    if (!o.manifestPath.empty()) ok = WriteFile(o.manifestPath, manifest) && ok;
    if (!ok) {
        fprintf(stderr, "%s: cannot write the lab under %s\n", kProgram, o.dir.c_str());
        return 1;
    }
    return 0;
}
