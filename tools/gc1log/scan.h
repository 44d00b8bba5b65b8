// The reader's fast path: finding the wanted tags and the line ends in a buffer.
#pragma once

#include <string.h>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "logcat.h"

namespace gc1log {

// The first place in [p, e) where a wanted tag (or the clock's message) starts, or e. Where SSE2 is
// there, sixteen places are tried at once on the first and last bytes of each tag: one pass over
// the buffer for all of them, several times faster than memmem for each.
const char* FindWantedTag(const char* p, const char* e);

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

// Where SkipLines stopped, and the lines it passed over.
struct Skipped {
    const char* next;  // where the line it stopped at begins
    uint64_t lines;    // the lines before it
};

// From p, where a line begins, passes over whole lines until the first that begins with a byte
// that look (256 entries) marks, is longer than maxLength or holds stop, the end of what it may
// read (a wanted tag's place, or the buffer's end): a block of 64 bytes costs a few vector
// compares and a line a bit scan. Reads up to 63 bytes past stop, as LineEnds.
Skipped SkipLines(const char* p, const char* stop, const bool* look, size_t maxLength);

// SkipLines up to e, the end of the text, that finds the wanted tags on the way, in the same
// pass: it stops at the line holding the first wanted tag from p on as well, and gives that
// tag's place in *tag (e when there is none), or nullptr when it stopped at a line before the
// tag was found.
Skipped SkipToWantedTag(const char* p, const char* e, const bool* look, size_t maxLength,
                        const char** tag);

inline bool IsClockTag(std::string_view tag) {
    return tag == "AlarmManagerService" || tag == "SystemClockTime";
}

inline bool IsWanted(std::string_view tag) {
    return tag == kLibraryTag || tag == kChattyTag || IsClockTag(tag);
}

// The longest of the wanted tags: how far past a block its last tag may reach.
constexpr size_t kLongestWanted = sizeof(kClockMessage) - 1;

// The first bytes of the lines the fast path looks at without a wanted tag in them: in a
// section read only for its end, in a known format, and in `long` (which holds the others).
struct FirstBytes {
    constexpr explicit FirstBytes(std::string_view bytes) : marked() {
        for (const char c : bytes) marked[static_cast<unsigned char>(c)] = true;
    }
    bool marked[256];
};
constexpr FirstBytes kSectionEnd("-");
constexpr FirstBytes kKnownFormat("-*");
constexpr FirstBytes kLongFormat("-*[\x1b");

// What the reader's fast path stops at in a block of text, found ahead of it (scan_ahead.h).
struct ScanMark {
    enum Kind : uint8_t {
        kLine,    // a line that begins with one of the bytes the fast path looks at
        kTag,     // a wanted tag (or the clock's message)
        kAnchor,  // a line begins here: one every kAnchorBytes or so
    };
    Kind kind;
    uint8_t byte;       // kLine: the line's first byte; kTag: the tag's length
    uint32_t at;        // kLine, kAnchor: where the line begins; kTag: where the tag begins
    uint32_t lines;     // the line ends in the block before at
    int64_t lineBegin;  // kTag: where its line begins; -1: in a block before
};

struct BlockMarks {
    static constexpr size_t kAnchorBytes = 16 * 1024;
    uint64_t lines = 0;           // the line ends in the block
    int64_t firstEnd = -1;        // where the first and the last of them are; -1: none
    int64_t lastEnd = -1;         //
    bool longLine = false;        // a line between two of them is longer than maxLength
    std::vector<ScanMark> marks;  // in the order of at
};

// The marks of the size bytes at p, where the text goes on to e (so that a tag that begins in the
// block is seen whole); lineAtP: a line begins at p. look marks the first bytes of kLine. Reads up
// to 63 bytes past e, as LineEnds.
void MarkBlock(const char* p, size_t size, const char* e, bool lineAtP, const bool* look,
               size_t maxLength, BlockMarks* marks);

}  // namespace gc1log
