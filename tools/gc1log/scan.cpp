// The search for the wanted tags and the pass over lines between them: sixteen places at a time
// with SSE2 or NEON, thirty-two where the CPU has AVX2 (chosen once, at the first call).
#include "scan.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
// Set by architecture, not by compiler flags: the AVX2 functions carry their own target attribute,
// so they build without -mavx2 and are reached only after __builtin_cpu_supports says yes.
#define GC1LOG_AVX2 1
#endif
#if defined(__ARM_NEON) && defined(__aarch64__)
#include <arm_neon.h>
// Limited to aarch64 because vpaddq_u8, which Bits64 relies on, does not exist on 32-bit ARM.
#define GC1LOG_NEON 1
#endif

#include <algorithm>

namespace gc1log {
namespace {

// Tags must not be empty, since the searches take front() and back() of each. A fourth entry also
// needs a fourth compare in Candidates16, Candidates32 and MasksAvx2, which spell the tags out by
// index.
constexpr std::string_view kWanted[] = {kLibraryTag, kChattyTag, kClockMessage};
constexpr size_t kTags = sizeof(kWanted) / sizeof(kWanted[0]);
// A tag that starts on the last byte of a block ends at most kLongest - 1 bytes further on; the
// loop bounds below are built on this.
constexpr size_t kLongest = std::max({kWanted[0].size(), kWanted[1].size(), kWanted[2].size()});
static_assert(kLongest == kLongestWanted, "scan.h names the longest tag");

// The size of the wanted tag that starts at at and ends before e; 0 when none does.
size_t TagSizeAt(const char* at, const char* e) {
    for (std::string_view tag : kWanted) {
        // The length is tested first so that memcmp does not read past e when a tag is cut off by
        // the end of the text.
        if (static_cast<size_t>(e - at) >= tag.size() && memcmp(at, tag.data(), tag.size()) == 0) {
            return tag.size();
        }
    }
    return 0;
}

bool WantedAt(const char* at, const char* e) { return TagSizeAt(at, e) != 0; }

// What is left after the wide loops: a place where a tag starts, or e.
const char* FindRest(const char* p, const char* e) {
    // Each tag is searched for on its own, so the smallest hit has to be kept: a tag later in
    // kWanted may stand earlier in the text. With neither SSE2 nor NEON this is the whole search.
    const char* found = e;
    for (std::string_view tag : kWanted) {
        const void* at = memmem(p, static_cast<size_t>(e - p), tag.data(), tag.size());
        if (at != nullptr) found = std::min(found, static_cast<const char*>(at));
    }
    return found;
}

// The places in 16 (or 32) bytes at p where a tag's first and last bytes both match, as a mask.
// The tags are spelled out rather than looped over, so that the compiler keeps every vector in a
// register.
#ifdef __SSE2__
inline unsigned Candidates16(const char* p, const __m128i* first, const __m128i* last) {
    const auto load = [p](size_t at) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
    };
    const __m128i bytes = load(0);
    // Place i is a candidate when byte i is the tag's first byte and byte i + size - 1 its last.
    // For a tag of 5 bytes, p[0..15] is compared with the first byte and p[4..19] with the last.
    // The bytes between are not looked at, so callers confirm a candidate with WantedAt or
    // TagSizeAt.
    const __m128i a = _mm_and_si128(_mm_cmpeq_epi8(bytes, first[0]),
                                    _mm_cmpeq_epi8(load(kWanted[0].size() - 1), last[0]));
    const __m128i b = _mm_and_si128(_mm_cmpeq_epi8(bytes, first[1]),
                                    _mm_cmpeq_epi8(load(kWanted[1].size() - 1), last[1]));
    const __m128i c = _mm_and_si128(_mm_cmpeq_epi8(bytes, first[2]),
                                    _mm_cmpeq_epi8(load(kWanted[2].size() - 1), last[2]));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(a, b), c)));
}

const char* FindSse2(const char* p, const char* e) {
    static_assert(kTags == 3, "Candidates16 spells out three tags");
    __m128i first[kTags], last[kTags];
    for (size_t i = 0; i < kTags; ++i) {
        first[i] = _mm_set1_epi8(kWanted[i].front());
        last[i] = _mm_set1_epi8(kWanted[i].back());
    }
    // The load for the longest tag's last byte covers 16 bytes from p + kLongest - 1, so with this
    // much text left no load passes e.
    while (e - p >= static_cast<ptrdiff_t>(16 + kLongest - 1)) {
        // mask &= mask - 1 drops the lowest set bit (10100 becomes 10000), so candidates are tried
        // in the order of their places and the first one confirmed is the earliest tag.
        for (unsigned mask = Candidates16(p, first, last); mask != 0; mask &= mask - 1) {
            const char* at = p + __builtin_ctz(mask);
            if (WantedAt(at, e)) return at;
        }
        // A tag lying across the step is not lost: it is found from the block its first byte is
        // in, as the last-byte loads reach into the next.
        p += 16;
    }
    return FindRest(p, e);
}
#endif

#ifdef GC1LOG_AVX2
__attribute__((target("avx2"))) inline __m256i Load32(const char* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// bytes must be the 32 bytes at p. The caller loads them once and shares them between the tags;
// only the last-byte load differs from tag to tag.
__attribute__((target("avx2"))) inline __m256i Tag32(const __m256i& bytes, const char* p,
                                                     size_t tag, const __m256i* first,
                                                     const __m256i* last) {
    return _mm256_and_si256(_mm256_cmpeq_epi8(bytes, first[tag]),
                            _mm256_cmpeq_epi8(Load32(p + kWanted[tag].size() - 1), last[tag]));
}

// The 32-place form of Candidates16. The cast to unsigned matters: place 31 sets the sign bit of
// the int that movemask returns, and mask - 1 in the caller needs unsigned arithmetic.
__attribute__((target("avx2"))) inline unsigned Candidates32(const char* p, const __m256i* first,
                                                             const __m256i* last) {
    const __m256i bytes = Load32(p);
    return static_cast<unsigned>(_mm256_movemask_epi8(_mm256_or_si256(
        _mm256_or_si256(Tag32(bytes, p, 0, first, last), Tag32(bytes, p, 1, first, last)),
        Tag32(bytes, p, 2, first, last))));
}

__attribute__((target("avx2"))) const char* FindAvx2(const char* p, const char* e) {
    __m256i first[kTags], last[kTags];
    for (size_t i = 0; i < kTags; ++i) {
        first[i] = _mm256_set1_epi8(kWanted[i].front());
        last[i] = _mm256_set1_epi8(kWanted[i].back());
    }
    while (e - p >= static_cast<ptrdiff_t>(32 + kLongest - 1)) {
        for (unsigned mask = Candidates32(p, first, last); mask != 0; mask &= mask - 1) {
            const char* at = p + __builtin_ctz(mask);
            if (WantedAt(at, e)) return at;
        }
        p += 32;
    }
    // Fewer than 32 + kLongest - 1 bytes remain; FindSse2 may still take steps of 16 before it
    // hands the tail to FindRest.
    return FindSse2(p, e);
}
#endif

#ifdef GC1LOG_NEON
// The 64 compares of c, 16 bytes each, as a mask of bits: each byte's lane weighted by its bit
// within 8, then added up pairwise.
inline uint64_t Bits64(uint8x16_t c0, uint8x16_t c1, uint8x16_t c2, uint8x16_t c3) {
    // A matching lane is 0xFF, so the AND leaves just its weight. Three rounds of pairwise adds
    // then fold each 8 lanes into one byte: matches in lanes 0 and 3 give 1 + 8 = 9, bits 0 and 3.
    // The weights within 8 lanes are distinct and add up to at most 255, so nothing carries over.
    const uint8x16_t weights = {1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128};
    const uint8x16_t sum01 = vpaddq_u8(vandq_u8(c0, weights), vandq_u8(c1, weights));
    const uint8x16_t sum23 = vpaddq_u8(vandq_u8(c2, weights), vandq_u8(c3, weights));
    // Adding the same vector to itself pairwise leaves the 8 result bytes twice; the low 64-bit
    // lane is enough.
    const uint8x16_t sum = vpaddq_u8(vpaddq_u8(sum01, sum23), vpaddq_u8(sum01, sum23));
    return vgetq_lane_u64(vreinterpretq_u64_u8(sum), 0);
}

inline uint8x16_t Load16(const char* p) { return vld1q_u8(reinterpret_cast<const uint8_t*>(p)); }

// Gives 0xFF or 0 per place rather than bits, because NEON has no movemask; callers pass four
// results to Bits64 for one mask of 64 places.
inline uint8x16_t Candidates16Neon(const char* p, const uint8x16_t* first, const uint8x16_t* last) {
    const uint8x16_t bytes = Load16(p);
    uint8x16_t any = vdupq_n_u8(0);
    for (size_t i = 0; i < kTags; ++i) {
        any = vorrq_u8(any, vandq_u8(vceqq_u8(bytes, first[i]),
                                     vceqq_u8(Load16(p + kWanted[i].size() - 1), last[i])));
    }
    return any;
}

const char* FindNeon(const char* p, const char* e) {
    uint8x16_t first[kTags], last[kTags];
    for (size_t i = 0; i < kTags; ++i) {
        first[i] = vdupq_n_u8(static_cast<uint8_t>(kWanted[i].front()));
        last[i] = vdupq_n_u8(static_cast<uint8_t>(kWanted[i].back()));
    }
    // The farthest load starts at p + 48 + kLongest - 1 and takes 16 bytes, which is exactly this
    // bound.
    while (e - p >= static_cast<ptrdiff_t>(64 + kLongest - 1)) {
        uint64_t mask =
            Bits64(Candidates16Neon(p, first, last), Candidates16Neon(p + 16, first, last),
                   Candidates16Neon(p + 32, first, last), Candidates16Neon(p + 48, first, last));
        for (; mask != 0; mask &= mask - 1) {
            const char* at = p + __builtin_ctzll(mask);
            if (WantedAt(at, e)) return at;
        }
        p += 64;
    }
    return FindRest(p, e);
}
#endif

// The line ends in 64-byte blocks at p, a mask of bits each.
constexpr size_t kChunk = 8;

#ifdef __SSE2__
// Reads whole blocks whatever the text's end, so callers must own the bytes up to the next
// multiple of 64 and drop the bits that lie past their end.
void LineEndsPlain(const char* p, size_t blocks, uint64_t* masks) {
    const __m128i newline = _mm_set1_epi8('\n');
    for (size_t b = 0; b < blocks; ++b, p += 64) {
        uint64_t mask = 0;
        for (int i = 0; i < 4; ++i) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
            // Each quarter is widened to 64 bits before the shift. A newline at byte 37 is bit 5
            // of quarter 2 and lands on bit 5 + 32 = 37.
            mask |=
                uint64_t{static_cast<uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, newline)))}
                << (16 * i);
        }
        masks[b] = mask;
    }
}
#elif defined(GC1LOG_NEON)
void LineEndsPlain(const char* p, size_t blocks, uint64_t* masks) {
    const uint8x16_t newline = vdupq_n_u8('\n');
    for (size_t b = 0; b < blocks; ++b, p += 64) {
        masks[b] = Bits64(vceqq_u8(Load16(p), newline), vceqq_u8(Load16(p + 16), newline),
                          vceqq_u8(Load16(p + 32), newline), vceqq_u8(Load16(p + 48), newline));
    }
}
#else
void LineEndsPlain(const char* p, size_t blocks, uint64_t* masks) {
    for (size_t b = 0; b < blocks; ++b, p += 64) {
        masks[b] = 0;
        // The same layout as the vector versions, bit i for byte i, so callers need not know which
        // one ran.
        for (int i = 0; i < 64; ++i) masks[b] |= uint64_t{p[i] == '\n'} << i;
    }
}
#endif

#ifdef GC1LOG_AVX2
__attribute__((target("avx2"))) void LineEndsAvx2(const char* p, size_t blocks, uint64_t* masks) {
    const __m256i newline = _mm256_set1_epi8('\n');
    for (size_t b = 0; b < blocks; ++b, p += 64) {
        // Without the cast to uint32_t, a newline at byte 31 would make the int negative, and
        // widening it would set bits 32 to 63 of the mask as well.
        const auto low =
            static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(Load32(p), newline)));
        const auto high =
            static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(Load32(p + 32), newline)));
        masks[b] = uint64_t{high} << 32 | low;
    }
}
#endif

// The line ends and the places where a wanted tag may start (its first and last bytes match),
// in 64-byte blocks at p, a mask of bits each.
#ifdef __SSE2__
void MasksPlain(const char* p, size_t blocks, uint64_t* ends, uint64_t* candidates) {
    // Besides the blocks themselves this reads up to kLongest - 1 bytes after them, for the last
    // bytes of tags that start near the end.
    __m128i first[kTags], last[kTags];
    for (size_t i = 0; i < kTags; ++i) {
        first[i] = _mm_set1_epi8(kWanted[i].front());
        last[i] = _mm_set1_epi8(kWanted[i].back());
    }
    LineEndsPlain(p, blocks, ends);
    for (size_t b = 0; b < blocks; ++b, p += 64) {
        uint64_t mask = 0;
        // Candidates16 sets no bit above 15, so the four parts fill separate quarters of the mask.
        for (int i = 0; i < 4; ++i)
            mask |= uint64_t{Candidates16(p + 16 * i, first, last)} << (16 * i);
        candidates[b] = mask;
    }
}
#elif defined(GC1LOG_NEON)
void MasksPlain(const char* p, size_t blocks, uint64_t* ends, uint64_t* candidates) {
    uint8x16_t first[kTags], last[kTags];
    for (size_t i = 0; i < kTags; ++i) {
        first[i] = vdupq_n_u8(static_cast<uint8_t>(kWanted[i].front()));
        last[i] = vdupq_n_u8(static_cast<uint8_t>(kWanted[i].back()));
    }
    LineEndsPlain(p, blocks, ends);
    for (size_t b = 0; b < blocks; ++b, p += 64) {
        candidates[b] =
            Bits64(Candidates16Neon(p, first, last), Candidates16Neon(p + 16, first, last),
                   Candidates16Neon(p + 32, first, last), Candidates16Neon(p + 48, first, last));
    }
}
#else
void MasksPlain(const char* p, size_t blocks, uint64_t* ends, uint64_t* candidates) {
    LineEndsPlain(p, blocks, ends);
    for (size_t b = 0; b < blocks; ++b, p += 64) {
        candidates[b] = 0;
        for (int i = 0; i < 64; ++i) {
            for (std::string_view tag : kWanted) {
                if (p[i] == tag.front() && p[i + tag.size() - 1] == tag.back()) {
                    // OR rather than assignment, since one place can match the first and last
                    // bytes of more than one tag.
                    candidates[b] |= uint64_t{1} << i;
                }
            }
        }
    }
}
#endif

#ifdef GC1LOG_AVX2
// Does in one pass what MasksPlain does in two: the 64 bytes are loaded once and compared with the
// newline as well as with the tags' first bytes.
__attribute__((target("avx2"))) void MasksAvx2(const char* p, size_t blocks, uint64_t* ends,
                                               uint64_t* candidates) {
    __m256i first[kTags], last[kTags];
    for (size_t i = 0; i < kTags; ++i) {
        first[i] = _mm256_set1_epi8(kWanted[i].front());
        last[i] = _mm256_set1_epi8(kWanted[i].back());
    }
    const __m256i newline = _mm256_set1_epi8('\n');
    for (size_t b = 0; b < blocks; ++b, p += 64) {
        const __m256i low = Load32(p), high = Load32(p + 32);
        ends[b] =
            uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(high, newline)))}
                << 32 |
            static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(low, newline)));
        const __m256i lowTags = _mm256_or_si256(
            _mm256_or_si256(Tag32(low, p, 0, first, last), Tag32(low, p, 1, first, last)),
            Tag32(low, p, 2, first, last));
        // p + 32 has to go with high, as Tag32 works out the place of the last byte from the
        // pointer it is given.
        const __m256i highTags =
            _mm256_or_si256(_mm256_or_si256(Tag32(high, p + 32, 0, first, last),
                                            Tag32(high, p + 32, 1, first, last)),
                            Tag32(high, p + 32, 2, first, last));
        candidates[b] = uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(highTags))} << 32 |
                        static_cast<uint32_t>(_mm256_movemask_epi8(lowTags));
    }
}
#endif

// The end of the line at *line passed: false when that line is too long (it is not counted), or
// the next one is to be looked at or holds stop.
inline bool PassLine(const char* end, const char* stop, const bool* look, size_t maxLength,
                     const char** line, uint64_t* lines) {
    // The newline is not part of the length, and a line of exactly maxLength bytes passes. On
    // failure *line still points at the start of the long line.
    if (static_cast<size_t>(end - *line) > maxLength) return false;
    ++*lines;
    *line = end + 1;
    // The test against stop comes first, so that no byte at or past stop is taken for the start of
    // a line.
    return *line < stop && !look[static_cast<unsigned char>(**line)];
}

}  // namespace

// Takes the line ends of up to 512 bytes at a time as masks and hands them to PassLine in order.
// line moves only when a line has been passed, so it is the right place to return at whichever
// point the loop ends.
Skipped SkipLines(const char* p, const char* stop, const bool* look, size_t maxLength) {
#ifdef GC1LOG_AVX2
    static const auto lineEnds = __builtin_cpu_supports("avx2") ? LineEndsAvx2 : LineEndsPlain;
#else
    constexpr auto lineEnds = LineEndsPlain;
#endif
    const char* line = p;
    uint64_t lines = 0;
    // PassLine checks the line after the one it passes, so the line at p has to be checked here.
    // An empty range returns p and 0 lines.
    if (line >= stop || look[static_cast<unsigned char>(*line)]) return {line, lines};
    uint64_t masks[kChunk];
    for (const char* chunk = p;; chunk += 64 * kChunk) {
        // Rounded up so that a partial last block is scanned too: with 130 bytes left, (130 + 63)
        // / 64 = 3 blocks.
        const size_t blocks = std::min<size_t>(kChunk, static_cast<size_t>(stop - chunk + 63) / 64);
        lineEnds(chunk, blocks, masks);
        // The block that stop falls in keeps only the line ends before it.
        const size_t last = static_cast<size_t>(stop - chunk) / 64;
        // With 130 bytes left, last is 2 and the mask (1 << 2) - 1 keeps bytes 128 and 129. When
        // stop falls on a block's edge or beyond this chunk, last is not below blocks and there is
        // nothing to cut.
        if (last < blocks) masks[last] &= (uint64_t{1} << ((stop - chunk) % 64)) - 1;
        for (size_t b = 0; b < blocks; ++b) {
            const char* block = chunk + 64 * b;
            for (uint64_t mask = masks[b]; mask != 0; mask &= mask - 1) {
                if (!PassLine(block + __builtin_ctzll(mask), stop, look, maxLength, &line,
                              &lines)) {
                    return {line, lines};
                }
            }
        }
        // The line still open at stop is returned without being counted, and its length has not
        // been compared with maxLength.
        if (chunk + 64 * kChunk >= stop) return {line, lines};
    }
}

// line trails behind block: it stays at the start of the current line, which may lie many blocks
// back, while block moves on through the text.
Skipped SkipToWantedTag(const char* p, const char* e, const bool* look, size_t maxLength,
                        const char** tag) {
#ifdef GC1LOG_AVX2
    static const auto masksOf = __builtin_cpu_supports("avx2") ? MasksAvx2 : MasksPlain;
#else
    constexpr auto masksOf = MasksPlain;
#endif
    *tag = nullptr;
    const char* line = p;
    uint64_t lines = 0;
    if (line >= e || look[static_cast<unsigned char>(*line)]) return {line, lines};
    uint64_t ends[kChunk], candidates[kChunk];
    const char* block = p;
    // Whole blocks while the longest tag's last byte lies before e.
    while (static_cast<size_t>(e - block) >= 64 + kLongest - 1) {
        // Rounded down, unlike in SkipLines: it counts the blocks whose last-byte loads still end
        // by e. The loop condition guarantees at least one.
        const size_t blocks =
            std::min<size_t>(kChunk, static_cast<size_t>(e - block - (kLongest - 1)) / 64);
        masksOf(block, blocks, ends, candidates);
        for (size_t b = 0; b < blocks; ++b, block += 64) {
            uint64_t mask = ends[b];
            for (uint64_t c = candidates[b]; c != 0; c &= c - 1) {
                const int at = __builtin_ctzll(c);
                if (WantedAt(block + at, e)) {
                    *tag = block + at;
                    // For a tag at bit 10 the mask becomes 1023, bits 0 to 9, so line stops at the
                    // start of the line that holds the tag.
                    mask &= (uint64_t{1} << at) - 1;  // the line ends before it
                    break;
                }
            }
            for (; mask != 0; mask &= mask - 1) {
                // A stop here can come with *tag already set, to a tag further on in the same
                // block; the returned line is then one that needs a look before the tag's line.
                if (!PassLine(block + __builtin_ctzll(mask), e, look, maxLength, &line, &lines)) {
                    return {line, lines};
                }
            }
            if (*tag != nullptr) return {line, lines};
        }
    }
    // The rest, too short for the blocks: the tag first, then the lines before it.
    *tag = FindWantedTag(block, e);
    // The tag search could start at block, as the text before it has been searched already, but
    // the lines must go on from line, which may begin earlier. With no tag left, *tag is e and the
    // lines are passed up to the end.
    const Skipped rest = SkipLines(line, *tag, look, maxLength);
    return {rest.next, lines + rest.lines};
}

// Records every stop for the fast path in one walk over the block instead of halting at the first.
// Places are offsets from p, and out is reset at the start, so one BlockMarks can serve many
// calls.
void MarkBlock(const char* p, size_t size, const char* e, bool lineAtP, const bool* look,
               size_t maxLength, BlockMarks* out) {
#ifdef GC1LOG_AVX2
    static const auto masksOf = __builtin_cpu_supports("avx2") ? MasksAvx2 : MasksPlain;
#else
    constexpr auto masksOf = MasksPlain;
#endif
    out->marks.clear();
    out->firstEnd = out->lastEnd = -1;
    out->longLine = false;
    uint32_t lines = 0;
    int64_t lastEnd = -1;
    size_t anchor = BlockMarks::kAnchorBytes;
    // Called with the start of a line. A line with a marked first byte becomes a kLine and leaves
    // anchor alone; others become an anchor once far enough on. After an anchor at 17000 the next
    // is at 33384 or later. lines is captured by reference, so a mark gets the count at the time
    // of the call.
    const auto lineAt = [&](size_t at) {
        if (look[static_cast<unsigned char>(p[at])]) {
            out->marks.push_back({ScanMark::kLine, static_cast<uint8_t>(p[at]),
                                  static_cast<uint32_t>(at), lines, 0});
        } else if (at >= anchor) {
            out->marks.push_back({ScanMark::kAnchor, 0, static_cast<uint32_t>(at), lines, 0});
            anchor = at + BlockMarks::kAnchorBytes;
        }
    };
    if (lineAtP && size > 0) lineAt(0);
    uint64_t ends[kChunk], candidates[kChunk];
    for (size_t chunk = 0; chunk < size; chunk += 64 * kChunk) {
        const size_t blocks = std::min<size_t>(kChunk, (size - chunk + 63) / 64);
        masksOf(p + chunk, blocks, ends, candidates);
        for (size_t b = 0; b < blocks; ++b) {
            const size_t block = chunk + 64 * b;
            // The last block may be partial: with 20 bytes left, (1 << 20) - 1 keeps bits 0 to 19.
            // A full block is a case of its own because shifting a 64-bit value by 64 is
            // undefined.
            const uint64_t valid =
                size - block >= 64 ? ~uint64_t{0} : (uint64_t{1} << (size - block)) - 1;
            uint64_t end = ends[b] & valid, tag = candidates[b] & valid;
            // Line ends and tags in the order of their places.
            while ((end | tag) != 0) {
                // 64 stands for none left: it is larger than any real bit number, so the other
                // mask wins the comparison, and ctz is not called on 0, where its result is
                // undefined.
                const int endAt = end != 0 ? __builtin_ctzll(end) : 64;
                const int tagAt = tag != 0 ? __builtin_ctzll(tag) : 64;
                if (endAt < tagAt) {
                    end &= end - 1;
                    const auto at = static_cast<int64_t>(block) + endAt;
                    if (lastEnd < 0) out->firstEnd = at;
                    // Newlines at 99 and 250 enclose 250 - 99 - 1 = 150 bytes. The pieces before
                    // the first and after the last line end are not measured; firstEnd and lastEnd
                    // tell where they lie.
                    if (lastEnd >= 0 && static_cast<size_t>(at - lastEnd - 1) > maxLength) {
                        out->longLine = true;
                    }
                    lastEnd = at;
                    // Counted before lineAt, so that the mark of the next line includes this line
                    // end. A line that would begin right at size gets no mark here.
                    ++lines;
                    if (static_cast<size_t>(at) + 1 < size) lineAt(static_cast<size_t>(at) + 1);
                } else {
                    tag &= tag - 1;
                    const size_t at = block + static_cast<size_t>(tagAt);
                    // Checked against e, not the block's end, so a tag that begins in this block
                    // and runs into the next is recorded here.
                    const size_t tagSize = TagSizeAt(p + at, e);
                    if (tagSize == 0) continue;
                    // The tag's line begins after the last line end seen, or at 0 when a line
                    // begins at p; otherwise it began before this block and its place is unknown
                    // here.
                    const int64_t begin = lastEnd >= 0 ? lastEnd + 1 : lineAtP ? 0 : -1;
                    out->marks.push_back({ScanMark::kTag, static_cast<uint8_t>(tagSize),
                                          static_cast<uint32_t>(at), lines, begin});
                }
            }
        }
    }
    out->lines = lines;
    out->lastEnd = lastEnd;
}

const char* FindWantedTag(const char* p, const char* e) {
#ifdef GC1LOG_AVX2
    // Whichever search is taken, the result is the same: the earliest tag, or e, also for an empty
    // range.
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2) return FindAvx2(p, e);
#endif
#ifdef __SSE2__
    return FindSse2(p, e);
#elif defined(GC1LOG_NEON)
    return FindNeon(p, e);
#else
    return FindRest(p, e);
#endif
}

}  // namespace gc1log
