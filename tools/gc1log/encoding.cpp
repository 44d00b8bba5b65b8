// Reading the text's byte-order mark and converting UTF-16 to UTF-8 on the way.
#include "encoding.h"

#include <string.h>
#ifdef __SSE2__
#include <emmintrin.h>
#elif defined(__ARM_NEON) && defined(__aarch64__)
#include <arm_neon.h>
#define GC1LOG_NEON 1
#endif

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "text.h"

namespace gc1log {
namespace {

// Sixteen code units of ASCII at in, in the byte order given, as their sixteen bytes of UTF-8
// at out; false, with nothing written, when any of them is not ASCII.
inline bool AsciiUnits(const unsigned char* in, bool bigEndian, char* out) {
#ifdef __SSE2__
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16));
    if (bigEndian) {
        a = _mm_or_si128(_mm_slli_epi16(a, 8), _mm_srli_epi16(a, 8));
        b = _mm_or_si128(_mm_slli_epi16(b, 8), _mm_srli_epi16(b, 8));
    }
    const __m128i high = _mm_and_si128(_mm_or_si128(a, b), _mm_set1_epi16(-0x80));
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(high, _mm_setzero_si128())) != 0xffff) return false;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(a, b));
    return true;
#elif defined(GC1LOG_NEON)
    uint8x16_t a = vld1q_u8(in), b = vld1q_u8(in + 16);
    if (bigEndian) {
        a = vrev16q_u8(a);
        b = vrev16q_u8(b);
    }
    const uint16x8_t a16 = vreinterpretq_u16_u8(a), b16 = vreinterpretq_u16_u8(b);
    if (vmaxvq_u16(vorrq_u16(a16, b16)) >= 0x80) return false;
    vst1q_u8(reinterpret_cast<uint8_t*>(out), vcombine_u8(vmovn_u16(a16), vmovn_u16(b16)));
    return true;
#else
    (void)in;
    (void)bigEndian;
    (void)out;
    return false;
#endif
}

// UTF-16 in either byte order, after its mark, as UTF-8. A code unit or a surrogate pair may be
// cut between two blocks of the source; what is left of one block waits for the next.
class Utf16Source : public ByteSource {
public:
    Utf16Source(std::unique_ptr<ByteSource> inner, bool bigEndian, std::string_view rest)
        : mInner(std::move(inner)), mBigEndian(bigEndian) {
        memcpy(mIn, rest.data(), rest.size());
        mCarry = rest.size();
    }

    ssize_t Read(char* buffer, size_t size) override {
        // A buffer with room for a block's text takes it directly.
        const bool direct = size >= sizeof(mOut);
        while (mOutAt == mOutEnd && !mDone) {
            mOutBase = direct ? buffer : mOut;
            const bool converted = Convert();
            mOutBase = mOut;
            if (!converted) return -1;
            if (direct && mOutEnd > 0) {
                const size_t n = mOutEnd;
                mOutEnd = 0;
                return static_cast<ssize_t>(n);
            }
        }
        const size_t n = std::min(size, mOutEnd - mOutAt);
        memcpy(buffer, mOut + mOutAt, n);
        mOutAt += n;
        return static_cast<ssize_t>(n);
    }

    std::string encoding() const override { return mBigEndian ? "UTF-16BE" : "UTF-16LE"; }
    uint64_t replaced() const override { return mReplaced; }
    bool unpacked() const override { return mInner->unpacked(); }
    std::string part() const override { return mInner->part(); }

private:
    static constexpr size_t kBlock = 128 * 1024;

    // Converts the next block of the source, after the byte left of the one before.
    bool Convert() {
        mOutAt = mOutEnd = 0;
        const ssize_t n = mInner->Read(mIn + mCarry, kBlock - mCarry);
        if (n < 0) {
            mError = mInner->error();
            return false;
        }
        if (n == 0) {
            mDone = true;
            if (mHigh != 0) Replace();
            if (mCarry != 0) Replace();  // an odd last byte: half a code unit
            return true;
        }
        const auto* in = reinterpret_cast<const unsigned char*>(mIn);
        const size_t size = mCarry + static_cast<size_t>(n);
        size_t i = 0;
        while (i + 2 <= size) {
            if (mHigh == 0 && i + 32 <= size &&
                AsciiUnits(in + i, mBigEndian, mOutBase + mOutEnd)) {
                mOutEnd += 16;
                i += 32;
                continue;
            }
            const unsigned first = in[i], second = in[i + 1];
            Unit(static_cast<uint16_t>(mBigEndian ? first << 8 | second : second << 8 | first));
            i += 2;
        }
        mCarry = size - i;
        if (mCarry != 0) mIn[0] = mIn[i];
        return true;
    }

    void Unit(uint16_t unit) {
        if (mHigh != 0) {
            const uint16_t high = mHigh;
            mHigh = 0;
            if (unit >= 0xDC00 && unit <= 0xDFFF) {
                Put(0x10000 + ((uint32_t{high} - 0xD800) << 10) + (unit - 0xDC00u));
                return;
            }
            Replace();
        }
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            mHigh = unit;
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            Replace();
        } else {
            Put(unit);
        }
    }

    void Replace() {
        ++mReplaced;
        Put(0xFFFD);
    }

    void Put(uint32_t c) {
        char* out = mOutBase + mOutEnd;
        if (c < 0x80) {
            out[0] = static_cast<char>(c);
            mOutEnd += 1;
        } else if (c < 0x800) {
            out[0] = static_cast<char>(0xC0 | c >> 6);
            out[1] = static_cast<char>(0x80 | (c & 0x3F));
            mOutEnd += 2;
        } else if (c < 0x10000) {
            out[0] = static_cast<char>(0xE0 | c >> 12);
            out[1] = static_cast<char>(0x80 | (c >> 6 & 0x3F));
            out[2] = static_cast<char>(0x80 | (c & 0x3F));
            mOutEnd += 3;
        } else {
            out[0] = static_cast<char>(0xF0 | c >> 18);
            out[1] = static_cast<char>(0x80 | (c >> 12 & 0x3F));
            out[2] = static_cast<char>(0x80 | (c >> 6 & 0x3F));
            out[3] = static_cast<char>(0x80 | (c & 0x3F));
            mOutEnd += 4;
        }
    }

    std::unique_ptr<ByteSource> mInner;
    bool mBigEndian;
    bool mDone = false;
    char mIn[kBlock];
    size_t mCarry = 0;   // bytes at the front of mIn left from the block before: 0 or 1
    uint16_t mHigh = 0;  // a high surrogate waiting for its low one
    uint64_t mReplaced = 0;
    // Three bytes at most for each code unit of a block, four for a pair completed from the
    // block before, and two replacements at the end.
    char mOut[kBlock / 2 * 3 + 16];
    char* mOutBase = mOut;  // where Convert writes: mOut, or the reader's buffer
    size_t mOutAt = 0, mOutEnd = 0;
};

}  // namespace

std::unique_ptr<ByteSource> DecodeText(std::unique_ptr<ByteSource> source, std::string* error) {
    char head[3];
    size_t got = 0;
    while (got < sizeof(head)) {
        const ssize_t n = source->Read(head + got, sizeof(head) - got);
        if (n < 0) {
            *error = source->error();
            return nullptr;
        }
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    const std::string_view mark(head, got);
    if (StartsWith(mark, "\xff\xfe") || StartsWith(mark, "\xfe\xff")) {
        return std::make_unique<Utf16Source>(std::move(source), mark[0] == '\xfe', mark.substr(2));
    }
    if (mark == "\xef\xbb\xbf") return source;
    return Prefixed(std::move(source), std::string(mark));
}

}  // namespace gc1log
