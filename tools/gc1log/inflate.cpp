// ISA-L's inflate for the reader's gzip streams and zip entries, behaving as libarchive's zlib
// path does (see inflate.h).
#include "inflate.h"

#if GC1LOG_ISAL
#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>
#include <string.h>

#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <vector>
#endif

namespace gc1log {

#if !GC1LOG_ISAL

bool HasFastInflate() { return false; }

std::unique_ptr<ByteSource> InflateGzip(std::unique_ptr<ByteSource>*) { return nullptr; }

std::unique_ptr<ByteSource> InflateZipEntry(ByteSource*, const std::string&) { return nullptr; }

#else

bool HasFastInflate() { return true; }

namespace {

constexpr size_t kBlock = 256 * 1024;
// Room before the buffered input for the bytes ISA-L took in but a finished stream did not use.
constexpr size_t kHeadroom = 8;

// Compressed input read from a source in blocks, up to a limit.
class Input {
public:
    Input(ByteSource* source, uint64_t limit)
        : mSource(source), mLimit(limit), mBuffer(kHeadroom + kBlock) {}

    uint8_t* data() { return mBuffer.data() + mAt; }
    size_t size() const { return mEnd - mAt; }
    bool failed() const { return mFailed; }
    // The bytes taken from the source and used so far.
    uint64_t used() const { return mTaken - size(); }
    // Everything taken from the source, while nothing of it was dropped.
    std::string taken() const {
        return std::string(reinterpret_cast<const char*>(mBuffer.data()) + kHeadroom,
                           mEnd - kHeadroom);
    }

    void Used(const uint8_t* to) { mAt = static_cast<size_t>(to - mBuffer.data()); }

    // Reads once more behind what is buffered; false at the end or on an error (failed()).
    bool Fill() {
        if (mEnd == mBuffer.size()) {
            if (mAt > kHeadroom) {
                memmove(mBuffer.data() + kHeadroom, data(), size());
                mEnd = kHeadroom + size();
                mAt = kHeadroom;
            } else {
                mBuffer.resize(mBuffer.size() * 2);
            }
        }
        const uint64_t room = std::min<uint64_t>(mBuffer.size() - mEnd, mLimit - mTaken);
        if (room == 0) return false;
        const ssize_t n = mSource->Read(reinterpret_cast<char*>(mBuffer.data() + mEnd), room);
        if (n < 0) mFailed = true;
        if (n <= 0) return false;
        mEnd += static_cast<size_t>(n);
        mTaken += static_cast<uint64_t>(n);
        return true;
    }

    // At least n bytes buffered; false when the input ends first.
    bool Ahead(size_t n) {
        while (size() < n) {
            if (!Fill()) return false;
        }
        return true;
    }

    // Drops n bytes, or all there are.
    void Skip(size_t n) {
        while (n > 0 && (size() > 0 || Fill())) {
            const size_t step = std::min(n, size());
            mAt += step;
            n -= step;
        }
    }

    // Puts back before data() the whole bytes ISA-L holds in its bit buffer.
    void GiveBack(const inflate_state& state) {
        const size_t n = static_cast<size_t>(state.read_in_length / 8);
        const uint64_t bits = state.read_in >> (state.read_in_length % 8);
        mAt -= n;
        for (size_t i = 0; i < n; ++i) mBuffer[mAt + i] = static_cast<uint8_t>(bits >> (8 * i));
    }

private:
    ByteSource* mSource;
    uint64_t mLimit;
    std::vector<uint8_t> mBuffer;
    size_t mAt = kHeadroom, mEnd = kHeadroom;
    uint64_t mTaken = 0;
    bool mFailed = false;
};

// One raw deflate stream through ISA-L.
class Stream {
public:
    Stream() : mState(std::make_unique<inflate_state>()) { Reset(); }

    void Reset() {
        isal_inflate_init(mState.get());
        mState->crc_flag = ISAL_DEFLATE;
        mProduced = 0;
    }

    enum class Result { kData, kEnd, kNeedInput, kBad };

    // Inflates what input holds into out; *n tells how much was written.
    Result Inflate(Input& input, char* out, size_t size, size_t* n) {
        inflate_state& s = *mState;
        s.next_in = input.data();
        s.avail_in = static_cast<uint32_t>(std::min<size_t>(input.size(), UINT32_MAX));
        s.next_out = reinterpret_cast<uint8_t*>(out);
        s.avail_out = static_cast<uint32_t>(std::min<size_t>(size, UINT32_MAX));
        const int status = isal_inflate(&s);
        input.Used(s.next_in);
        *n = static_cast<size_t>(reinterpret_cast<char*>(s.next_out) - out);
        mProduced += *n;
        if (status < 0) return Result::kBad;
        if (s.block_state == ISAL_BLOCK_FINISH) {
            input.GiveBack(s);
            return Result::kEnd;
        }
        return *n > 0 ? Result::kData : Result::kNeedInput;
    }

    uint64_t produced() const { return mProduced; }

private:
    std::unique_ptr<inflate_state> mState;  // some 90 kB
    uint64_t mProduced = 0;
};

// The length of the gzip member header input starts with, read as libarchive reads it (the
// header's own CRC unchecked); 0 when it starts with no header.
size_t GzipHeaderLength(Input& input) {
    if (!input.Ahead(10)) return 0;
    const uint8_t* p = input.data();
    if (memcmp(p, "\x1f\x8b\x08", 3) != 0 || (p[3] & 0xe0) != 0) return 0;
    const unsigned flags = p[3];
    size_t length = 10;
    if ((flags & 4) != 0) {  // extra field: its length, then its bytes
        if (!input.Ahead(length + 2)) return 0;
        p = input.data();
        length += 2 + (size_t{p[length + 1]} << 8 | p[length]);
    }
    for (const unsigned text : {8u, 16u}) {  // the name, the comment: ended by a NUL
        if ((flags & text) == 0) continue;
        do {
            ++length;
            if (!input.Ahead(length)) return 0;
        } while (input.data()[length - 1] != 0);
    }
    if ((flags & 2) != 0) {
        if (!input.Ahead(length + 2)) return 0;
        length += 2;
    }
    return length;
}

// A gzip stream's members, one after another.
class GzipSource : public ByteSource {
public:
    explicit GzipSource(std::unique_ptr<ByteSource> inner)
        : mInner(std::move(inner)), mInput(mInner.get(), UINT64_MAX) {}
    bool unpacked() const override { return true; }

    // Reads the first member's header; false when there is none.
    bool Begin() {
        const size_t header = GzipHeaderLength(mInput);
        if (header == 0) return false;
        mInput.Skip(header);
        return true;
    }

    // What was read of the source, and the source: for libarchive to read it all again.
    std::unique_ptr<ByteSource> Release() { return Prefixed(std::move(mInner), mInput.taken()); }

    ssize_t Read(char* buffer, size_t size) override {
        for (;;) {
            switch (mStep) {
                case Step::kFailed:
                    return -1;
                case Step::kDone:
                    return 0;
                case Step::kHeader: {
                    const size_t header = GzipHeaderLength(mInput);
                    if (mInput.failed()) return Fail("");
                    // What follows the last member and is no member's header is not read.
                    if (header == 0) {
                        mStep = Step::kDone;
                        return 0;
                    }
                    mInput.Skip(header);
                    mStream.Reset();
                    mStep = Step::kBody;
                    break;
                }
                case Step::kBody: {
                    size_t n = 0;
                    switch (mStream.Inflate(mInput, buffer, size, &n)) {
                        case Stream::Result::kBad:
                            return Fail("gzip decompression failed");
                        case Stream::Result::kEnd:
                            mStep = Step::kTrailer;
                            break;
                        case Stream::Result::kNeedInput:
                            if (!mInput.Fill()) {
                                return Fail(mInput.failed() ? "" : "truncated gzip input");
                            }
                            break;
                        case Stream::Result::kData:
                            break;
                    }
                    if (n > 0) return static_cast<ssize_t>(n);
                    break;
                }
                case Step::kTrailer:
                    // Its CRC and size are not checked, as libarchive does not.
                    if (!mInput.Ahead(8)) return Fail("");
                    mInput.Skip(8);
                    mStep = Step::kHeader;
                    break;
            }
        }
    }

private:
    enum class Step { kHeader, kBody, kTrailer, kDone, kFailed };

    // A read error of the source is its own; libarchive gives a cut trailer no words.
    ssize_t Fail(const std::string& what) {
        mStep = Step::kFailed;
        if (mInput.failed()) {
            mError = mInner->error();
        } else {
            mError = what.empty() ? "cannot decompress" : "cannot decompress: " + what;
        }
        return -1;
    }

    std::unique_ptr<ByteSource> mInner;
    Input mInput;
    Stream mStream;
    Step mStep = Step::kBody;
};

uint64_t Le(const uint8_t* p, int bytes) {
    uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = v << 8 | p[i];
    return v;
}

// Where a zip entry's data lies, and what its central directory record says of it.
struct ZipEntry {
    uint64_t data = 0;
    uint64_t compressed = 0;
    uint64_t size = 0;
    uint32_t crc = 0;
};

// The central directory: where it starts and how long it is; false when it cannot be found at
// the offset its end record gives (a zip with data before it, as a self-extracting one).
bool CentralDirectory(ByteSource* zip, uint64_t* offset, uint64_t* length) {
    const int64_t fileSize = zip->Seek(0, SEEK_END);
    if (fileSize < 22) return false;
    const int64_t tailAt = fileSize - std::min<int64_t>(fileSize, 22 + 65535);
    const std::string tail = ReadAt(zip, tailAt, static_cast<size_t>(fileSize - tailAt));
    const size_t end = tail.size() < 22 ? std::string::npos : tail.rfind("PK\x05\x06");
    if (end == std::string::npos || end + 22 > tail.size()) return false;
    const auto* e = reinterpret_cast<const uint8_t*>(tail.data() + end);
    *length = Le(e + 12, 4);
    *offset = Le(e + 16, 4);
    uint64_t endsAt = static_cast<uint64_t>(tailAt) + end;
    if (*offset == 0xffffffff || *length == 0xffffffff) {
        // zip64: a locator before the end record gives where its own end record is.
        if (end < 20 || tail.compare(end - 20, 4, "PK\x06\x07") != 0) return false;
        const uint64_t record = Le(reinterpret_cast<const uint8_t*>(tail.data() + end - 12), 8);
        const std::string r = ReadAt(zip, static_cast<int64_t>(record), 56);
        if (r.size() < 56 || r.compare(0, 4, "PK\x06\x06") != 0) return false;
        *length = Le(reinterpret_cast<const uint8_t*>(r.data() + 40), 8);
        *offset = Le(reinterpret_cast<const uint8_t*>(r.data() + 48), 8);
        endsAt = record;
    }
    return *offset + *length == endsAt;
}

// The deflated, unencrypted entry called name with the lowest local header offset.
bool FindEntry(ByteSource* zip, const std::string& name, ZipEntry* entry) {
    uint64_t offset = 0, length = 0;
    if (!CentralDirectory(zip, &offset, &length) || length > (uint64_t{16} << 20)) return false;
    const std::string directory = ReadAt(zip, static_cast<int64_t>(offset), length);
    if (directory.size() != length) return false;
    const auto* d = reinterpret_cast<const uint8_t*>(directory.data());
    uint64_t local = UINT64_MAX;
    for (size_t at = 0; at + 46 <= directory.size();) {
        const uint8_t* r = d + at;
        if (memcmp(r, "PK\x01\x02", 4) != 0) return false;
        const size_t nameLength = Le(r + 28, 2), extraLength = Le(r + 30, 2);
        const size_t next = at + 46 + nameLength + extraLength + Le(r + 32, 2);
        if (next > directory.size()) return false;
        uint64_t here = Le(r + 42, 4);
        if (directory.compare(at + 46, nameLength, name) == 0 && nameLength == name.size()) {
            ZipEntry e;
            e.crc = static_cast<uint32_t>(Le(r + 16, 4));
            e.compressed = Le(r + 20, 4);
            e.size = Le(r + 24, 4);
            // The zip64 extra field holds, in this order, those of the three that did not fit.
            for (size_t x = at + 46 + nameLength; x + 4 <= at + 46 + nameLength + extraLength;) {
                const uint64_t id = Le(d + x, 2), size = Le(d + x + 2, 2);
                const uint8_t* v = d + x + 4;
                const uint8_t* vEnd = v + std::min<uint64_t>(size, directory.size() - x - 4);
                if (id == 1) {
                    for (uint64_t* field : {&e.size, &e.compressed, &here}) {
                        if (*field != 0xffffffff || v + 8 > vEnd) continue;
                        *field = Le(v, 8);
                        v += 8;
                    }
                }
                x += 4 + size;
            }
            if (here < local) {
                local = here;
                *entry = e;
            }
        }
        at = next;
    }
    if (local == UINT64_MAX) return false;
    // The local header's method and flags are the ones libarchive goes by.
    const std::string header = ReadAt(zip, static_cast<int64_t>(local), 30);
    if (header.size() < 30 || header.compare(0, 4, "PK\x03\x04") != 0) return false;
    const auto* h = reinterpret_cast<const uint8_t*>(header.data());
    const uint64_t flags = Le(h + 6, 2), method = Le(h + 8, 2);
    if (method != 8 || (flags & (1 | 0x40)) != 0) return false;
    entry->data = local + 30 + Le(h + 26, 2) + Le(h + 28, 2);
    return true;
}

// One deflated zip entry, its compressed size, size and CRC checked at its end.
class ZipEntrySource : public ByteSource {
public:
    ZipEntrySource(ByteSource* zip, const ZipEntry& entry)
        : mZip(zip),
          mEntry(entry),
          mInput(zip, entry.compressed),
          // libarchive reads an entry with no compressed bytes as empty, unchecked.
          mDone(entry.compressed == 0 || entry.compressed > INT64_MAX) {}
    bool unpacked() const override { return true; }

    ssize_t Read(char* buffer, size_t size) override {
        while (!mFailed && !mDone) {
            size_t n = 0;
            switch (mStream.Inflate(mInput, buffer, size, &n)) {
                case Stream::Result::kBad:
                    return Fail("ZIP decompression failed (-3)");
                case Stream::Result::kEnd:
                    mDone = true;
                    break;
                case Stream::Result::kNeedInput:
                    if (!mInput.Fill()) {
                        return Fail(mInput.failed() ? "" : "ZIP decompression failed (-5)");
                    }
                    break;
                case Stream::Result::kData:
                    break;
            }
            mCrc = crc32_gzip_refl(mCrc, reinterpret_cast<const uint8_t*>(buffer), n);
            if (mDone && !Check()) return -1;
            if (n > 0) return static_cast<ssize_t>(n);
        }
        return mFailed ? -1 : 0;
    }

private:
    bool Check() {
        char text[128];
        const uint64_t read = mInput.used(), size = mStream.produced();
        if (read != mEntry.compressed) {
            snprintf(text, sizeof(text),
                     "ZIP compressed data is wrong size (read %" PRIu64 ", expected %" PRIu64 ")",
                     read, mEntry.compressed);
        } else if ((size & 0xffffffff) != (mEntry.size & 0xffffffff)) {
            snprintf(text, sizeof(text),
                     "ZIP uncompressed data is wrong size (read %" PRIu64 ", expected %" PRIu64 ")",
                     size, mEntry.size);
        } else if (mCrc != mEntry.crc) {
            snprintf(text, sizeof(text), "ZIP bad CRC: 0x%" PRIx32 " should be 0x%" PRIx32, mCrc,
                     mEntry.crc);
        } else {
            return true;
        }
        Fail(text);
        return false;
    }

    ssize_t Fail(const std::string& what) {
        mFailed = true;
        mError = mInput.failed() ? mZip->error() : "cannot decompress: " + what;
        return -1;
    }

    ByteSource* mZip;
    ZipEntry mEntry;
    Input mInput;
    Stream mStream;
    uint32_t mCrc = 0;
    bool mDone;
    bool mFailed = false;
};

}  // namespace

std::unique_ptr<ByteSource> InflateGzip(std::unique_ptr<ByteSource>* source) {
    auto gzip = std::make_unique<GzipSource>(std::move(*source));
    if (gzip->Begin()) return gzip;
    *source = gzip->Release();
    return nullptr;
}

std::unique_ptr<ByteSource> InflateZipEntry(ByteSource* zip, const std::string& name) {
    // libarchive reads on from where it left zip when the entry is left to it.
    const int64_t at = zip->Seek(0, SEEK_CUR);
    ZipEntry entry;
    if (at >= 0 && FindEntry(zip, name, &entry) &&
        zip->Seek(static_cast<int64_t>(entry.data), SEEK_SET) == static_cast<int64_t>(entry.data)) {
        return std::make_unique<ZipEntrySource>(zip, entry);
    }
    zip->Seek(at, SEEK_SET);
    return nullptr;
}

#endif

}  // namespace gc1log
