// The search for the wanted tags, sixteen places at a time where SSE2 is there.
#include "scan.h"

#include <algorithm>

namespace gc1log {
namespace {

constexpr std::string_view kWanted[] = {kLibraryTag, kChattyTag, kClockMessage};
constexpr size_t kTags = sizeof(kWanted) / sizeof(kWanted[0]);
constexpr size_t kLongest = std::max({kWanted[0].size(), kWanted[1].size(), kWanted[2].size()});

bool WantedAt(const char* at, const char* e) {
    for (std::string_view tag : kWanted) {
        if (static_cast<size_t>(e - at) >= tag.size() && memcmp(at, tag.data(), tag.size()) == 0) {
            return true;
        }
    }
    return false;
}

}  // namespace

const char* FindWantedTag(const char* p, const char* e) {
#ifdef __SSE2__
    __m128i first[kTags], last[kTags];
    for (size_t i = 0; i < kTags; ++i) {
        first[i] = _mm_set1_epi8(kWanted[i].front());
        last[i] = _mm_set1_epi8(kWanted[i].back());
    }
    while (e - p >= static_cast<ptrdiff_t>(16 + kLongest - 1)) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        __m128i any = _mm_setzero_si128();
        for (size_t i = 0; i < kTags; ++i) {
            const __m128i ends =
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + kWanted[i].size() - 1));
            any = _mm_or_si128(
                any, _mm_and_si128(_mm_cmpeq_epi8(bytes, first[i]), _mm_cmpeq_epi8(ends, last[i])));
        }
        unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(any));
        while (mask != 0) {
            const char* at = p + __builtin_ctz(mask);
            if (WantedAt(at, e)) return at;
            mask &= mask - 1;
        }
        p += 16;
    }
#endif
    const char* found = e;
    for (std::string_view tag : kWanted) {
        const void* at = memmem(p, static_cast<size_t>(e - p), tag.data(), tag.size());
        if (at != nullptr) found = std::min(found, static_cast<const char*>(at));
    }
    return found;
}

}  // namespace gc1log
