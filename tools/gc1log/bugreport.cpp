// A bugreport's parts: dumpstate's header, the sections and which of them print logcat
// messages (and which of them are captures of the main buffers), and SYSTEM PROPERTIES.
#include <errno.h>
#include <inttypes.h>

#include <algorithm>

#include "reader.h"
#include "text.h"

namespace gc1log {
namespace {

constexpr char kAfterPersisted[] =
    "dumpstate's SYSTEM LOG repeats no line of the logs logpersist kept: lines between them may "
    "be missing";
constexpr char kLaterPass[] =
    "dumpstate's later SYSTEM LOG pass repeats no line of the first: it starts from a time taken "
    "once the logs after the first pass were dumped";

// The command of a bugreport section's title, if it runs logcat and prints messages: "(logcat
// -S)" prints statistics, -g buffer sizes, -p prune lists.
bool LogcatSection(std::string_view title, bool* lastBoot) {
    // Only a title with the command in parentheses counts, and lastBoot is written only when the
    // answer is true, so a caller reads it only then.
    const size_t open = title.find("(logcat");
    if (open == std::string_view::npos) return false;
    const size_t close = title.rfind(')');
    if (close == std::string_view::npos || close < open) return false;
    std::string_view command = title.substr(open + 1, close - open - 1);
    bool last = StartsWith(title, "LAST LOGCAT");
    while (!command.empty()) {
        const size_t space = command.find(' ');
        const std::string_view word = command.substr(0, space);
        // Words are compared whole. One of these anywhere in the command means the section holds
        // no messages, whatever the other options are.
        static const char* const kSilent[] = {"-S", "--statistics", "-g", "--buffer-size",
                                              "-p", "--prune",      "-P", "-G",
                                              "-c", "--clear"};
        for (const char* silent : kSilent) {
            if (word == silent) return false;
        }
        if (word == "-L" || word == "--last") last = true;
        // The last word has no space after it. Going on would add 1 to npos, which wraps to 0, so
        // nothing would be removed and the loop would never end.
        if (space == std::string_view::npos) break;
        command.remove_prefix(space + 1);
    }
    *lastBoot = last;
    return true;
}

// An SDK version as dumpstate and getprop print it: a whole number, else 0 ("(unknown)").
int SdkVersion(std::string_view text) {
    // Four digits at most keep the sum within 9999, so it cannot overflow.
    if (text.empty() || text.size() > 4) return 0;
    int sdk = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return 0;
        sdk = sdk * 10 + (c - '0');
    }
    return sdk;
}

// Where the properties do not say, the release and the build id are the fingerprint's:
// "brand/product/device:RELEASE/BUILD_ID/incremental:type/tags".
void FromFingerprint(InputFormat* input) {
    const std::string& print = input->fingerprint;
    const size_t colon = print.find(':');
    if (colon == std::string::npos) return;
    // Without a second colon find gives npos, and min then takes the end of the string.
    const size_t end = std::min(print.find(':', colon + 1), print.size());
    const std::string_view version(print.data() + colon + 1, end - colon - 1);
    const size_t slash = version.find('/');
    if (slash == std::string_view::npos || slash == 0) return;
    const std::string_view release = version.substr(0, slash);
    // In "a/b/c:14/UP1A/77:user/keys" the version is "14/UP1A/77", with slashes at 2 and 7: the
    // release is "14" and the id the 7 - 2 - 1 = 4 characters "UP1A". With no second slash the
    // count is huge and substr stops at the end.
    const std::string_view id = version.substr(slash + 1, version.find('/', slash + 1) - slash - 1);
    if (input->androidVersion.empty()) input->androidVersion = std::string(release);
    if (input->buildId.empty()) input->buildId = std::string(id);
}

}  // namespace

// The rotation number in a logcat file's name, after any folders: "logcat" is 0, "logcat.012" is
// 12, and -1 is any other name.
int PersistedRank(std::string_view name) {
    const size_t slash = name.rfind('/');
    if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
    if (name == "logcat") return 0;
    // Length 7 is the bare "logcat." with no number; 12 leaves room for five digits, so the rank
    // always fits an int.
    if (!StartsWith(name, "logcat.") || name.size() == 7 || name.size() > 12) return -1;
    int rank = 0;
    for (const char c : name.substr(7)) {
        if (c < '0' || c > '9') return -1;
        rank = rank * 10 + (c - '0');
    }
    return rank;
}

// The entries that lie directly in logd's folder, highest number first, which is oldest first as
// logcat rotates its files. Ranks are compared as numbers: "logcat.10" comes before "logcat.2",
// and "logcat" comes last.
std::vector<std::string> PersistedLogs(const std::vector<std::string>& entries) {
    constexpr std::string_view kFolder = "FS/data/misc/logd/";
    std::vector<std::pair<int, std::string>> logs;
    for (const std::string& name : entries) {
        if (!StartsWith(name, kFolder) || name.find('/', kFolder.size()) != std::string::npos) {
            continue;
        }
        const int rank = PersistedRank(name);
        if (rank >= 0) logs.emplace_back(rank, name);
    }
    std::sort(logs.begin(), logs.end(),
              [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<std::string> names;
    for (auto& log : logs) names.push_back(std::move(log.second));
    return names;
}

// Strips seven characters from either end of the header, so text must hold at least 14: with
// fewer, the subtraction wraps.
LogReader::Impl::Outcome LogReader::Impl::SectionHeader(std::string_view text) {
    const std::string_view title = text.substr(7, text.size() - 14);
    InputFormat& input = stats.inputs.back();
    // The first section header is what makes an input a bugreport. Formats noted before it are
    // dropped, and later headers leave them alone.
    if (!input.bugreport) {
        input.bugreport = true;
        mInputFormats.clear();
        input.format.clear();
        Describe();
    }
    bool lastBoot = false;
    if (LogcatSection(title, &lastBoot)) {
        ++stats.sectionsRead;
        NewSection(Section::kLogcat, lastBoot ? 1 : 0);
        mLogcatFrom = mLineNumber + 1;
        mChained = !lastBoot && StartsWith(title, "SYSTEM LOG");
        if (!mChained) {
            mCaptures.Begin(Captures::kApart, "");
        } else {
            // After logpersist's files the first pass dumps the same buffers again.
            const bool first = mSystemLogs++ == 0;
            // The persisted files hold the same buffers, so the first pass after them is chained
            // and its repeats count once. Without them the first pass is fresh, and each later one
            // is chained to the pass before.
            if (first && mPersisted) {
                mCaptures.Begin(Captures::kChained, kAfterPersisted);
            } else {
                mCaptures.Begin(first ? Captures::kFresh : Captures::kChained,
                                first ? kNextInput : kLaterPass);
            }
        }
    } else if (StartsWith(title, "SYSTEM PROPERTIES")) {
        ++stats.sectionsSkipped;
        NewSection(Section::kProperties, 0);
    } else {
        // The line dumpstate prints after a section, "0.01s was the duration of ...", is shaped
        // like a header. It ends the section but is not counted as one.
        if (title.find("was the duration of") == std::string_view::npos) ++stats.sectionsSkipped;
        NewSection(Section::kOther, 0);
    }
    return Outcome::kSkip;
}

// dumpstate's header: "== dumpstate: DATE", then "Build: ...", "Build fingerprint: '...'" and
// other "Name: value" lines; dumpstate of recent releases prints "Android SDK version: N" too,
// "(unknown)" where ro.build.version.sdk is not set.
void LogReader::Impl::HeaderLine(std::string_view text) {
    InputFormat& input = stats.inputs.back();
    auto take = [&](std::string_view name, std::string* field) {
        // The first value stands: a field already filled is not overwritten, while one left empty
        // can still be filled by a later line.
        if (!StartsWith(text, name) || !field->empty()) return false;
        *field = std::string(Trim(text.substr(name.size())));
        return true;
    };
    if (take("== dumpstate: ", &input.dumpstateTime) || take("Build: ", &input.build) ||
        take("Bugreport format version: ", &input.bugreportFormatVersion)) {
        return;
    }
    if (take("Android SDK version: ", &input.sdkVersion)) {
        // "(unknown)" gives 0, which leaves the number open for ro.build.version.sdk in
        // PropertyLine.
        input.sdk = SdkVersion(input.sdkVersion);
    } else if (take("Build fingerprint: ", &input.fingerprint)) {
        std::string& print = input.fingerprint;
        // The size test comes first because front and back may not be called on an empty string,
        // and one lone quote is not a pair.
        if (print.size() >= 2 && print.front() == '\'' && print.back() == '\'') {
            print = print.substr(1, print.size() - 2);
        }
        FromFingerprint(&input);
    }
}

// getprop's "[name]: [value]".
void LogReader::Impl::PropertyLine(std::string_view text) {
    // Six characters is the shortest form, "[]: []". The closing bracket checked here also keeps
    // the value's length below from wrapping.
    if (text.size() < 6 || text.front() != '[' || text.back() != ']') return;
    const size_t middle = text.find("]: [");
    if (middle == std::string_view::npos) return;
    const std::string_view name = text.substr(1, middle - 1);
    const std::string_view value = text.substr(middle + 4, text.size() - middle - 5);
    InputFormat& input = stats.inputs.back();
    if (name == "ro.product.model") {
        input.model = std::string(value);
    } else if (name == "ro.build.version.release") {
        // The property replaces a release taken from the fingerprint, unless it is empty. The
        // build id follows the same rule, while the SDK number and the fingerprint keep what the
        // header gave.
        if (!value.empty()) input.androidVersion = std::string(value);
    } else if (name == "ro.build.id") {
        if (!value.empty()) input.buildId = std::string(value);
    } else if (name == "ro.build.version.sdk") {
        if (input.sdk == 0) input.sdk = SdkVersion(value);
    } else if (name == "ro.build.fingerprint") {
        if (input.fingerprint.empty()) {
            input.fingerprint = std::string(value);
            FromFingerprint(&input);
        }
    } else if (name == "vendor.debug.gc1recovery.milliseconds") {
        // Kept apart from the value, so that a property listed as empty differs from one not
        // listed.
        input.hasWaitProperty = true;
        input.waitProperty = std::string(value);
    } else if (name == "vendor.debug.gc1recovery.enable") {
        input.recoveryEnable = std::string(value);
    }
}

// The number text begins with, or fallback where there is none or it does not fit 32 bits. Base 0
// reads "0x7d0" as 2000 and "010" as 8, and text after the digits is ignored: "1500ms" is 1500.
int64_t PropertyInt32(std::string_view text, int32_t fallback) {
    if (text.empty()) return fallback;
    const std::string copy(text);
    char* end = nullptr;
    // strtoimax sets errno on overflow but never clears it, so an old ERANGE would reject a good
    // value.
    errno = 0;
    const intmax_t value = strtoimax(copy.c_str(), &end, 0);
    if (end == copy.c_str() || errno == ERANGE || value < INT32_MIN || value > INT32_MAX) {
        return fallback;
    }
    return value;
}
}  // namespace gc1log
