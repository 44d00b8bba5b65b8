// The log reader's state, shared by the files that make it up: logcat.cpp reads the inputs and
// their lines, bugreport.cpp a bugreport's sections.
#pragma once

#include <climits>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "captures.h"
#include "input.h"
#include "line_forms.h"
#include "logcat.h"
#include "scan.h"
#include "scan_ahead.h"

namespace gc1log {

constexpr size_t kBufferSize = kReaderBuffer;
constexpr char kNextInput[] =
    "a new input begins here, so lines between it and the one before may be missing";

class LogReader::Impl {
public:
    Impl(std::vector<std::string> inputs, bool readAhead, ScanOptions scan = ScanOptions())
        : mInputs(std::move(inputs)),
          mReadAhead(readAhead),
          mScanOptions(scan),
          mBuffer(new char[kBufferSize + LineEnds::kSlack]) {}
    Impl(std::string name, std::string_view data) : Impl(std::vector<std::string>{name}, false) {
        mMemory = true;
        mData = data;
    }
    Impl(std::string name, std::unique_ptr<ByteSource> source)
        : Impl(std::vector<std::string>{std::move(name)}, false) {
        mGiven = std::move(source);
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
    void SkipQuietLines();
    bool SkipByMarks(const bool* look);
    void Pass(const ScanAhead::Stop& stop);
    // The offset in the text of a place in the buffer.
    uint64_t At(const char* p) const {
        return mRead - mEnd + static_cast<uint64_t>(p - mBuffer.get());
    }
    Outcome Examine(std::string_view text, bool hit, LogLine* line, std::string* error);
    Outcome SectionHeader(std::string_view text);
    Outcome Hand(const Fields& f, std::string_view message, std::string_view text, LogLine* line);
    void Damaged(std::string_view text);
    void Recognised(const Fields& f);
    void Describe();
    void UpdateFastPath();
    void NewSection(Section section, int boot);
    void CountLogcatLines(uint64_t end);
    void HeaderLine(std::string_view text);
    void PropertyLine(std::string_view text);
    void Divider(std::string_view text);
    void BeginPart();
    void LocalClock(const Fields& f, std::string_view text, LogLine* line);
    void ClockSet(const Fields& f, std::string_view message, LogLine* line);
    std::string Where() const { return mFileName + ":" + std::to_string(mLineNumber) + ": "; }

    std::vector<std::string> mInputs;
    bool mReadAhead;
    ScanOptions mScanOptions;
    bool mMemory = false;
    std::string_view mData;
    std::unique_ptr<ByteSource> mGiven;  // the caller's source of the one input, until opened
    size_t mIndex = 0;
    std::unique_ptr<ByteSource> mSource;
    std::string mFileName;    // the input, and within a zip the entry: "bugreport.zip:ENTRY"
    bool mPersisted = false;  // this input gave logs of logpersist's before its text
    bool mFailed = false;

    std::unique_ptr<char[]> mBuffer;  // kBufferSize bytes, and slack for LineEnds
    uint64_t mRead = 0;               // the bytes of this part read so far; the buffer ends there
    ScanAhead* mMarks = nullptr;      // mSource's marks of them, if it has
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
    std::string mReplaced;  // a message with U+FFFD for its bytes that are not UTF-8

    struct Calendar {
        int year = 2000;
        int lastMonth = 0;
    } mCalendars[2];

    uint64_t mLogcatFrom = 0;  // the line the logcat text of this section began at; 0: none

    // dumpstate prints SYSTEM LOG again after its first pass, from a time taken once the logs
    // after it were dumped, rounded down to the second: the later pass repeats the first pass's
    // end, or begins after a hole. Appended logcat runs and inputs given together are captures
    // of their own too.
    Captures mCaptures;
    bool mChained = true;             // this text is a capture of the main buffers
    int mSystemLogs = 0;              // SYSTEM LOG sections of this input so far
    std::vector<std::string> mBegun;  // buffers this capture has begun ("beginning of main")
    std::string mJoin;                // the join before the line handed out, if any

    // The line handed out before, for a move of the local clock between it and the next: its
    // wall time, where its text ends in the buffer, and the buffer's refills by then.
    bool mHandedWall = false;
    int64_t mHandedUs = 0;
    const char* mHandedEnd = nullptr;
    uint64_t mHandedRefills = 0;
    uint64_t mRefills = 0;
};

}  // namespace gc1log
