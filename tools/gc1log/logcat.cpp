// The log reader: finding the wanted lines fast, recognising logcat's formats and a bugreport's
// sections, and turning a line into a LogLine.
//
// Most lines of a phone's log are other tags'. While the format is known, a line is parsed only
// when one of the wanted tags occurs in it (searched once per buffer, not per line) or when it
// starts with '-' (section headers, logd's separators); the others are only counted.
#include "logcat.h"

#include <string.h>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <errno.h>
#include <inttypes.h>

#include <algorithm>
#include <climits>
#include <functional>
#include <string>
#include <unordered_map>

#include "text.h"

namespace gc1log {
namespace {

constexpr size_t kBufferSize = 1 << 20;
constexpr std::string_view kNoTags =
    "this log has no tags (logcat -v raw or thread); capture it with `adb logcat -v threadtime`";

enum class Format { kUnknown, kThreadtime, kTime, kBrief, kLong, kProcess, kTag };

const char* FormatName(Format format) {
    switch (format) {
        case Format::kThreadtime:
            return "threadtime";
        case Format::kTime:
            return "time";
        case Format::kBrief:
            return "brief";
        case Format::kLong:
            return "long";
        case Format::kProcess:
            return "process";
        case Format::kTag:
            return "tag";
        case Format::kUnknown:
            break;
    }
    return "";
}

enum Modifier : unsigned {
    kYear = 1,
    kUsec = 2,
    kNsec = 4,
    kEpoch = 8,
    kMonotonic = 16,
    kZone = 32,
    kUid = 64,
    kColor = 128,
};

std::string ModifierNames(unsigned bits) {
    static const char* const kNames[] = {"year",      "usec", "nsec", "epoch",
                                         "monotonic", "zone", "uid",  "color"};
    std::string names;
    for (unsigned i = 0; i < 8; ++i) {
        if ((bits & (1u << i)) == 0) continue;
        if (!names.empty()) names += ' ';
        names += kNames[i];
    }
    return names;
}

struct TimeParts {
    bool wall = false;  // a date and a time of day; else seconds (epoch or since boot)
    int year = 0;       // 0: not written
    int month = 0, day = 0, hour = 0, minute = 0, second = 0;
    int64_t seconds = 0;
    int64_t fractionUs = 0;
    int zoneMinutes = 0;  // east of UTC
};

// What a message line or a long-format header holds.
struct Fields {
    Format format = Format::kUnknown;
    unsigned modifiers = 0;
    bool hasTime = false;
    TimeParts time;
    std::string_view timeText;
    bool hasPid = false;
    int32_t pid = 0;
    bool hasTid = false;
    int32_t tid = 0;
    char priority = '?';
    std::string_view tag;
    std::string_view message;
};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsPriority(char c) { return c != '\0' && strchr("VDIWEFAS", c) != nullptr; }

std::string_view TrimRight(std::string_view text) {
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    return text;
}

std::string_view Trim(std::string_view text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    return TrimRight(text);
}

bool StartsWith(std::string_view text, std::string_view start) {
    return text.substr(0, start.size()) == start;
}

class Cursor {
public:
    explicit Cursor(std::string_view text) : mP(text.data()), mE(text.data() + text.size()) {}

    const char* at() const { return mP; }
    void set(const char* p) { mP = p; }
    bool done() const { return mP == mE; }
    char peek(size_t ahead = 0) const {
        return static_cast<size_t>(mE - mP) > ahead ? mP[ahead] : '\0';
    }
    std::string_view rest() const { return {mP, static_cast<size_t>(mE - mP)}; }

    bool Eat(char c) {
        if (mP == mE || *mP != c) return false;
        ++mP;
        return true;
    }
    size_t Spaces() {
        const char* start = mP;
        while (mP != mE && *mP == ' ') ++mP;
        return static_cast<size_t>(mP - start);
    }
    // A run of 1..maxDigits decimal digits; *count tells how many.
    bool Number(int64_t* value, int* count, int maxDigits) {
        int64_t v = 0;
        int n = 0;
        while (mP != mE && IsDigit(*mP) && n < maxDigits) {
            v = v * 10 + (*mP - '0');
            ++mP;
            ++n;
        }
        if (n == 0 || (mP != mE && IsDigit(*mP))) return false;
        *value = v;
        if (count) *count = n;
        return true;
    }
    bool Fixed(int digits, int* value) {
        int64_t v;
        int n;
        if (!Number(&v, &n, digits) || n != digits) return false;
        *value = static_cast<int>(v);
        return true;
    }

private:
    const char* mP;
    const char* mE;
};

bool Fraction(Cursor& c, TimeParts* t, unsigned* modifiers) {
    int64_t digits;
    int n;
    if (!c.Number(&digits, &n, 9)) return false;
    if (n == 3) {
        t->fractionUs = digits * 1000;
    } else if (n == 6) {
        t->fractionUs = digits;
        *modifiers |= kUsec;
    } else if (n == 9) {
        t->fractionUs = digits / 1000;
        *modifiers |= kNsec;
    } else {
        return false;
    }
    return true;
}

// A time as logcat writes it, then the zone if there is one. The formatter writes the zone only
// as strftime's "%z", "+hhmm"; a time-zone name given to logcat shifts the times, never spells
// itself out.
bool ParseTime(Cursor& c, Fields* f) {
    TimeParts& t = f->time;
    c.Spaces();
    const char* start = c.at();
    int64_t first;
    int n;
    if (!c.Number(&first, &n, 12)) return false;
    if (c.peek() == '-') {
        t.wall = true;
        if (n == 4) {
            t.year = static_cast<int>(first);
            f->modifiers |= kYear;
            if (!c.Eat('-') || !c.Fixed(2, &t.month)) return false;
        } else if (n == 2) {
            t.month = static_cast<int>(first);
        } else {
            return false;
        }
        if (!c.Eat('-') || !c.Fixed(2, &t.day) || !c.Eat(' ') || !c.Fixed(2, &t.hour) ||
            !c.Eat(':') || !c.Fixed(2, &t.minute) || !c.Eat(':') || !c.Fixed(2, &t.second) ||
            !c.Eat('.') || !Fraction(c, &t, &f->modifiers)) {
            return false;
        }
        if (t.month < 1 || t.month > 12 || t.day < 1 || t.day > 31 || t.hour > 23 ||
            t.minute > 59 || t.second > 60) {
            return false;
        }
    } else {
        if (!c.Eat('.') || !Fraction(c, &t, &f->modifiers)) return false;
        t.seconds = first;
        // Seconds since boot stay far below the epoch's seconds of any phone's clock.
        f->modifiers |= first >= 100000000 ? kEpoch : kMonotonic;
    }
    f->timeText = std::string_view(start, static_cast<size_t>(c.at() - start));
    f->hasTime = true;

    const char* afterTime = c.at();
    if (c.Spaces() == 0) return true;
    const char sign = c.peek();
    if ((sign == '+' || sign == '-') && IsDigit(c.peek(1))) {
        c.Eat(sign);
        int hhmm;
        if (c.Fixed(4, &hhmm) && (c.peek() == ' ' || c.done())) {
            const int minutes = hhmm / 100 * 60 + hhmm % 100;
            t.zoneMinutes = sign == '+' ? minutes : -minutes;
            f->modifiers |= kZone;
            return true;
        }
    }
    c.set(afterTime);
    return true;
}

// "uid:" before a pid: a name of up to five characters, or a number.
bool Uid(Cursor& c, Fields* f) {
    size_t len = 0;
    char ch;
    while ((ch = c.peek(len)) != '\0' && (IsAlpha(ch) || IsDigit(ch) || ch == '_')) ++len;
    if (len == 0 || c.peek(len) != ':') return false;
    c.set(c.at() + len + 1);
    f->modifiers |= kUid;
    return true;
}

// The uid's name where `threadtime` turned its colon into a blank: up to five characters, the
// first not a digit (a number there is read with the ids that follow).
bool UidNameColumn(Cursor& c, Fields* f) {
    if (!IsAlpha(c.peek()) && c.peek() != '_') return false;
    size_t len = 1;
    char ch;
    while ((ch = c.peek(len)) != '\0' && (IsAlpha(ch) || IsDigit(ch) || ch == '_')) ++len;
    if (len > 5 || c.peek(len) != ' ') return false;
    c.set(c.at() + len);
    f->modifiers |= kUid;
    return true;
}

bool Id(Cursor& c, int32_t* id) {
    int64_t v;
    int n;
    if (!c.Number(&v, &n, 10) || v > INT32_MAX) return false;
    *id = static_cast<int32_t>(v);
    return true;
}

// "[uid:] pid" with the padding around them.
bool UidPid(Cursor& c, Fields* f) {
    c.Spaces();
    const char* start = c.at();
    if (Uid(c, f)) {
        c.Spaces();
        if (!IsDigit(c.peek())) {
            c.set(start);
            f->modifiers &= ~kUid;
        }
    }
    if (!Id(c, &f->pid)) return false;
    f->hasPid = true;
    return true;
}

// "TAG     : message"; the tag ends at the first ": ".
bool TagColonMessage(std::string_view rest, Fields* f) {
    const size_t colon = rest.find(": ");
    if (colon != std::string_view::npos) {
        f->tag = TrimRight(rest.substr(0, colon));
        f->message = rest.substr(colon + 2);
        return true;
    }
    if (!rest.empty() && rest.back() == ':') {
        f->tag = TrimRight(rest.substr(0, rest.size() - 1));
        f->message = {};
        return true;
    }
    return false;
}

bool PriorityColumn(const Cursor& c) { return IsPriority(c.peek()) && c.peek(1) == ' '; }

// "TIME [UID] PID TID P TAG: message". With `uid` the formatter writes the uid as "%5s:" or
// "%5d:" and then, in this format alone, turns the colon into a blank, so the uid is a column of
// its own; an unknown uid is six blanks. "uid:pid" is read too.
bool Threadtime(std::string_view line, Fields* f) {
    Cursor c(line);
    if (!ParseTime(c, f) || c.Spaces() == 0) return false;
    if (UidNameColumn(c, f) && c.Spaces() == 0) return false;
    if (!UidPid(c, f) || c.Spaces() == 0 || !Id(c, &f->tid) || c.Spaces() == 0) return false;
    if (!PriorityColumn(c)) {
        // Three numbers: the first was the uid.
        if ((f->modifiers & kUid) != 0) return false;
        f->modifiers |= kUid;
        f->pid = f->tid;
        if (!Id(c, &f->tid) || c.Spaces() == 0 || !PriorityColumn(c)) return false;
    }
    f->hasTid = true;
    f->priority = c.peek();
    c.set(c.at() + 2);
    f->format = Format::kThreadtime;
    return TagColonMessage(c.rest(), f);
}

// "P/TAG(  PID): message", as in `brief` and after the time in `time`.
bool BriefBody(Cursor& c, Fields* f) {
    if (!IsPriority(c.peek()) || c.peek(1) != '/') return false;
    f->priority = c.peek();
    c.set(c.at() + 2);
    const std::string_view rest = c.rest();
    for (size_t open = rest.find('('); open != std::string_view::npos;
         open = rest.find('(', open + 1)) {
        Cursor ids(rest.substr(open + 1));
        Fields tried = *f;
        if (!UidPid(ids, &tried)) continue;
        ids.Spaces();
        if (!ids.Eat(')') || !ids.Eat(':')) continue;
        if (!ids.done() && !ids.Eat(' ')) continue;
        *f = tried;
        f->tag = TrimRight(rest.substr(0, open));
        f->message = ids.rest();
        return true;
    }
    return false;
}

bool Time(std::string_view line, Fields* f) {
    Cursor c(line);
    if (!ParseTime(c, f) || c.Spaces() == 0 || !BriefBody(c, f)) return false;
    f->format = Format::kTime;
    return true;
}

bool Brief(std::string_view line, Fields* f) {
    Cursor c(line);
    if (!BriefBody(c, f)) return false;
    f->format = Format::kBrief;
    return true;
}

// "[ TIME  [uid:]PID:  TID P/TAG ]"; the message lines follow it.
bool LongHeader(std::string_view line, Fields* f) {
    Cursor c(line);
    if (!c.Eat('[') || c.Spaces() == 0 || !ParseTime(c, f) || c.Spaces() == 0) return false;
    // "PID:  TID" reads as a uid and a pid: only a second colon shows that a uid came first.
    const char* ids = c.at();
    const Fields before = *f;
    if (!UidPid(c, f) || !c.Eat(':')) {
        c.set(ids);
        *f = before;
        c.Spaces();
        if (!Id(c, &f->pid) || !c.Eat(':')) return false;
        f->hasPid = true;
    }
    c.Spaces();
    if (c.peek() == '0' && c.peek(1) == 'x') {
        // Older logcats write the thread id in hex.
        c.set(c.at() + 2);
        int64_t tid = 0;
        int n = 0;
        char ch;
        while ((ch = c.peek()) != '\0' && n < 8 && (IsDigit(ch) || (ch >= 'a' && ch <= 'f'))) {
            tid = tid * 16 + (IsDigit(ch) ? ch - '0' : ch - 'a' + 10);
            c.set(c.at() + 1);
            ++n;
        }
        if (n == 0 || tid > INT32_MAX) return false;
        f->tid = static_cast<int32_t>(tid);
    } else if (!Id(c, &f->tid)) {
        return false;
    }
    f->hasTid = true;
    if (c.Spaces() == 0 || !IsPriority(c.peek()) || c.peek(1) != '/') return false;
    f->priority = c.peek();
    c.set(c.at() + 2);
    std::string_view rest = TrimRight(c.rest());
    if (rest.empty() || rest.back() != ']') return false;
    rest.remove_suffix(1);
    f->tag = TrimRight(rest);
    f->format = Format::kLong;
    return true;
}

// "P(  PID) message  (TAG)".
bool Process(std::string_view line, Fields* f) {
    Cursor c(line);
    if (!IsPriority(c.peek()) || c.peek(1) != '(') return false;
    f->priority = c.peek();
    c.set(c.at() + 2);
    c.Spaces();
    if (c.peek() != ')' && !UidPid(c, f)) return false;
    c.Spaces();
    if (!c.Eat(')') || !c.Eat(' ')) return false;
    const std::string_view rest = TrimRight(c.rest());
    const size_t open = rest.rfind("  (");
    if (rest.empty() || rest.back() != ')' || open == std::string_view::npos) return false;
    f->message = rest.substr(0, open);
    f->tag = Trim(rest.substr(open + 3, rest.size() - open - 4));
    f->format = Format::kProcess;
    return true;
}

// "P/TAG: message".
bool Tag(std::string_view line, Fields* f) {
    if (!IsPriority(line.empty() ? '\0' : line[0]) || line.size() < 2 || line[1] != '/') {
        return false;
    }
    f->priority = line[0];
    f->format = Format::kTag;
    return TagColonMessage(line.substr(2), f);
}

using Parser = bool (*)(std::string_view, Fields*);

Parser ParserOf(Format format) {
    switch (format) {
        case Format::kThreadtime:
            return Threadtime;
        case Format::kTime:
            return Time;
        case Format::kBrief:
            return Brief;
        case Format::kLong:
            return LongHeader;
        case Format::kProcess:
            return Process;
        case Format::kTag:
            return Tag;
        case Format::kUnknown:
            break;
    }
    return nullptr;
}

// The known format first, then the others, most specific first.
bool ParseLine(std::string_view line, Format known, Fields* f) {
    if (known != Format::kUnknown) {
        *f = Fields();
        if (ParserOf(known)(line, f)) return true;
    }
    static const Parser kAll[] = {Threadtime, Time, LongHeader, Brief, Process, Tag};
    for (Parser parser : kAll) {
        if (parser == ParserOf(known)) continue;
        *f = Fields();
        if (parser(line, f)) return true;
    }
    return false;
}

// `thread`: "P([UID:]PID:TID) message", each field padded to five; an unknown uid is six blanks.
bool LooksLikeThreadFormat(std::string_view line) {
    if (!IsPriority(line.empty() ? '\0' : line[0]) || line.size() < 2 || line[1] != '(') {
        return false;
    }
    const auto idsThenClose = [](Cursor c, int count) {
        for (int i = 0; i < count; ++i) {
            int32_t id;
            c.Spaces();
            if (!Id(c, &id) || !c.Eat(i + 1 < count ? ':' : ')')) return false;
        }
        return true;
    };
    const Cursor ids(line.substr(2));
    Cursor afterUid = ids;
    afterUid.Spaces();
    Fields f;
    return idsThenClose(ids, 2) || (Uid(afterUid, &f) && idsThenClose(afterUid, 2));
}

// `raw`: the library's message alone, "[Op] [Op] ...".
bool LooksLikeBareLibraryMessage(std::string_view line) {
    if (line.size() < 6 || line[0] != '[') return false;
    const size_t close = line.find("] [");
    if (close == std::string_view::npos || close < 2) return false;
    const std::string_view op = line.substr(1, close - 1);
    return line.substr(close + 3, op.size() + 1) == std::string(op) + "]";
}

bool ValidUtf8(std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* e = p + text.size();
    while (p < e) {
        // Eight bytes at a time while they are ASCII and none is NUL.
        while (e - p >= 8) {
            uint64_t word;
            memcpy(&word, p, 8);
            const uint64_t lowBits = 0x0101010101010101ull;
            if ((word & (lowBits << 7)) != 0 || ((word - lowBits) & ~word & (lowBits << 7)) != 0) {
                break;
            }
            p += 8;
        }
        if (p == e) break;
        const unsigned char c = *p;
        if (c < 0x80) {
            if (c == 0) return false;
            ++p;
            continue;
        }
        int more;
        uint32_t cp;
        if (c >= 0xc2 && c <= 0xdf) {
            more = 1;
            cp = c & 0x1f;
        } else if (c >= 0xe0 && c <= 0xef) {
            more = 2;
            cp = c & 0x0f;
        } else if (c >= 0xf0 && c <= 0xf4) {
            more = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (e - p <= more) return false;
        for (int i = 1; i <= more; ++i) {
            if ((p[i] & 0xc0) != 0x80) return false;
            cp = cp << 6 | (p[i] & 0x3f);
        }
        if ((more == 2 && (cp < 0x800 || (cp >= 0xd800 && cp <= 0xdfff))) ||
            (more == 3 && (cp < 0x10000 || cp > 0x10ffff))) {
            return false;
        }
        p += more + 1;
    }
    return true;
}

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t DaysFromCivil(int64_t y, int m, int d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// The first place in [p, e) where either wanted tag starts, or e. Where SSE2 is there, sixteen
// places are tried at once on the first and last bytes of each tag: one pass over the buffer
// for both, several times faster than memmem twice.
const char* FindWantedTag(const char* p, const char* e) {
    constexpr size_t kLibrary = sizeof(kLibraryTag) - 1;
    constexpr size_t kChatty = sizeof(kChattyTag) - 1;
#ifdef __SSE2__
    const __m128i libraryFirst = _mm_set1_epi8(kLibraryTag[0]);
    const __m128i libraryLast = _mm_set1_epi8(kLibraryTag[kLibrary - 1]);
    const __m128i chattyFirst = _mm_set1_epi8(kChattyTag[0]);
    const __m128i chattyLast = _mm_set1_epi8(kChattyTag[kChatty - 1]);
    while (e - p >= static_cast<ptrdiff_t>(16 + kLibrary - 1)) {
        const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i library = _mm_and_si128(
            _mm_cmpeq_epi8(first, libraryFirst),
            _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + kLibrary - 1)),
                           libraryLast));
        const __m128i chatty = _mm_and_si128(
            _mm_cmpeq_epi8(first, chattyFirst),
            _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + kChatty - 1)),
                           chattyLast));
        unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(library, chatty)));
        while (mask != 0) {
            const char* at = p + __builtin_ctz(mask);
            if (memcmp(at, kLibraryTag, kLibrary) == 0 || memcmp(at, kChattyTag, kChatty) == 0) {
                return at;
            }
            mask &= mask - 1;
        }
        p += 16;
    }
#endif
    const void* library = memmem(p, static_cast<size_t>(e - p), kLibraryTag, kLibrary);
    const void* chatty = memmem(p, static_cast<size_t>(e - p), kChattyTag, kChatty);
    const char* found = e;
    if (library != nullptr) found = static_cast<const char*>(library);
    if (chatty != nullptr) found = std::min(found, static_cast<const char*>(chatty));
    return found;
}

// Finds line ends for a run of calls that move forward through one buffer: with SSE2 it keeps a
// mask of the line ends in 64 bytes, so a line costs a bit scan rather than a call of memchr.
// Reads up to 63 bytes past the end it is given: the buffer has that much room.
class LineEnds {
public:
    static constexpr size_t kSlack = 64;

    void Reset() { mBase = nullptr; }

    const char* Find(const char* p, const char* end) {
#ifdef __SSE2__
        if (p >= end) return nullptr;
        if (mBase == nullptr || p < mBase || p >= mBase + 64) Load(p);
        for (;;) {
            const uint64_t mask = p > mBase ? mMask & (~uint64_t{0} << (p - mBase)) : mMask;
            if (mask != 0) {
                const char* at = mBase + __builtin_ctzll(mask);
                return at < end ? at : nullptr;
            }
            if (mBase + 64 >= end) return nullptr;
            Load(mBase + 64);
        }
#else
        return static_cast<const char*>(memchr(p, '\n', static_cast<size_t>(end - p)));
#endif
    }

private:
#ifdef __SSE2__
    void Load(const char* base) {
        mBase = base;
        const __m128i newline = _mm_set1_epi8('\n');
        mMask = 0;
        for (int i = 0; i < 4; ++i) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + 16 * i));
            const auto bits =
                static_cast<uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, newline)));
            mMask |= uint64_t{bits} << (16 * i);
        }
    }
#endif

    const char* mBase = nullptr;
    uint64_t mMask = 0;
};

bool IsWanted(std::string_view tag) { return tag == kLibraryTag || tag == kChattyTag; }

// The command of a bugreport section's title, if it runs logcat and prints messages: "(logcat
// -S)" prints statistics, -g buffer sizes, -p prune lists.
bool LogcatSection(std::string_view title, bool* lastBoot) {
    const size_t open = title.find("(logcat");
    if (open == std::string_view::npos) return false;
    const size_t close = title.rfind(')');
    if (close == std::string_view::npos || close < open) return false;
    std::string_view command = title.substr(open + 1, close - open - 1);
    bool last = StartsWith(title, "LAST LOGCAT");
    while (!command.empty()) {
        const size_t space = command.find(' ');
        const std::string_view word = command.substr(0, space);
        static const char* const kSilent[] = {"-S", "--statistics", "-g", "--buffer-size",
                                              "-p", "--prune",      "-P", "-G",
                                              "-c", "--clear"};
        for (const char* silent : kSilent) {
            if (word == silent) return false;
        }
        if (word == "-L" || word == "--last") last = true;
        if (space == std::string_view::npos) break;
        command.remove_prefix(space + 1);
    }
    *lastBoot = last;
    return true;
}

}  // namespace

class LogReader::Impl {
public:
    explicit Impl(std::vector<std::string> inputs)
        : mInputs(std::move(inputs)), mBuffer(new char[kBufferSize + LineEnds::kSlack]) {}
    Impl(std::string name, std::string_view data) : Impl(std::vector<std::string>{name}) {
        mMemory = true;
        mData = data;
    }

    bool Next(LogLine* line, std::string* error);
    ReaderStats stats;

private:
    enum class Refilled { kMore, kEnd, kError };
    // kPreamble: dumpstate's header; kProperties: SYSTEM PROPERTIES; kOther: every section that
    // prints what other commands print, read only for the next section header.
    enum class Section { kPlain, kPreamble, kLogcat, kProperties, kOther };
    enum class Outcome { kSkip, kLine, kError };

    bool Open(std::string* error);
    Refilled Refill(std::string* error);
    bool HasWantedTag(const char* start, const char* end);
    Outcome Examine(std::string_view text, bool hit, LogLine* line, std::string* error);
    Outcome SectionHeader(std::string_view text);
    Outcome Hand(const Fields& f, std::string_view message, std::string_view text, LogLine* line);
    void Recognised(const Fields& f);
    void Describe();
    void UpdateFastPath();
    void NewSection(Section section, int boot);
    void CountLogcatLines(uint64_t end);
    void HeaderLine(std::string_view text);
    void PropertyLine(std::string_view text);
    bool Repeated(const Fields& f, std::string_view message, int64_t timeUs);
    std::string Where() const { return mInputs[mIndex] + ":" + std::to_string(mLineNumber) + ": "; }

    std::vector<std::string> mInputs;
    bool mMemory = false;
    std::string_view mData;
    size_t mIndex = 0;
    std::unique_ptr<ByteSource> mSource;
    bool mFailed = false;

    std::unique_ptr<char[]> mBuffer;  // kBufferSize bytes, and slack for LineEnds
    LineEnds mLineEnds;
    size_t mBegin = 0, mEnd = 0;
    bool mEof = false;
    bool mSkippingOverlong = false;
    uint64_t mLineNumber = 0;
    bool mHitsValid = false;
    const char* mNextHit = nullptr;  // the next wanted tag in the buffer, or its end

    Section mSection = Section::kPlain;
    int mBoot = 0;
    Format mFormat = Format::kUnknown;  // of this input, or of this bugreport section
    bool mSkipAll = false;              // a line is examined only when it starts with '-'
    bool mSkipOthers = false;           // ... or holds a wanted tag, or (in `long`) may be a header
    bool mInWantedEntry = false;
    unsigned mInputModifiers = 0;
    std::string mInputFormats;

    // The long-format header of the entry being read, kept across buffer refills.
    Fields mHeader;
    std::string mHeaderTag, mHeaderTime;
    std::string mUncolored;

    struct Calendar {
        int year = 2000;
        int lastMonth = 0;
    } mCalendars[2];

    uint64_t mLogcatFrom = 0;  // the line the logcat text of this section began at; 0: none

    // dumpstate prints SYSTEM LOG again after its first pass, from a time taken once that pass
    // ended, rounded down to the second: the later pass repeats at most the first pass's last
    // second. The wanted lines of the first pass's last two seconds are kept as hashes, with how
    // often each was seen, so that a repeat counts once.
    enum class Pass { kNone, kFirst, kLater };
    int mSystemLogs = 0;  // SYSTEM LOG sections of this input so far
    Pass mPass = Pass::kNone;
    int64_t mWindowSecond = INT64_MIN;
    int64_t mFirstPassEndUs = INT64_MIN;
    std::unordered_map<uint64_t, uint32_t> mWindow, mPreviousWindow;
};

bool LogReader::Impl::Open(std::string* error) {
    const std::string& name = mInputs[mIndex];
    std::string why;
    mSource = mMemory ? OpenMemoryInput(mData, &why) : OpenInput(name, &why);
    if (!mSource) {
        *error = name + ": " + why;
        return false;
    }
    mBegin = mEnd = 0;
    mEof = mSkippingOverlong = mHitsValid = false;
    mLineEnds.Reset();
    mLineNumber = 0;
    mInputModifiers = 0;
    mInputFormats.clear();
    mSystemLogs = 0;
    mWindowSecond = mFirstPassEndUs = INT64_MIN;
    mWindow.clear();
    mPreviousWindow.clear();
    InputFormat input;
    input.file = name;
    stats.inputs.push_back(std::move(input));
    mLogcatFrom = 0;
    NewSection(Section::kPlain, 0);
    return true;
}

void LogReader::Impl::NewSection(Section section, int boot) {
    CountLogcatLines(mLineNumber);
    mSection = section;
    mPass = Pass::kNone;
    mBoot = boot;
    mFormat = Format::kUnknown;
    mInWantedEntry = false;
    UpdateFastPath();
}

// Counts the lines of logcat text since it began, up to end (not included).
void LogReader::Impl::CountLogcatLines(uint64_t end) {
    if (mLogcatFrom != 0 && end > mLogcatFrom) stats.inputs.back().logcatLines += end - mLogcatFrom;
    mLogcatFrom = 0;
}

void LogReader::Impl::UpdateFastPath() {
    mSkipAll = mSection == Section::kOther;
    mSkipOthers = mFormat != Format::kUnknown && !mInWantedEntry;
}

// Moves the unfinished line to the front and reads more behind it.
LogReader::Impl::Refilled LogReader::Impl::Refill(std::string* error) {
    if (mEof) return Refilled::kEnd;
    mHitsValid = false;
    mLineEnds.Reset();
    size_t keep = mEnd - mBegin;
    if (mSkippingOverlong) {
        keep = 0;
    } else if (keep > kMaxLineLength) {
        ++stats.lines;
        ++stats.overlongLines;
        ++mLineNumber;
        mSkippingOverlong = true;
        keep = 0;
    }
    if (keep > 0) memmove(mBuffer.get(), mBuffer.get() + mBegin, keep);
    mBegin = 0;
    mEnd = keep;
    const ssize_t n = mSource->Read(mBuffer.get() + mEnd, kBufferSize - mEnd);
    if (n < 0) {
        *error = mInputs[mIndex] + ": " + mSource->error();
        return Refilled::kError;
    }
    if (n == 0) {
        mEof = true;
        mSkippingOverlong = false;
        return Refilled::kEnd;
    }
    if (mLineNumber == 0 && mEnd == 0) {
        // Text has no NUL and no control bytes but tab, line ends, form feed and escape.
        const auto* bytes = reinterpret_cast<const unsigned char*>(mBuffer.get());
        const size_t head = std::min<size_t>(static_cast<size_t>(n), 4096);
        stats.inputs.back().binary = std::any_of(bytes, bytes + head, [](unsigned char c) {
            return c < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != 0x1b;
        });
    }
    mEnd += static_cast<size_t>(n);
    if (mSkippingOverlong) {
        const char* data = mBuffer.get();
        const void* newline = memchr(data, '\n', mEnd);
        if (newline == nullptr) {
            mEnd = 0;
        } else {
            mBegin = static_cast<size_t>(static_cast<const char*>(newline) - data) + 1;
            mSkippingOverlong = false;
        }
    }
    return Refilled::kMore;
}

bool LogReader::Impl::HasWantedTag(const char* start, const char* end) {
    if (!mHitsValid || mNextHit < start) {
        mNextHit = FindWantedTag(start, mBuffer.get() + mEnd);
        mHitsValid = true;
    }
    return mNextHit < end;
}

bool LogReader::Impl::Next(LogLine* line, std::string* error) {
    error->clear();
    if (mFailed) return false;
    for (;;) {
        if (!mSource) {
            if (mIndex >= mInputs.size()) return false;
            if (!Open(error)) {
                mFailed = true;
                return false;
            }
        }
        const char* data = mBuffer.get();
        const char* start = data + mBegin;
        const char* newline = mLineEnds.Find(start, data + mEnd);
        const char* stop = newline;
        if (newline == nullptr) {
            const Refilled refilled = Refill(error);
            if (refilled == Refilled::kError) {
                mFailed = true;
                return false;
            }
            if (refilled == Refilled::kMore) continue;
            if (mBegin == mEnd) {
                CountLogcatLines(mLineNumber + 1);
                stats.inputs.back().lines = mLineNumber;
                mSource.reset();
                ++mIndex;
                continue;
            }
            // The last line, without its line end.
            start = data + mBegin;
            stop = data + mEnd;
            mBegin = mEnd;
        } else {
            mBegin = static_cast<size_t>(newline - data) + 1;
        }
        ++stats.lines;
        ++mLineNumber;
        const size_t length = static_cast<size_t>(stop - start);
        if (length > kMaxLineLength) {
            ++stats.overlongLines;
            continue;
        }
        const char first = length > 0 ? *start : '\0';
        if (mSkipAll && first != '-') continue;
        bool hit = false;
        if (mSkipOthers && first != '-') {
            hit = HasWantedTag(start, stop);
            if (!hit && (mFormat != Format::kLong || (first != '[' && first != '\x1b'))) continue;
        } else {
            hit = HasWantedTag(start, stop);
        }
        std::string_view text(start, length);
        if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
        switch (Examine(text, hit, line, error)) {
            case Outcome::kSkip:
                break;
            case Outcome::kLine:
                return true;
            case Outcome::kError:
                mFailed = true;
                return false;
        }
    }
}

LogReader::Impl::Outcome LogReader::Impl::SectionHeader(std::string_view text) {
    const std::string_view title = text.substr(7, text.size() - 14);
    InputFormat& input = stats.inputs.back();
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
        if (!lastBoot && StartsWith(title, "SYSTEM LOG")) {
            mPass = mSystemLogs++ == 0 ? Pass::kFirst : Pass::kLater;
        }
    } else if (StartsWith(title, "SYSTEM PROPERTIES")) {
        ++stats.sectionsSkipped;
        NewSection(Section::kProperties, 0);
    } else {
        if (title.find("was the duration of") == std::string_view::npos) ++stats.sectionsSkipped;
        NewSection(Section::kOther, 0);
    }
    return Outcome::kSkip;
}

// dumpstate's header: "== dumpstate: DATE", then "Build: ...", "Build fingerprint: '...'" and
// other "Name: value" lines.
void LogReader::Impl::HeaderLine(std::string_view text) {
    InputFormat& input = stats.inputs.back();
    auto take = [&](std::string_view name, std::string* field) {
        if (!StartsWith(text, name) || !field->empty()) return false;
        *field = std::string(Trim(text.substr(name.size())));
        return true;
    };
    if (take("== dumpstate: ", &input.dumpstateTime) || take("Build: ", &input.build) ||
        take("Android SDK version: ", &input.sdkVersion) ||
        take("Bugreport format version: ", &input.bugreportFormatVersion)) {
        return;
    }
    if (take("Build fingerprint: ", &input.fingerprint)) {
        std::string& print = input.fingerprint;
        if (print.size() >= 2 && print.front() == '\'' && print.back() == '\'') {
            print = print.substr(1, print.size() - 2);
        }
    }
}

// getprop's "[name]: [value]".
void LogReader::Impl::PropertyLine(std::string_view text) {
    if (text.size() < 6 || text.front() != '[' || text.back() != ']') return;
    const size_t middle = text.find("]: [");
    if (middle == std::string_view::npos) return;
    const std::string_view name = text.substr(1, middle - 1);
    const std::string_view value = text.substr(middle + 4, text.size() - middle - 5);
    InputFormat& input = stats.inputs.back();
    if (name == "ro.product.model") {
        input.model = std::string(value);
    } else if (name == "ro.build.version.release") {
        input.androidVersion = std::string(value);
    } else if (name == "ro.build.fingerprint") {
        if (input.fingerprint.empty()) input.fingerprint = std::string(value);
    } else if (name == "vendor.debug.gc1recovery.milliseconds") {
        input.hasWaitProperty = true;
        input.waitProperty = std::string(value);
    } else if (name == "vendor.debug.gc1recovery.enable") {
        input.recoveryEnable = std::string(value);
    }
}

// In the first SYSTEM LOG pass, remembers the line; in a later one, whether the first held it.
bool LogReader::Impl::Repeated(const Fields& f, std::string_view message, int64_t timeUs) {
    if (mPass == Pass::kNone || !f.hasTime) return false;
    uint64_t key = std::hash<std::string_view>()(message);
    for (const int64_t part : {timeUs, int64_t{f.pid}, int64_t{f.tid}, int64_t{f.priority}}) {
        key = (key ^ static_cast<uint64_t>(part)) * 0x100000001b3ull;
    }
    key ^= std::hash<std::string_view>()(f.tag);
    const int64_t second = timeUs / 1000000;
    if (mPass == Pass::kFirst) {
        if (second > mWindowSecond) {
            if (second == mWindowSecond + 1) {
                mPreviousWindow.swap(mWindow);
            } else {
                mPreviousWindow.clear();
            }
            mWindow.clear();
            mWindowSecond = second;
        }
        ++mWindow[key];
        mFirstPassEndUs = std::max(mFirstPassEndUs, timeUs);
        return false;
    }
    if (timeUs > mFirstPassEndUs) return false;
    for (auto* window : {&mWindow, &mPreviousWindow}) {
        auto seen = window->find(key);
        if (seen == window->end()) continue;
        if (--seen->second == 0) window->erase(seen);
        ++stats.inputs.back().repeatedLines;
        return true;
    }
    return false;
}

void LogReader::Impl::Recognised(const Fields& f) {
    if (mSection == Section::kPlain && mLogcatFrom == 0) mLogcatFrom = mLineNumber;
    mFormat = f.format;
    InputFormat& input = stats.inputs.back();
    const std::string name = FormatName(f.format);
    if ((" " + mInputFormats + " ").find(" " + name + " ") == std::string::npos) {
        if (!mInputFormats.empty()) mInputFormats += ' ';
        mInputFormats += name;
        input.format = mInputFormats;
    }
    if ((f.modifiers & ~mInputModifiers) != 0) {
        mInputModifiers |= f.modifiers;
        input.modifiers = ModifierNames(mInputModifiers);
    }
    Describe();
    UpdateFastPath();
}

// The inputs' formats, each different one once: "threadtime", "bugreport: threadtime uid, long".
void LogReader::Impl::Describe() {
    stats.format.clear();
    std::vector<std::string> seen;
    for (const InputFormat& input : stats.inputs) {
        std::string text = input.format;
        if (!input.modifiers.empty()) text += " " + input.modifiers;
        if (input.bugreport) text = text.empty() ? "bugreport" : "bugreport: " + text;
        if (text.empty()) continue;
        if (std::find(seen.begin(), seen.end(), text) != seen.end()) continue;
        seen.push_back(text);
        if (!stats.format.empty()) stats.format += ", ";
        stats.format += text;
    }
}

LogReader::Impl::Outcome LogReader::Impl::Examine(std::string_view text, bool hit, LogLine* line,
                                                  std::string* error) {
    if (!text.empty() && text[0] == '-') {
        if (StartsWith(text, "------ ") && text.size() >= 14 && EndsWith(text, " ------")) {
            return SectionHeader(text);
        }
        // logd's "--------- beginning of main", "--------- switch to system".
        if (StartsWith(text, "--------- ")) return Outcome::kSkip;
    }
    if (mSkipAll) return Outcome::kSkip;
    if (mSection == Section::kPreamble) {
        HeaderLine(text);
        return Outcome::kSkip;
    }
    if (mSection == Section::kProperties) {
        PropertyLine(TrimRight(text));
        return Outcome::kSkip;
    }
    unsigned color = 0;
    if (memchr(text.data(), '\x1b', text.size()) != nullptr) {
        mUncolored.clear();
        for (size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '\x1b' && i + 1 < text.size() && text[i + 1] == '[') {
                i += 2;
                while (i < text.size() && !(text[i] >= 0x40 && text[i] <= 0x7e)) ++i;
                continue;
            }
            mUncolored += text[i];
        }
        text = mUncolored;
        color = kColor;
    }

    if (mFormat == Format::kLong && mInWantedEntry) {
        Fields next;
        if (text.empty()) {
            mInWantedEntry = false;
            UpdateFastPath();
            return Outcome::kSkip;
        }
        if (!LongHeader(text, &next)) {
            Fields f = mHeader;
            f.tag = mHeaderTag;
            f.timeText = mHeaderTime;
            return Hand(f, text, text, line);
        }
        mInWantedEntry = false;
    }
    if (text.empty()) return Outcome::kSkip;
    if (mSection == Section::kPlain && mFormat == Format::kUnknown &&
        (StartsWith(text, "== dumpstate") || StartsWith(text, "========================"))) {
        stats.inputs.back().bugreport = true;
        Describe();
        NewSection(Section::kPreamble, 0);
        HeaderLine(text);
        return Outcome::kSkip;
    }

    Fields f;
    if (!ParseLine(text, mFormat, &f)) {
        if (mFormat == Format::kUnknown &&
            (LooksLikeThreadFormat(text) || LooksLikeBareLibraryMessage(text))) {
            *error = Where() + std::string(kNoTags);
            return Outcome::kError;
        }
        if (hit) ++stats.damagedLines;
        return Outcome::kSkip;
    }
    f.modifiers |= color;
    if (mFormat != f.format || (f.modifiers & ~mInputModifiers) != 0) Recognised(f);
    if (f.format == Format::kLong) {
        mInWantedEntry = IsWanted(f.tag);
        if (mInWantedEntry) {
            mHeader = f;
            mHeaderTag.assign(f.tag);
            mHeaderTime.assign(f.timeText);
        }
        UpdateFastPath();
        return Outcome::kSkip;
    }
    if (!IsWanted(f.tag)) return Outcome::kSkip;
    if (f.format == Format::kBrief || f.format == Format::kProcess || f.format == Format::kTag) {
        stats.sawTimelessFormat = true;
    }
    return Hand(f, f.message, text, line);
}

LogReader::Impl::Outcome LogReader::Impl::Hand(const Fields& f, std::string_view message,
                                               std::string_view text, LogLine* line) {
    if (!ValidUtf8(text)) {
        ++stats.damagedLines;
        return Outcome::kSkip;
    }
    *line = LogLine();
    line->file = mInputs[mIndex];
    line->line = mLineNumber;
    line->boot = mBoot;
    line->hasPid = f.hasPid;
    line->pid = f.pid;
    line->hasTid = f.hasTid;
    line->tid = f.tid;
    line->hasTime = f.hasTime;
    line->timeText = f.timeText;
    line->priority = f.priority;
    line->tag = f.tag;
    line->message = message;
    if (f.hasTime) {
        const TimeParts& t = f.time;
        if (t.wall) {
            Calendar& calendar = mCalendars[mBoot];
            int year = t.year;
            if (year == 0) {
                if (calendar.lastMonth == 12 && t.month == 1) ++calendar.year;
                calendar.lastMonth = t.month;
                year = calendar.year;
            }
            const int64_t seconds = DaysFromCivil(year, t.month, t.day) * 86400 + t.hour * 3600 +
                                    t.minute * 60 + t.second - int64_t{t.zoneMinutes} * 60;
            line->timeUs = seconds * 1000000 + t.fractionUs;
        } else {
            line->timeUs = t.seconds * 1000000 + t.fractionUs;
        }
        if (Repeated(f, message, line->timeUs)) return Outcome::kSkip;
    }
    return Outcome::kLine;
}

int64_t PropertyInt32(std::string_view text, int32_t fallback) {
    if (text.empty()) return fallback;
    const std::string copy(text);
    char* end = nullptr;
    errno = 0;
    const intmax_t value = strtoimax(copy.c_str(), &end, 0);
    if (end == copy.c_str() || errno == ERANGE || value < INT32_MIN || value > INT32_MAX) {
        return fallback;
    }
    return value;
}

LogReader::LogReader(std::vector<std::string> inputs)
    : mImpl(std::make_unique<Impl>(std::move(inputs))) {}

LogReader::LogReader(std::string name, std::string_view data)
    : mImpl(std::make_unique<Impl>(std::move(name), data)) {}

LogReader::~LogReader() = default;

bool LogReader::Next(LogLine* line, std::string* error) { return mImpl->Next(line, error); }

const ReaderStats& LogReader::stats() const { return mImpl->stats; }

}  // namespace gc1log
