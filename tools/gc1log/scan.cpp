// The search for the wanted tags, sixteen places at a time where SSE2 is there.
#include "scan.h"

#include <algorithm>

namespace gc1log {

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

}  // namespace gc1log
