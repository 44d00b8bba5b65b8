// The log reader: reading each input's lines, recognising its format and turning a wanted line
// into a LogLine. The line forms are line_forms.cpp's, the fast scan scan.cpp's and a bugreport's
// sections bugreport.cpp's.
//
// Most lines of a phone's log are other tags'. While the format is known, a line is parsed only
// when one of the wanted tags occurs in it (searched once per buffer, not per line) or when it
// starts with '-' (section headers, logd's separators) or '*' (dumpstate's word that a command
// timed out); the others are only counted.
#include "logcat.h"

#include <string.h>

#include <algorithm>
#include <functional>
#include <string>

#include "reader.h"
#include "text.h"

namespace gc1log {
namespace {

// Examine's error when no format is known yet and a line looks like thread or raw output: with no
// tags the wanted lines cannot be told from the rest, so the read fails instead of ending with
// nothing found.
constexpr std::string_view kNoTags =
    "this log has no tags (logcat -v raw or thread); capture it with `adb logcat -v threadtime`";

}  // namespace

bool LogReader::Impl::Open(std::string* error) {
    const std::string& name = mInputs[mIndex];
    std::string why;
    std::string part;
    mSource = mGiven    ? std::move(mGiven)
              : mMemory ? OpenMemoryInput(mData, &why)
                        : OpenInput(name, &why, mReadAhead, &part, mScanOptions.threads,
                                    mScanOptions.block);
    if (!mSource) {
        *error = (part.empty() ? name : name + ":" + part) + ": " + why;
        return false;
    }
    mInputModifiers = 0;
    mInputFormats.clear();
    mSystemLogs = 0;
    mChained = true;
    // logcat rotated the log it persists from one file to the next older: a file that follows
    // the next older one goes on from it, as one capture.
    const int rank = PersistedRank(name);
    const bool rotated =
        mIndex > 0 && rank >= 0 && mPersisted && PersistedRank(mInputs[mIndex - 1]) == rank + 1;
    if (!rotated) mCaptures.Begin(Captures::kFresh, kNextInput);
    mPersisted = false;
    InputFormat input;
    input.file = name;
    input.encoding = mSource->encoding();
    input.unpacked = mSource->unpacked();
    stats.inputs.push_back(std::move(input));
    BeginPart();
    return true;
}

// The text of an input, or of one entry of its zip, begins: its lines are numbered from 1. The
// logs logpersist kept go on one from the other, as one capture.
void LogReader::Impl::BeginPart() {
    mBegin = mEnd = 0;
    mEof = mSkippingOverlong = mHitsValid = false;
    mLineEnds.Reset();
    mLineNumber = 0;
    mRead = 0;
    mMarks = mSource->scanAhead();
    const std::string part = mSource->part();
    mFileName = part.empty() ? mInputs[mIndex] : mInputs[mIndex] + ":" + part;
    if (PersistedRank(part.empty() ? mInputs[mIndex] : part) >= 0) mPersisted = true;
    if (!part.empty() && PersistedRank(part) >= 0) ++stats.inputs.back().persistedLogs;
    mLogcatFrom = 0;
    NewSection(Section::kPlain, 0);
}

void LogReader::Impl::NewSection(Section section, int boot) {
    CountLogcatLines(mLineNumber);
    mHandedWall = false;
    mSection = section;
    mBegun.clear();
    mBoot = boot;
    mFormat = Format::kUnknown;
    mInWantedEntry = false;
    UpdateFastPath();
}

// Counts the lines of logcat text since it began, up to end (not included).
void LogReader::Impl::CountLogcatLines(uint64_t end) {
    // mLogcatFrom is the 1-based first line of the text, 0 when none is open. From 11 up to 21
    // adds 10 lines. NewSection passes the current line, which is left out; Next passes one past
    // the last line, so that the last line counts.
    if (mLogcatFrom != 0 && end > mLogcatFrom) stats.inputs.back().logcatLines += end - mLogcatFrom;
    mLogcatFrom = 0;
}

// Derives the two flags Next tests for each line, so call it after changing mSection, mFormat or
// mInWantedEntry; stale flags would drop lines. Lines cannot be skipped by tag while the format is
// unknown, nor inside a wanted `long` entry, whose message lines carry no tag.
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
    ++mRefills;
    if (keep > 0) memmove(mBuffer.get(), mBuffer.get() + mBegin, keep);
    if (mMarks != nullptr) mMarks->Release(mRead - keep);
    mBegin = 0;
    mEnd = keep;
    const ssize_t n = mSource->Read(mBuffer.get() + mEnd, kBufferSize - mEnd);
    if (n < 0) {
        *error = mFileName + ": " + mSource->error();
        return Refilled::kError;
    }
    mRead += static_cast<uint64_t>(n);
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
        const char* stop = mBuffer.get() + mEnd;
        uint64_t tag;
        ScanAhead::Stop line;
        if (mMarks != nullptr && mMarks->Covers(At(start), At(stop))) {
            mNextHit = mMarks->NextTag(At(start), At(stop), &tag, &line) ? start + (tag - At(start))
                                                                         : stop;
        } else {
            mNextHit = FindWantedTag(start, stop);
        }
        mHitsValid = true;
    }
    return mNextHit < end;
}

void LogReader::Impl::Pass(const ScanAhead::Stop& stop) {
    mBegin = static_cast<size_t>(stop.at - At(mBuffer.get()));
    stats.lines += stop.line - mLineNumber;
    mLineNumber = stop.line;
}

// SkipQuietLines by the marks of the threads that read ahead, where they hold: the next line to
// look at, and the next wanted tag, are where they say, and the lines before are counted. False
// where the lines from mBegin on are still to be scanned: the marks do not hold, or it passed to
// the last line a mark knows.
bool LogReader::Impl::SkipByMarks(const bool* look) {
    const char* data = mBuffer.get();
    const uint64_t from = At(data + mBegin), end = At(data + mEnd);
    if (mMarks == nullptr || !mMarks->Covers(from, end)) return false;
    uint64_t bound = end;
    bool tagged = false;
    ScanAhead::Stop stop;
    if (!mSkipAll) {
        uint64_t tag;
        tagged = mMarks->NextTag(from, end, &tag, &stop);
        mHitsValid = true;
        mNextHit = tagged ? data + (tag - At(data)) : data + mEnd;
        if (tagged) bound = stop.at + 1;
    }
    ScanAhead::Stop line;
    if (mMarks->NextLine(from, bound, look, &line)) {
        Pass(line);
    } else if (tagged) {
        Pass(stop);
    } else {
        if (mMarks->LastLine(from, end, &line)) Pass(line);
        return false;
    }
    return true;
}

// Passes over the lines before the next one the fast path would look at, counting them, a
// buffer's worth at a time rather than line by line.
void LogReader::Impl::SkipQuietLines() {
    const bool* look = mSkipAll                   ? kSectionEnd.marked
                       : mFormat == Format::kLong ? kLongFormat.marked
                                                  : kKnownFormat.marked;
    if (SkipByMarks(look)) return;
    const char* data = mBuffer.get();
    const char* start = data + mBegin;
    const char* stop = data + mEnd;
    Skipped skipped;
    if (mSkipAll) {
        skipped = SkipLines(start, stop, look, kMaxLineLength);
    } else if (mHitsValid && mNextHit >= start) {
        skipped = SkipLines(start, mNextHit, look, kMaxLineLength);
    } else {
        // The next wanted tag is looked for on the way.
        const char* tag;
        skipped = SkipToWantedTag(start, stop, look, kMaxLineLength, &tag);
        mHitsValid = tag != nullptr;
        if (mHitsValid) mNextHit = tag;
    }
    mBegin = static_cast<size_t>(skipped.next - data);
    mLineNumber += skipped.lines;
    stats.lines += skipped.lines;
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
        if (mSkipAll || mSkipOthers) SkipQuietLines();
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
                stats.inputs.back().lines += mLineNumber;
                if (mSource->NextPart()) {
                    BeginPart();
                    continue;
                }
                if (!mSource->error().empty()) {
                    *error = mFileName + ": " + mSource->error();
                    mFailed = true;
                    return false;
                }
                stats.inputs.back().replacedCharacters = mSource->replaced();
                mMarks = nullptr;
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
        if (mSkipOthers && first != '-' && first != '*') {
            hit = HasWantedTag(start, stop);
            if (!hit && (mFormat != Format::kLong || (first != '[' && first != '\x1b'))) continue;
        } else {
            hit = HasWantedTag(start, stop);
        }
        // A line ends at its LF and the CRs before it: a pty writes CR LF, and a Windows
        // redirect in text mode adds another CR.
        std::string_view text(start, length);
        while (!text.empty() && text.back() == '\r') text.remove_suffix(1);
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

// Called for the line that first shows a format or modifier, before that line is handed out, so
// that the statistics and the fast path already fit it.
void LogReader::Impl::Recognised(const Fields& f) {
    // In a plain log the logcat text counts from the first recognised line; what stands before it
    // is not included.
    if (mSection == Section::kPlain && mLogcatFrom == 0) mLogcatFrom = mLineNumber;
    mFormat = f.format;
    InputFormat& input = stats.inputs.back();
    const std::string name = FormatName(f.format);
    // The spaces on both sides make whole names match: "time" is not found in " threadtime ",
    // while a bare search would find it and leave it out of the list.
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

// Decides what a line is, in an order that matters: section headers come before the skip test, or
// a skipped section would have no end; the bugreport's own sections come before the message
// formats; and colours are removed before anything is parsed.
LogReader::Impl::Outcome LogReader::Impl::Examine(std::string_view text, bool hit, LogLine* line,
                                                  std::string* error) {
    if (!text.empty() && text[0] == '-') {
        // The prefix and the suffix are 7 characters each. Without the length test "------
        // ------", 13 characters, would match both by sharing its one space.
        if (StartsWith(text, "------ ") && text.size() >= 14 && EndsWith(text, " ------")) {
            return SectionHeader(text);
        }
        // logcat's "--------- beginning of main", "--------- switch to system".
        if (StartsWith(text, "--------- ")) {
            Divider(text);
            return Outcome::kSkip;
        }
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
    if (mSection == Section::kLogcat && StartsWith(text, "*** command '") &&
        text.find("' timed out") != std::string_view::npos) {
        InputFormat& input = stats.inputs.back();
        if (input.timedOutSections++ == 0) input.firstTimedOut = text.substr(0, kKeptTextBytes);
        return Outcome::kSkip;
    }
    unsigned color = 0;
    if (memchr(text.data(), '\x1b', text.size()) != nullptr) {
        // Removes each escape sequence from ESC '[' to its final byte, 0x40 to 0x7e: of
        // "\x1b[31mE" only "E" stays. A sequence cut off by the line's end takes the rest with it.
        // The result lives in a member because the LogLine's views point into it after this
        // returns.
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

    // The lines after a wanted `long` header are its message, each handed out as a line of its own
    // with the header's fields, until an empty line or the next header. That header falls through
    // to be parsed below.
    if (mFormat == Format::kLong && mInWantedEntry) {
        Fields next;
        if (text.empty()) {
            mInWantedEntry = false;
            UpdateFastPath();
            return Outcome::kSkip;
        }
        if (!LongHeader(text, &next)) {
            Fields f = mHeader;
            // The header's own views may point at text since overwritten by Refill or by a later
            // uncoloured line, so the copies replace them.
            f.tag = mHeaderTag;
            f.timeText = mHeaderTime;
            return Hand(f, text, text, line);
        }
        mInWantedEntry = false;
    }
    if (text.empty()) return Outcome::kSkip;
    // Tested only until a format is recognised, so such text inside a running log does not turn it
    // into a bugreport.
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
        // Without a hit the line is simply not a message, such as a stray line of other text, and
        // is passed over uncounted.
        if (hit) Damaged(text);
        return Outcome::kSkip;
    }
    f.modifiers |= color;
    if (mFormat != f.format || (f.modifiers & ~mInputModifiers) != 0) Recognised(f);
    // A header yields no line itself; its fields are kept for the message lines that follow.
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
    // A hit says only that a wanted tag occurs somewhere in the line, perhaps in another tag's
    // message; the parsed tag decides.
    if (!IsWanted(f.tag)) return Outcome::kSkip;
    if (f.format == Format::kBrief || f.format == Format::kProcess || f.format == Format::kTag) {
        stats.sawTimelessFormat = true;
    }
    return Hand(f, f.message, text, line);
}

// AlarmManagerService writes "Setting time of day to sec=N" just before it sets the clock to N
// seconds (and the milliseconds it does not print) since the epoch. The line's own time is on
// the old clock, local or UTC, and zones are whole quarter hours apart: the set moves the clock by
// N less that time, modulo 15 minutes, where that is under 7.5 minutes (network time's daily
// nudges). Such a set is measured across; a larger one, or one whose N cannot be read, joins the
// text.
void LogReader::Impl::ClockSet(const Fields& f, std::string_view message, LogLine* line) {
    constexpr int64_t kQuarterUs = int64_t{15} * 60 * 1000000;
    const std::string_view digits = message.substr(std::string_view(kClockMessage).size());
    int64_t seconds = 0;
    size_t n = 0;
    while (n < digits.size() && n < 12 && digits[n] >= '0' && digits[n] <= '9') {
        seconds = seconds * 10 + (digits[n++] - '0');
    }
    // A wall time (local, or UTC with its zone), or seconds since the epoch (UTC); seconds since
    // boot never reach 10^9.
    const bool onTheClock = f.time.wall || line->timeUs >= int64_t{1000000000} * 1000000;
    if (n > 0 && n < 12 && f.hasTime && onTheClock) {
        int64_t set = (seconds * 1000000 - line->timeUs) % kQuarterUs;
        if (set > kQuarterUs / 2) set -= kQuarterUs;
        if (set < -kQuarterUs / 2) set += kQuarterUs;
        if (set > -kQuarterUs / 2 && set < kQuarterUs / 2) {
            line->clockShiftUs = set;
            line->clockSet = true;
            return;
        }
    }
    mHandedWall = false;  // the times after are on another clock, whatever they show
    mCaptures.ClockSet(std::string(f.tag) + ": " + std::string(message));
}

// Local time without a zone moves by a whole number of quarter hours where daylight saving
// begins or ends (and where the zone changes). Where the time column jumps by about that much
// between two lines handed out, and no line of the text between them (of any tag) falls inside
// the jump, the second line says so; the session model judges whether the rest of the jump is
// short enough to be the time that passed. Only text still in the buffer can be looked at.
void LogReader::Impl::LocalClock(const Fields& f, std::string_view text, LogLine* line) {
    const bool before = mHandedWall && mHandedRefills == mRefills;
    const int64_t beforeUs = mHandedUs;
    const char* between = mHandedEnd;
    const bool wall = f.hasTime && f.time.wall && (f.modifiers & kZone) == 0;
    // A line's text may be a copy (without its colours, or its bytes that are not UTF-8).
    const bool inBuffer =
        text.data() >= mBuffer.get() && text.data() + text.size() <= mBuffer.get() + mEnd;
    mHandedWall = wall;
    mHandedUs = line->timeUs;
    mHandedEnd = inBuffer ? text.data() + text.size() : nullptr;
    mHandedRefills = mRefills;
    constexpr int64_t kQuarterUs = int64_t{15} * 60 * 1000000;
    const int64_t jump = line->timeUs - beforeUs;
    if (!before || !wall || (jump < kQuarterUs / 2 && jump > -kQuarterUs / 2)) return;
    // Only text between the two lines in the buffer can be looked at.
    if (mFormat == Format::kLong || between == nullptr || !inBuffer || between > text.data()) {
        return;
    }
    const int64_t shift =
        (jump >= 0 ? jump + kQuarterUs / 2 : jump - kQuarterUs / 2) / kQuarterUs * kQuarterUs;
    if (shift == 0) return;
    const int64_t rest = jump - shift;
    const int64_t margin = (rest < 0 ? -rest : rest) + 1000000;
    const int64_t low = std::min(beforeUs, line->timeUs) + margin;
    const int64_t high = std::max(beforeUs, line->timeUs) - margin;
    std::string_view betweenText(between, static_cast<size_t>(text.data() - between));
    while (!betweenText.empty()) {
        const size_t end = betweenText.find('\n');
        const std::string_view other = betweenText.substr(0, end);
        betweenText.remove_prefix(end == std::string_view::npos ? betweenText.size() : end + 1);
        Fields g;
        if (other.empty() || !ParseLine(other, mFormat, &g) || !g.hasTime || !g.time.wall) {
            continue;
        }
        const TimeParts& t = g.time;
        const int year = t.year != 0 ? t.year : mCalendars[mBoot].year;
        const int64_t us = (DaysFromCivil(year, t.month, t.day) * 86400 + t.hour * 3600 +
                            t.minute * 60 + t.second) *
                               1000000 +
                           t.fractionUs;
        if (us > low && us < high) return;
    }
    line->clockShiftUs = shift;
    line->clockRestUs = rest;
}

// A line with a wanted tag that could not be read. The input keeps the first with the library's
// tag, so that a report can show what went wrong with its lines.
void LogReader::Impl::Damaged(std::string_view text) {
    ++stats.damagedLines;
    if (text.find(kLibraryTag) == std::string_view::npos) return;
    InputFormat& input = stats.inputs.back();
    if (input.damagedLines++ == 0) {
        input.firstDamagedLine = mLineNumber;
        input.firstDamagedText = std::string(text.substr(0, kKeptTextBytes));
        input.firstDamagedFile = mFileName;
    }
}

LogReader::Impl::Outcome LogReader::Impl::Hand(const Fields& f, std::string_view message,
                                               std::string_view text, LogLine* line) {
    if (IsClockTag(f.tag) && !StartsWith(message, kClockMessage)) return Outcome::kSkip;
    if (!ValidUtf8(text)) {
        if (memchr(text.data(), '\0', text.size()) != nullptr) {
            Damaged(text);
            return Outcome::kSkip;
        }
        // Without -v printable logcat copies a message's bytes as they are.
        ++stats.strayByteLines;
        ReplaceBadUtf8(message, &mReplaced);
        message = mReplaced;
    }
    *line = LogLine();
    line->file = mFileName;
    line->input = mInputs[mIndex];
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
    line->text = text;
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
        // A repeat is matched to the millisecond: logpersist writes microseconds, dumpstate's
        // SYSTEM LOG milliseconds of the same entries. Each line is repeated at most once, so
        // lines of one millisecond still count as many times as they were written.
        const int64_t ms = line->timeUs / 1000;
        uint64_t key = std::hash<std::string_view>()(message);
        for (const int64_t part : {ms, int64_t{f.pid}, int64_t{f.tid}, int64_t{f.priority}}) {
            key = (key ^ static_cast<uint64_t>(part)) * 0x100000001b3ull;
        }
        key ^= std::hash<std::string_view>()(f.tag);
        if (mCaptures.Repeats(ms, key)) {
            ++stats.inputs.back().repeatedLines;
            return Outcome::kSkip;
        }
    }
    LocalClock(f, text, line);
    if (IsClockTag(f.tag)) ClockSet(f, message, line);
    line->stretch = mCaptures.Stretch(line->hasTime, line->timeUs, mLineNumber, mIndex, &mJoin);
    line->join = mJoin;
    line->clockJoin = StartsWith(mJoin, kClockJoin);
    return Outcome::kLine;
}

// logcat prints "beginning of" once a run for each buffer: a buffer begun again is a new run,
// appended to the text of the one before.
void LogReader::Impl::Divider(std::string_view text) {
    constexpr std::string_view kBeginning = "--------- beginning of ";
    if (!StartsWith(text, kBeginning)) return;
    const std::string buffer(Trim(text.substr(kBeginning.size())));
    // For main, system, main the third divider starts a new run. The list is then emptied and
    // holds main alone, so the system divider that follows belongs to that run and starts no
    // other.
    if (std::find(mBegun.begin(), mBegun.end(), buffer) != mBegun.end()) {
        mBegun.clear();
        mCaptures.Begin(mChained ? Captures::kChained : Captures::kApart,
                        "a new logcat run begins (its \"beginning of " + buffer +
                            "\" comes again) and repeats no line of the one before: the buffer "
                            "was cleared, or the phone rebooted");
    }
    mBegun.push_back(buffer);
}

LogReader::LogReader(std::vector<std::string> inputs, bool readAhead, ScanOptions scan)
    : mImpl(std::make_unique<Impl>(std::move(inputs), readAhead, scan)) {}

LogReader::LogReader(std::string name, std::string_view data)
    : mImpl(std::make_unique<Impl>(std::move(name), data)) {}

LogReader::LogReader(std::string name, std::unique_ptr<ByteSource> source)
    : mImpl(std::make_unique<Impl>(std::move(name), std::move(source))) {}

LogReader::~LogReader() = default;

bool LogReader::Next(LogLine* line, std::string* error) { return mImpl->Next(line, error); }

const ReaderStats& LogReader::stats() const { return mImpl->stats; }

}  // namespace gc1log
