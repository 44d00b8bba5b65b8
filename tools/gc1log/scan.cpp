// The search for the wanted tags: sixteen places at a time with SSE2, thirty-two where the CPU
// has AVX2 (chosen once, at the first search).
#include "scan.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define GC1LOG_AVX2 1
#endif

#include <algorithm>

namespace gc1log {
namespace {

constexpr std::string_view kWanted[] = {kLibraryTag, kChattyTag, kClockMessage};
constexpr size_t kTags = sizeof(kWanted) / sizeof(kWanted[0]);
// This sets how far the wide loops read beyond the places they test. The last byte of a tag
// starting at p + i is p + i + size - 1, so the furthest load of a round ends at p + width +
// kLongest - 1.
constexpr size_t kLongest = std::max({kWanted[0].size(), kWanted[1].size(), kWanted[2].size()});

// The length left is compared before the bytes, so a tag cut off by e does not match and memcmp
// reads nothing past e. A position past e would turn the difference into a huge size.
bool WantedAt(const char* at, const char* e) {
    for (std::string_view tag : kWanted) {
        if (static_cast<size_t>(e - at) >= tag.size() && memcmp(at, tag.data(), tag.size()) == 0) {
            return true;
        }
    }
    return false;
}

// What is left after the wide loops: a place where a tag starts, or e.
const char* FindRest(const char* p, const char* e) {
    const char* found = e;
    for (std::string_view tag : kWanted) {
        // Each search covers the whole rest and the smallest hit wins, because a tag later in
        // kWanted may start earlier in the buffer.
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
    const __m128i a = _mm_and_si128(_mm_cmpeq_epi8(bytes, first[0]),
                                    _mm_cmpeq_epi8(load(kWanted[0].size() - 1), last[0]));
    const __m128i b = _mm_and_si128(_mm_cmpeq_epi8(bytes, first[1]),
                                    _mm_cmpeq_epi8(load(kWanted[1].size() - 1), last[1]));
    const __m128i c = _mm_and_si128(_mm_cmpeq_epi8(bytes, first[2]),
                                    _mm_cmpeq_epi8(load(kWanted[2].size() - 1), last[2]));
    // Bit i stands for the place p + i. It marks a candidate only: the bytes between the first and
    // the last are not compared, so WantedAt has to confirm it.
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(a, b), c)));
}

const char* FindSse2(const char* p, const char* e) {
    static_assert(kTags == 3, "Candidates16 spells out three tags");
    __m128i first[kTags], last[kTags];
    for (size_t i = 0; i < kTags; ++i) {
        first[i] = _mm_set1_epi8(kWanted[i].front());
        last[i] = _mm_set1_epi8(kWanted[i].back());
    }
    while (e - p >= static_cast<ptrdiff_t>(16 + kLongest - 1)) {
        // Bits are taken lowest first, and mask & (mask - 1) drops the one just tried: 0b10100
        // gives place 2, then place 4. The first confirmed place is therefore the earliest one,
        // whichever tag it holds.
        for (unsigned mask = Candidates16(p, first, last); mask != 0; mask &= mask - 1) {
            const char* at = p + __builtin_ctz(mask);
            if (WantedAt(at, e)) return at;
        }
        // Stepping by the full width loses nothing at the seam: a tag starting at place 15 has its
        // last byte compared in this round, though that byte lies beyond these sixteen.
        p += 16;
    }
    return FindRest(p, e);
}
#endif

#ifdef GC1LOG_AVX2
// The attribute lets the function use AVX2 in a file built for a lesser CPU, so it may run only
// after the CPU check in FindWantedTag.
__attribute__((target("avx2"))) inline __m256i Load32(const char* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

__attribute__((target("avx2"))) inline __m256i Tag32(const __m256i& bytes, const char* p,
                                                     size_t tag, const __m256i* first,
                                                     const __m256i* last) {
    return _mm256_and_si256(_mm256_cmpeq_epi8(bytes, first[tag]),
                            _mm256_cmpeq_epi8(Load32(p + kWanted[tag].size() - 1), last[tag]));
}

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
    // What is left may still hold rounds of sixteen, so it goes through FindSse2 and from there to
    // FindRest.
    return FindSse2(p, e);
}
#endif

}  // namespace

const char* FindWantedTag(const char* p, const char* e) {
#ifdef GC1LOG_AVX2
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2) return FindAvx2(p, e);
#endif
#ifdef __SSE2__
    return FindSse2(p, e);
#else
    return FindRest(p, e);
#endif
}

}  // namespace gc1log
