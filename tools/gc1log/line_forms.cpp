// Parsing logcat's line forms: the time, the ids, the priority, the tag and the message.
#include "line_forms.h"

#include <string.h>

#include <climits>

#include "text.h"
#include "utf8.h"

namespace gc1log {

// kUnknown leaves the switch and gives the empty string, so the result is never null.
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

std::string ModifierNames(unsigned bits) {
    // The name at index i belongs to bit i, so the order here must follow the values of the
    // modifier flags, and a new flag needs both a name and a higher loop bound. Bits 0 and 2
    // together give "year nsec".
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

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
// strchr also finds the terminating NUL of its string. Without the first test the '\0' that
// Cursor::peek returns at the end of a line would pass as a priority.
bool IsPriority(char c) { return c != '\0' && strchr("VDIWEFAS", c) != nullptr; }

// A reading position in one line, between mP and the fixed end mE. A read that fails may leave the
// position moved, so a caller that wants to try something else saves at() and goes back with
// set(), or works on a copy.
class Cursor {
public:
    explicit Cursor(std::string_view text) : mP(text.data()), mE(text.data() + text.size()) {}

    const char* at() const { return mP; }
    void set(const char* p) { mP = p; }
    bool done() const { return mP == mE; }
    // Gives '\0' past the end, so callers can look ahead without checking the length first.
    char peek(size_t ahead = 0) const {
        return static_cast<size_t>(mE - mP) > ahead ? mP[ahead] : '\0';
    }
    std::string_view rest() const { return {mP, static_cast<size_t>(mE - mP)}; }

    bool Eat(char c) {
        if (mP == mE || *mP != c) return false;
        ++mP;
        return true;
    }
    // Returns how many blanks were skipped, so a caller can demand at least one by testing for 0.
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
        // A run longer than maxDigits is refused, not split: with maxDigits 2, "123" fails, with
        // the position left after "12". *value is written only on success.
        if (n == 0 || (mP != mE && IsDigit(*mP))) return false;
        *value = v;
        if (count) *count = n;
        return true;
    }
    // Asks for exactly this many digits: with 2, "07" gives 7 while "7" fails.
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

// The number of digits gives the unit, so leading zeros count: ".045" is 45 with three digits,
// that is 45000 microseconds. Nine digits are cut to whole microseconds, so 123456789 becomes
// 123456. Any other count is refused.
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
    // Fields are filled in as they are read, so a failure can leave some of them set. ParseLine
    // gives each parser a fresh Fields for that reason.
    TimeParts& t = f->time;
    c.Spaces();
    const char* start = c.at();
    int64_t first;
    int n;
    // What follows the first number tells its meaning: a '-' makes it a year or a month, a '.'
    // makes it seconds. Twelve digits leave ample room for epoch seconds.
    if (!c.Number(&first, &n, 12)) return false;
    if (c.peek() == '-') {
        t.wall = true;
        // "2024-05-06" has four digits first and so begins with a year; "05-06" has two and begins
        // with the month, with t.year left untouched.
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
        // Fixed already ensures two digits and no sign, so this mainly sets upper limits. Second
        // 60 is let through for a leap second.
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
    // A view into the line, without the blanks before the time and without the zone after it. It
    // is valid for as long as the line's storage.
    f->timeText = std::string_view(start, static_cast<size_t>(c.at() - start));
    f->hasTime = true;

    const char* afterTime = c.at();
    if (c.Spaces() == 0) return true;
    const char sign = c.peek();
    if ((sign == '+' || sign == '-') && IsDigit(c.peek(1))) {
        c.Eat(sign);
        int hhmm;
        // "+0530" reads as 530, and 530 / 100 * 60 + 530 % 100 is 330 minutes; "-0800" gives -480.
        // A blank or the end must follow, so that digits belonging to something longer are not
        // taken for a zone.
        if (c.Fixed(4, &hhmm) && (c.peek() == ' ' || c.done())) {
            const int minutes = hhmm / 100 * 60 + hhmm % 100;
            t.zoneMinutes = sign == '+' ? minutes : -minutes;
            f->modifiers |= kZone;
            return true;
        }
    }
    // No zone, so the blanks are given back: callers ask for at least one blank after the time and
    // would fail if they had been consumed here.
    c.set(afterTime);
    return true;
}

// "uid:" before a pid: a name of up to five characters, or a number.
bool Uid(Cursor& c, Fields* f) {
    // Looks ahead without moving, so the cursor stays where it was unless the colon is found. The
    // uid itself is not stored; only the kUid flag records it.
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
    // Returns false with the cursor unmoved when there is no such column. On success it stops
    // before the blank, which the caller then requires.
    if (!IsAlpha(c.peek()) && c.peek() != '_') return false;
    size_t len = 1;
    char ch;
    while ((ch = c.peek(len)) != '\0' && (IsAlpha(ch) || IsDigit(ch) || ch == '_')) ++len;
    // The length limit and the blank keep a longer word from being taken for the column.
    if (len > 5 || c.peek(len) != ' ') return false;
    c.set(c.at() + len);
    f->modifiers |= kUid;
    return true;
}

bool Id(Cursor& c, int32_t* id) {
    int64_t v;
    int n;
    // Ten digits can exceed an int32_t, whose largest value is 2147483647, so 4294967295 passes
    // the digit limit and is refused by the second test.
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
        // A colon after a number need not mean a uid. In "123: x" no digit follows, so the cursor
        // goes back, the flag is cleared and 123 is read as the pid, with the colon left for the
        // caller.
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
    // The blank is part of the search, so a tag may hold colons itself: "a:b: c" gives the tag
    // "a:b" and the message "c".
    const size_t colon = rest.find(": ");
    if (colon != std::string_view::npos) {
        f->tag = TrimRight(rest.substr(0, colon));
        f->message = rest.substr(colon + 2);
        return true;
    }
    // An empty message whose trailing blank was lost leaves just "TAG:", which the search above
    // does not find.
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
    // The name column is optional, but if it is there, blanks must separate it from the pid.
    if (UidNameColumn(c, f) && c.Spaces() == 0) return false;
    if (!UidPid(c, f) || c.Spaces() == 0 || !Id(c, &f->tid) || c.Spaces() == 0) return false;
    if (!PriorityColumn(c)) {
        // Three numbers: the first was the uid.
        if ((f->modifiers & kUid) != 0) return false;
        f->modifiers |= kUid;
        // In "1000 234 567 I" the reads above took 1000 as the pid and 234 as the tid. As no
        // priority follows, 234 moves to the pid and 567 becomes the tid; 1000 is not kept.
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
    // A tag may contain parentheses, so each one is tried until a pid, ')' and ':' follow. In
    // "I/foo(bar)( 12): hi" the first holds no number; the second gives pid 12 and the tag
    // "foo(bar)".
    for (size_t open = rest.find('('); open != std::string_view::npos;
         open = rest.find('(', open + 1)) {
        Cursor ids(rest.substr(open + 1));
        // Each attempt works on its own copy, so a pid or a uid flag read from a rejected
        // parenthesis does not stay in *f.
        Fields tried = *f;
        if (!UidPid(ids, &tried)) continue;
        ids.Spaces();
        if (!ids.Eat(')') || !ids.Eat(':')) continue;
        // A line may end right after the colon, which gives an empty message; otherwise one blank
        // must follow, and any more belong to the message.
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
    // The time must be followed by a blank and then a body just as in brief, which is why both
    // share BriefBody.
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

}  // namespace

// "[ TIME  [uid:]PID:  TID P/TAG ]"; the message lines follow it.
bool LongHeader(std::string_view line, Fields* f) {
    Cursor c(line);
    if (!c.Eat('[') || c.Spaces() == 0 || !ParseTime(c, f) || c.Spaces() == 0) return false;
    // "PID:  TID" reads as a uid and a pid: only a second colon shows that a uid came first.
    const char* ids = c.at();
    // UidPid may set the pid, hasPid and the uid flag before the missing second colon shows that
    // its reading was wrong. Restoring the whole copy undoes them together.
    const Fields before = *f;
    // In "123:  456 I/T" UidPid takes 123 as a uid and 456 as the pid, and then no colon follows.
    // The fallback reads 123 as the pid and leaves 456 for the tid. In "1000:  123:  456" the
    // second colon is there.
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
        // Takes lower-case digits, eight at most, so the value cannot overflow the int64_t. A
        // ninth digit stays unread and fails the test for a blank below.
        while ((ch = c.peek()) != '\0' && n < 8 && (IsDigit(ch) || (ch >= 'a' && ch <= 'f'))) {
            tid = tid * 16 + (IsDigit(ch) ? ch - '0' : ch - 'a' + 10);
            c.set(c.at() + 1);
            ++n;
        }
        // "0x1f" gives 1 * 16 + 15 = 31. Eight digits can still exceed an int32_t, as 0xffffffff
        // does, and are refused.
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
    // The closing bracket is looked for at the end of the line, so a tag may contain ']' itself.
    if (rest.empty() || rest.back() != ']') return false;
    rest.remove_suffix(1);
    f->tag = TrimRight(rest);
    f->format = Format::kLong;
    return true;
}

namespace {

// "P(  PID) message  (TAG)".
bool Process(std::string_view line, Fields* f) {
    Cursor c(line);
    if (!IsPriority(c.peek()) || c.peek(1) != '(') return false;
    f->priority = c.peek();
    c.set(c.at() + 2);
    c.Spaces();
    // Empty parentheses are accepted, and hasPid is then left unset.
    if (c.peek() != ')' && !UidPid(c, f)) return false;
    c.Spaces();
    if (!c.Eat(')') || !c.Eat(' ')) return false;
    const std::string_view rest = TrimRight(c.rest());
    // The last "  (" is taken, so the message may contain parentheses of its own.
    const size_t open = rest.rfind("  (");
    if (rest.empty() || rest.back() != ')' || open == std::string_view::npos) return false;
    f->message = rest.substr(0, open);
    // In "hello  (Tag)" open is 5 and the size 12: the tag starts at 5 + 3 = 8 and has 12 - 5 - 4
    // = 3 characters. The length cannot wrap, because the ')' checked above lies after the matched
    // '('.
    f->tag = Trim(rest.substr(open + 3, rest.size() - open - 4));
    f->format = Format::kProcess;
    return true;
}

// "P/TAG: message".
bool Tag(std::string_view line, Fields* f) {
    // The length test comes before line[1] is read, and an empty line stands in as '\0', which is
    // no priority.
    if (!IsPriority(line.empty() ? '\0' : line[0]) || line.size() < 2 || line[1] != '/') {
        return false;
    }
    f->priority = line[0];
    f->format = Format::kTag;
    return TagColonMessage(line.substr(2), f);
}

using Parser = bool (*)(std::string_view, Fields*);

// Gives nullptr for kUnknown, so the result must not be called without a check. ParseLine tests
// for kUnknown before its call.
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

}  // namespace

// The known format first, then the others, most specific first.
bool ParseLine(std::string_view line, Format known, Fields* f) {
    if (known != Format::kUnknown) {
        *f = Fields();
        // *f is cleared before each attempt, so nothing a failed parser wrote reaches the next
        // one. If none succeeds, *f may still hold part of the last attempt.
        if (ParserOf(known)(line, f)) return true;
    }
    // Order matters where forms overlap: Tag would also accept "I/foo( 12): x", with "foo( 12)" as
    // its tag, so it comes after Brief.
    static const Parser kAll[] = {Threadtime, Time, LongHeader, Brief, Process, Tag};
    for (Parser parser : kAll) {
        // The known format has already failed above. For kUnknown the comparison is with nullptr,
        // which equals no entry, so all six are tried.
        if (parser == ParserOf(known)) continue;
        *f = Fields();
        if (parser(line, f)) return true;
    }
    return false;
}

bool LooksLikeThreadFormat(std::string_view line) {
    if (!IsPriority(line.empty() ? '\0' : line[0]) || line.size() < 2 || line[1] != '(') {
        return false;
    }
    // The cursor is taken by value, so each attempt starts where the caller's stands and leaves
    // that one unmoved. A colon must follow every id but the last, which needs the ')'.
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
    // Uid does not skip padding itself, so it is done here.
    afterUid.Spaces();
    Fields f;
    // "I( 123: 456)" passes the first test. "I(1000: 123: 456)" fails it at the colon after 123,
    // and passes the second once Uid has consumed "1000:". The Fields given to Uid is thrown away.
    return idsThenClose(ids, 2) || (Uid(afterUid, &f) && idsThenClose(afterUid, 2));
}

// `raw`: the library's message alone, "[Op] [Op] ...".
bool LooksLikeBareLibraryMessage(std::string_view line) {
    if (line.size() < 6 || line[0] != '[') return false;
    const size_t close = line.find("] [");
    // A close of 1 would mean empty brackets, which name no operation.
    if (close == std::string_view::npos || close < 2) return false;
    const std::string_view op = line.substr(1, close - 1);
    // For "[Op] [Op] x" close is 3, so the three characters from 6, "Op]", must equal the first
    // name and its bracket. The start cannot lie past the end, since find matched all three
    // characters up to it.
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
            // The first test finds a byte with its high bit set. The second finds a zero byte:
            // taking 1 from it sets the high bit, which the byte itself lacks. Either one leaves
            // the word to the bytewise code below, which handles one character before eight are
            // tried again.
            if ((word & (lowBits << 7)) != 0 || ((word - lowBits) & ~word & (lowBits << 7)) != 0) {
                break;
            }
            p += 8;
        }
        if (p == e) break;
        const unsigned char c = *p;
        if (c < 0x80) {
            // NUL is valid UTF-8, but this function refuses it, in step with the test on whole
            // words above.
            if (c == 0) return false;
            ++p;
            continue;
        }
        int more;
        uint32_t cp;
        // Lead bytes 0xc0 and 0xc1 are left out because they could only begin an overlong form of
        // an ASCII character.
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
            // A continuation byte with no lead byte ends up here, as do 0xf5 and above, which
            // would lie past U+10FFFF.
            return false;
        }
        // A sequence cut off by the end of the text is invalid, and this test must come before the
        // bytes after the lead are read.
        if (e - p <= more) return false;
        for (int i = 1; i <= more; ++i) {
            if ((p[i] & 0xc0) != 0x80) return false;
            // Each following byte adds six bits: e2 82 ac (hex) goes from 0x2 to 0x82 to 0x20ac,
            // the euro sign.
            cp = cp << 6 | (p[i] & 0x3f);
        }
        // Refuses what the byte patterns alone let through: overlong forms such as e0 80 80, the
        // surrogates from 0xd800 to 0xdfff, and values past 0x10ffff such as f4 90 80 80.
        if ((more == 2 && (cp < 0x800 || (cp >= 0xd800 && cp <= 0xdfff))) ||
            (more == 3 && (cp < 0x10000 || cp > 0x10ffff))) {
            return false;
        }
        p += more + 1;
    }
    return true;
}

void ReplaceBadUtf8(std::string_view text, std::string* out) {
    // The output is cleared before text is read, so text must not be a view of *out.
    out->clear();
    for (size_t i = 0; i < text.size();) {
        const size_t n = gc1tools::Utf8Length(text, i);
        if (n == 0) {
            *out += "\xef\xbf\xbd";
            // Moves on by one byte, not by the length the lead byte promises, so a good character
            // right after a broken one is kept. Every byte rejected this way gets its own U+FFFD.
            ++i;
        } else {
            out->append(text.data() + i, n);
            i += n;
        }
    }
}

int64_t DaysFromCivil(int64_t y, int m, int d) {
    // January and February count with the year before, so that a year starts in March and a leap
    // day falls at its end, where it shifts no later month.
    y -= m <= 2;
    // Division in C++ rounds toward zero, so a negative year is first moved down to get the floor:
    // -1 gives -400 / 400 = -1. That keeps yoe between 0 and 399.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    // The day of the year counted from 1 March: month 3, day 1 gives 2 / 5 + 0 = 0, and 1 January
    // gives 1532 / 5 + 0 = 306. Month and day are not checked here.
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // An era of 400 years has 146097 days, and 719468 shifts the count to start at 1970-01-01. For
    // that date y is 1969, era 4, yoe 369 and doe 135080, so 584388 + 135080 - 719468 = 0. Earlier
    // dates come out negative.
    return era * 146097 + doe - 719468;
}

}  // namespace gc1log
