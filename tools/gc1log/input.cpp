// Opening the reader's inputs. Decompression is libarchive's, but for gzip streams and a zip's
// deflated main text, which ISA-L inflates where the build has it (inflate.cpp); the text's
// encoding is read in encoding.cpp.
#include "input.h"

#include <archive.h>
#include <archive_entry.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <vector>

#include "encoding.h"
#include "inflate.h"
#include "read_ahead.h"
#include "scan_ahead.h"
#include "text.h"

namespace gc1log {
namespace {

// Six is the length of the longest signature PackingOf tests, the xz one. Peek fetches no more
// than this, so a longer signature added there could not match a file until this grows with it.
constexpr size_t kMagicSize = 6;

// The result is a view into path, so the string behind path must stay alive while it is used. A
// path that ends in a slash gives an empty name.
std::string_view BaseName(std::string_view path) {
    const size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Entries of a bugreport's zip that are never its text: the zip's own bookkeeping, dumpstate's
// log of itself and the copies of the phone's files.
bool IsBookkeeping(std::string_view name) {
    // The empty test has to come before back(), which is undefined on an empty view. The three
    // fixed names are matched in any directory, whereas "FS/" counts at the start of the whole
    // path.
    const std::string_view base = BaseName(name);
    return name.empty() || name.back() == '/' || base == "version.txt" ||
           base == "main_entry.txt" || base == "dumpstate_log.txt" || name.substr(0, 3) == "FS/";
}

// The directory is ignored, so "out/bugreport-a.txt" qualifies as well as "bugreport-a.txt".
bool IsBugreportText(std::string_view name) {
    return BaseName(name).substr(0, 9) == "bugreport" && EndsWith(name, ".txt");
}

enum class Packing { kNone, kZip, kGzip, kCompressed };

Packing PackingOf(const unsigned char* m, size_t n) {
    auto starts = [&](std::string_view magic) {
        return n >= magic.size() && memcmp(m, magic.data(), magic.size()) == 0;
    };
    if (starts("PK\x03\x04") || starts("PK\x05\x06")) return Packing::kZip;
    if (starts("\x1f\x8b")) return Packing::kGzip;
    if (starts("BZh") ||
        starts(std::string_view("\xfd"
                                "7zXZ\0",
                                6)) ||
        starts("\x28\xb5\x2f\xfd")) {
        return Packing::kCompressed;
    }
    return Packing::kNone;
}

// A file or standard input. The first bytes, read to recognise compression, are handed out again
// on a stream that cannot seek back to them.
class FdSource : public ByteSource {
public:
    // With owned false the descriptor outlives this object; OpenInput uses that for standard
    // input.
    FdSource(int fd, bool owned) : mFd(fd), mOwned(owned) {}
    ~FdSource() override {
        if (mOwned) close(mFd);
    }

    // Reads the first bytes into magic (up to kMagicSize); false on a read error.
    bool Peek(unsigned char* magic, size_t* size) {
        // A pipe may deliver fewer bytes than asked for, so reading goes on until kMagicSize bytes
        // are there or the input ends. Input shorter than that is no error: a two-byte file gives
        // a size of 2.
        size_t got = 0;
        while (got < kMagicSize) {
            const ssize_t n = read(mFd, mPeek + got, kMagicSize - got);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                mError = std::string("cannot read: ") + strerror(errno);
                return false;
            }
            if (n == 0) break;
            got += static_cast<size_t>(n);
        }
        memcpy(magic, mPeek, got);
        *size = got;
        // If the descriptor can go back to the start, the next read delivers the first bytes
        // itself, and keeping the copy as well would deliver them twice.
        if (lseek(mFd, 0, SEEK_SET) == 0) {
            mPeekSize = 0;
        } else {
            // From here on the copy is the sole source of these bytes, and a nonzero mPeekSize
            // also marks the stream as one that Seek refuses.
            mPeekSize = got;
        }
        return true;
    }

    // Kept bytes and fresh ones are not joined in one call, so a 64 KiB request on a pipe may
    // first return just 6 bytes. A short count therefore does not mean the end; 0 does.
    ssize_t Read(char* buffer, size_t size) override {
        if (mPeekSize > mPeekUsed) {
            const size_t n = std::min(size, mPeekSize - mPeekUsed);
            memcpy(buffer, mPeek + mPeekUsed, n);
            mPeekUsed += n;
            return static_cast<ssize_t>(n);
        }
        for (;;) {
            const ssize_t n = read(mFd, buffer, size);
            if (n >= 0) return n;
            // A signal that interrupts the call before any data arrived is no failure of the
            // input, so the read is repeated.
            if (errno == EINTR) continue;
            mError = std::string("cannot read: ") + strerror(errno);
            return -1;
        }
    }

    int64_t Seek(int64_t offset, int whence) override {
        // The descriptor already stands past the kept bytes, so its offset would not match what
        // Read hands out next. The refusal holds even after those bytes are used up. ArchiveSource
        // takes this answer to decide whether a zip can be read twice.
        if (mPeekSize > 0) return -1;
        return lseek(mFd, offset, whence);
    }

private:
    int mFd;
    bool mOwned;
    unsigned char mPeek[kMagicSize];
    size_t mPeekSize = 0;
    // The bytes still to be handed out are those from mPeekUsed up to mPeekSize.
    size_t mPeekUsed = 0;
};

class PrefixedSource : public ByteSource {
public:
    PrefixedSource(std::unique_ptr<ByteSource> inner, std::string prefix)
        : mInner(std::move(inner)), mPrefix(std::move(prefix)) {}
    bool unpacked() const override { return mInner->unpacked(); }
    std::string part() const override { return mInner->part(); }
    bool NextPart() override {
        mUsed = mPrefix.size();
        const bool next = mInner->NextPart();
        mError = mInner->error();
        return next;
    }

    ssize_t Read(char* buffer, size_t size) override {
        const size_t n = std::min(size, mPrefix.size() - mUsed);
        memcpy(buffer, mPrefix.data() + mUsed, n);
        mUsed += n;
        if (n == size) return static_cast<ssize_t>(n);
        // The rest of the buffer in the same call: the reader judges its first block whole.
        const ssize_t more = mInner->Read(buffer + n, size - n);
        if (more < 0) {
            mError = mInner->error();
            return -1;
        }
        return static_cast<ssize_t>(n) + more;
    }

private:
    std::unique_ptr<ByteSource> mInner;
    std::string mPrefix;
    size_t mUsed = 0;
};

// Reads straight from the caller's bytes without copying them first, keeping mPosition between 0
// and the size.
class MemorySource : public ByteSource {
public:
    explicit MemorySource(std::string_view data) : mData(data) {}

    ssize_t Read(char* buffer, size_t size) override {
        // Seek never lets mPosition go past the size, so this subtraction cannot wrap around. At
        // the end n is 0, which is how the end is reported.
        const size_t n = std::min(size, mData.size() - mPosition);
        memcpy(buffer, mData.data() + mPosition, n);
        mPosition += n;
        return static_cast<ssize_t>(n);
    }

    int64_t Seek(int64_t offset, int whence) override {
        int64_t base = 0;
        if (whence == SEEK_CUR) base = static_cast<int64_t>(mPosition);
        if (whence == SEEK_END) base = static_cast<int64_t>(mData.size());
        const int64_t target = base + offset;
        // Unlike lseek, a target beyond the end is refused and the position stays put: with 10
        // bytes and position 8, moving by 4 from SEEK_CUR gives 12 and returns -1.
        if (target < 0 || target > static_cast<int64_t>(mData.size())) return -1;
        mPosition = static_cast<size_t>(target);
        return target;
    }

private:
    std::string_view mData;
    size_t mPosition = 0;
};

// The text inside a compressed stream or a zip, read through libarchive from another source.
class ArchiveSource : public ByteSource {
public:
    explicit ArchiveSource(std::unique_ptr<ByteSource> inner)
        : mInner(std::move(inner)), mSeekable(mInner->Seek(0, SEEK_SET) == 0) {}
    ~ArchiveSource() override { Close(); }
    bool unpacked() const override { return true; }
    std::string part() const override {
        return mPart < mParts.size() ? mParts[mPart] : std::string();
    }
    bool NextPart() override {
        if (mPart + 1 >= mParts.size()) return false;
        ++mPart;
        return OpenAt(mParts[mPart]);
    }

    bool OpenCompressed() {
        if (!Open(false)) return false;
        archive_entry* entry;
        // The raw format presents the whole decompressed stream as one entry. Its header has to be
        // read before Read can deliver data.
        if (archive_read_next_header(mArchive, &entry) != ARCHIVE_OK) return Fail();
        // The raw format accepts any bytes, so without this test input that no filter recognised
        // would come through still compressed, as if it were the text.
        if (archive_filter_code(mArchive, 0) == ARCHIVE_FILTER_NONE) {
            // Too short for its compression to be recognised: a file cut after its first bytes.
            mError = "cannot decompress: it starts as a compressed file does but ends too soon";
            return false;
        }
        return true;
    }

    // Chooses the zip's main text, then opens it again positioned at that entry.
    bool OpenZip() {
        if (!mSeekable) return OpenZipStreaming();
        if (!Open(true)) return false;
        std::vector<std::string> candidates;  // entries in the zip's order, bookkeeping left out
        std::vector<std::string> all;
        std::string named;  // what main_entry.txt names
        size_t entries = 0;
        archive_entry* entry;
        int status;
        while ((status = archive_read_next_header(mArchive, &entry)) == ARCHIVE_OK) {
            const char* path = archive_entry_pathname(entry);
            const std::string name = path ? path : "";
            ++entries;
            all.push_back(name);
            if (BaseName(name) == "main_entry.txt") {
                named = ReadMainEntry();
            } else if (!IsBookkeeping(name)) {
                candidates.push_back(name);
            }
        }
        if (status != ARCHIVE_EOF) return Fail();
        const std::string chosen = ChooseText(candidates, named);
        if (chosen.empty()) {
            mError = entries == 0 ? "the zip is empty"
                                  : "the zip holds no bugreport text (" + std::to_string(entries) +
                                        " entries; version.txt, main_entry.txt, "
                                        "dumpstate_log.txt and FS/ files are never read)";
            return false;
        }
        mParts = PersistedLogs(all);
        mParts.push_back(chosen);
        mPart = 0;
        return OpenAt(mParts.front());
    }

    ssize_t Read(char* buffer, size_t size) override {
        if (mEntry) {
            const ssize_t n = mEntry->Read(buffer, size);
            if (n < 0) mError = mEntry->error();
            return n;
        }
        const la_ssize_t n = archive_read_data(mArchive, buffer, size);
        if (n < 0) {
            Fail();
            return -1;
        }
        return n;
    }

private:
    // Opens the zip again positioned at the entry named.
    bool OpenAt(const std::string& name) {
        Close();
        mEntry.reset();
        if (mInner->Seek(0, SEEK_SET) != 0 || !Open(true)) {
            if (mError.empty()) mError = "cannot read the zip again";
            return false;
        }
        archive_entry* entry;
        int status;
        while ((status = archive_read_next_header(mArchive, &entry)) == ARCHIVE_OK) {
            const char* path = archive_entry_pathname(entry);
            if (path && name == path) {
                // Once libarchive has read its header, ISA-L may inflate the entry.
                if (archive_entry_filetype(entry) == AE_IFREG &&
                    !archive_entry_is_encrypted(entry)) {
                    mEntry = InflateZipEntry(mInner.get(), name);
                }
                return true;
            }
        }
        return Fail();
    }

    // The entry main_entry.txt names; without it, the one bugreport*.txt; else the first entry,
    // as zips of the first format hold.
    static std::string ChooseText(const std::vector<std::string>& candidates,
                                  const std::string& named) {
        // The name may be given with or without the directory: "bugreport-a.txt" also finds
        // "out/bugreport-a.txt". A name that matches no candidate is ignored and the next rules
        // apply.
        for (const std::string& name : candidates) {
            if (!named.empty() && (name == named || BaseName(name) == named)) return name;
        }
        std::vector<std::string> reports;
        std::copy_if(candidates.begin(), candidates.end(), std::back_inserter(reports),
                     [](const std::string& name) { return IsBugreportText(name); });
        // With two or more such files the name no longer decides, so the choice falls to the first
        // candidate, whatever it is called.
        if (reports.size() == 1) return reports.front();
        return candidates.empty() ? std::string() : candidates.front();
    }

    // A zip that cannot seek back (standard input) is read once: the entry that main_entry.txt
    // names if it comes first, else the first one named bugreport*.txt.
    bool OpenZipStreaming() {
        if (!Open(true)) return false;
        std::string named;
        archive_entry* entry;
        int status;
        while ((status = archive_read_next_header(mArchive, &entry)) == ARCHIVE_OK) {
            const char* path = archive_entry_pathname(entry);
            const std::string name = path ? path : "";
            const std::string_view base = BaseName(name);
            if (base == "main_entry.txt") {
                named = ReadMainEntry();
            } else if (named.empty() ? IsBugreportText(name) : name == named || base == named) {
                mParts = {name};
                return true;
            }
        }
        if (status == ARCHIVE_EOF) {
            mError =
                "the zip holds no bugreport*.txt (read from a pipe, only that entry is "
                "found; give the zip as a file)";
            return false;
        }
        return Fail();
    }

    // Reads at most 1024 bytes of the current entry. A read error or an empty entry gives an empty
    // string, which callers treat as no name given.
    std::string ReadMainEntry() {
        char text[1024];
        const ssize_t n = archive_read_data(mArchive, text, sizeof(text));
        std::string named(text, n > 0 ? static_cast<size_t>(n) : 0);
        // The name is compared exactly, so the line ending has to go: "a.txt\r\n" would match no
        // entry.
        while (!named.empty() &&
               (named.back() == '\n' || named.back() == '\r' || named.back() == ' ')) {
            named.pop_back();
        }
        return named;
    }

    // Expects mArchive to hold no open archive, since it is overwritten. After a failure past the
    // allocation the archive is kept, so that Fail can ask it for the error text and Close can
    // free it.
    bool Open(bool zip) {
        mArchive = archive_read_new();
        if (mArchive == nullptr) {
            mError = "out of memory";
            return false;
        }
        mZip = zip;
        if (zip) {
            archive_read_support_format_zip(mArchive);
        } else {
            archive_read_support_filter_all(mArchive);
            archive_read_support_format_raw(mArchive);
        }
        // The archive keeps this address, so the object must not move while it is open. Unpack
        // holds it through a unique_ptr, and handing that on leaves the object in place.
        archive_read_set_callback_data(mArchive, this);
        archive_read_set_read_callback(mArchive, &ArchiveSource::ReadBlock);
        // The callback is registered only if the source can honour it; otherwise libarchive reads
        // the zip front to back.
        if (mSeekable) archive_read_set_seek_callback(mArchive, &ArchiveSource::SeekTo);
        if (archive_read_open1(mArchive) != ARCHIVE_OK) return Fail();
        return true;
    }

    // Returns false so that callers can end with it. The source's own error comes first, being the
    // cause; then a zip cut short; then libarchive's words. CutShort moves mInner, so the archive
    // is not to be read on after this.
    bool Fail() {
        std::string text =
            mArchive && archive_error_string(mArchive) ? archive_error_string(mArchive) : "";
        while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
        if (!mInner->error().empty()) {
            mError = mInner->error();
        } else if (const std::string cut = mZip ? CutShort() : ""; !cut.empty()) {
            mError = cut;
        } else {
            mError = text.empty() ? "cannot decompress" : "cannot decompress: " + text;
        }
        return false;
    }

    // A zip whose end record is missing was cut short (a copy stopped midway): where it ends,
    // and how far its entries' own headers say it runs. Empty when it is not cut short.
    std::string CutShort() {
        const int64_t size = mSeekable ? mInner->Seek(0, SEEK_END) : -1;
        if (size < 0) return "";
        const int64_t tail = std::min<int64_t>(size, 22 + 65535);
        const std::string end = ReadAt(size - tail, static_cast<size_t>(tail));
        if (end.size() != static_cast<size_t>(tail)) return "";
        if (end.find(std::string_view("PK\x05\x06", 4)) != std::string::npos) return "";
        // Each local header gives the size of its entry's data, unless a data descriptor
        // after the data gives it.
        int64_t runsTo = 0;
        for (int64_t at = 0; at < size;) {
            const std::string header = ReadAt(at, 30);
            if (header.size() < 30 || header.compare(0, 4, "PK\x03\x04") != 0) break;
            auto le = [&](size_t i, int n) {
                uint64_t v = 0;
                for (int b = n - 1; b >= 0; --b) v = v << 8 | static_cast<uint8_t>(header[i + b]);
                return v;
            };
            const uint64_t data = le(18, 4);
            if ((le(6, 2) & 8) != 0 || data == 0xffffffff) break;
            at += 30 + static_cast<int64_t>(le(26, 2) + le(28, 2) + data);
            runsTo = at;
        }
        std::string cut = "cut short: the zip ends at byte " + std::to_string(size);
        // Only the entries up to the cut are known: the one it falls in, not the zip's size.
        if (runsTo > size) {
            return cut + ", inside an entry that runs to byte " + std::to_string(runsTo) +
                   ": copy the report again";
        }
        return cut + ", before its end record";
    }

    std::string ReadAt(int64_t offset, size_t size) {
        return gc1log::ReadAt(mInner.get(), offset, size);
    }

    void Close() {
        if (mArchive != nullptr) archive_read_free(mArchive);
        // OpenZip closes before it opens again and the destructor closes once more; the null keeps
        // an archive from being freed twice.
        mArchive = nullptr;
    }

    static la_ssize_t ReadBlock(archive*, void* data, const void** block) {
        auto* self = static_cast<ArchiveSource*>(data);
        *block = self->mBlock;
        // libarchive uses the block after this returns, so the bytes sit in a member and not in a
        // local array. The results of the inner Read, 0 at the end and -1 on an error, are passed
        // through as they are.
        return self->mInner->Read(self->mBlock, sizeof(self->mBlock));
    }

    static la_int64_t SeekTo(archive*, void* data, la_int64_t offset, int whence) {
        auto* self = static_cast<ArchiveSource*>(data);
        const int64_t at = self->mInner->Seek(offset, whence);
        // libarchive expects its own error code here, not the -1 of lseek.
        return at < 0 ? ARCHIVE_FATAL : at;
    }

    std::unique_ptr<ByteSource> mInner;
    bool mSeekable;
    bool mZip = false;
    std::vector<std::string> mParts;  // the zip's entries to read, in order
    size_t mPart = 0;                 // the one being read
    archive* mArchive = nullptr;
    char mBlock[64 * 1024];
    std::unique_ptr<ByteSource> mEntry;  // the entry being read, inflated by ISA-L from mInner
};

// Whether libarchive would take text unpacked from a gzip stream for compressed again (a gzip
// of a gzip): then it reads the layers under the first, as it does when it reads the whole.
bool FilteredAgain(const std::string& text) {
    archive* a = archive_read_new();
    if (a == nullptr) return true;
    archive_read_support_filter_all(a);
    archive_read_support_format_raw(a);
    const bool again = archive_read_open_memory(a, text.data(), text.size()) != ARCHIVE_OK ||
                       archive_filter_count(a) > 1;
    archive_read_free(a);
    return again;
}

// A gzip stream's text from ISA-L, with libarchive for any layer under it.
std::unique_ptr<ByteSource> Ungzipped(std::unique_ptr<ByteSource> gzip, std::string* error) {
    // Enough for every filter libarchive knows to recognise its stream by.
    constexpr size_t kHead = 256 * 1024;
    std::string head(kHead, '\0');
    size_t got = 0;
    for (ssize_t n; got < kHead && (n = gzip->Read(&head[got], kHead - got)) > 0;) {
        got += static_cast<size_t>(n);
    }
    head.resize(got);
    const bool again = FilteredAgain(head);
    auto text = Prefixed(std::move(gzip), std::move(head));
    if (!again) return text;
    auto layered = std::make_unique<ArchiveSource>(std::move(text));
    if (!layered->OpenCompressed()) {
        *error = layered->error();
        return nullptr;
    }
    return layered;
}

std::unique_ptr<ByteSource> Unpacked(std::unique_ptr<ByteSource> source, Packing packing,
                                     std::string* error) {
    if (packing == Packing::kNone) return source;
    if (packing == Packing::kGzip) {
        if (auto gzip = InflateGzip(&source)) return Ungzipped(std::move(gzip), error);
    }
    auto unpacked = std::make_unique<ArchiveSource>(std::move(source));
    const bool ok = packing == Packing::kZip ? unpacked->OpenZip() : unpacked->OpenCompressed();
    if (!ok) {
        *error = unpacked->error();
        return nullptr;
    }
    return unpacked;
}

std::unique_ptr<ByteSource> Unpack(std::unique_ptr<ByteSource> source, Packing packing,
                                   std::string* error, bool readAhead) {
    auto unpacked = Unpacked(std::move(source), packing, error);
    if (!unpacked || !readAhead || packing == Packing::kNone) return unpacked;
    return ReadAhead(std::move(unpacked));
}

// The text of what was unpacked, in UTF-8 whatever its encoding.
std::unique_ptr<ByteSource> Text(std::unique_ptr<ByteSource> unpacked, std::string* error) {
    // Unpack has already filled *error, and it is left as it stands.
    if (!unpacked) return nullptr;
    return DecodeText(std::move(unpacked), error);
}

}  // namespace

std::unique_ptr<ByteSource> OpenInput(const std::string& name, std::string* error, bool readAhead,
                                      std::string* part, int scanThreads, size_t scanBlock) {
    int fd = 0;
    if (name != "-") {
        fd = open(name.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            *error = std::string("cannot open: ") + strerror(errno);
            return nullptr;
        }
    }
    // A pipe may block for as long as its writer lives: a reader that stops early (an error in
    // the text) would wait for the thread's read to end. Only files are read ahead.
    struct stat st;
    const bool file = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    readAhead = readAhead && file;
    auto source = std::make_unique<FdSource>(fd, name != "-");
    unsigned char magic[kMagicSize];
    size_t size = 0;
    if (!source->Peek(magic, &size)) {
        *error = source->error();
        return nullptr;
    }
    if (scanBlock == 0) scanBlock = kScanBlock;
    const std::string_view head(reinterpret_cast<const char*>(magic), size);
    if (scanThreads > 0 && file && name != "-" && PackingOf(magic, size) == Packing::kNone &&
        static_cast<uint64_t>(st.st_size) >= 2 * scanBlock && !StartsWith(head, "\xff\xfe") &&
        !StartsWith(head, "\xfe\xff")) {
        // As DecodeText reads UTF-8: without its byte-order mark.
        const int64_t start = StartsWith(head, "\xef\xbb\xbf") ? 3 : 0;
        return std::make_unique<ScanAhead>(std::move(source), fd, start, scanThreads, scanBlock);
    }
    auto unpacked = Unpack(std::move(source), PackingOf(magic, size), error, readAhead);
    if (unpacked && part != nullptr) *part = unpacked->part();
    return Text(std::move(unpacked), error);
}

std::string ReadAt(ByteSource* source, int64_t offset, size_t size) {
    std::string bytes(size, '\0');
    if (source->Seek(offset, SEEK_SET) != offset) return "";
    size_t got = 0;
    while (got < size) {
        const ssize_t n = source->Read(&bytes[got], size - got);
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    bytes.resize(got);
    return bytes;
}

std::unique_ptr<ByteSource> Prefixed(std::unique_ptr<ByteSource> inner, std::string prefix) {
    return std::make_unique<PrefixedSource>(std::move(inner), std::move(prefix));
}

std::unique_ptr<ByteSource> OpenMemoryInput(std::string_view data, std::string* error) {
    const auto* magic = reinterpret_cast<const unsigned char*>(data.data());
    return Text(
        Unpack(std::make_unique<MemorySource>(data), PackingOf(magic, data.size()), error, false),
        error);
}

}  // namespace gc1log
