// Byte streams the log reader reads: files, standard input and memory, with compressed input
// (gzip, a bugreport's zip, and what else libarchive knows) decompressed on the way.
//
// OpenInput("-") reads standard input; any other name is a file. Compression is recognised by
// the first bytes, not by the name. A zip gives its main text: the entry that main_entry.txt
// names, else the one named bugreport*.txt, else the first entry (zips of the first format hold
// only that), never version.txt, main_entry.txt, dumpstate_log.txt or the files under FS/.
// Before its main text, a zip gives the logs logpersist kept, as PersistedLogs orders them, each
// entry a part of its own (ByteSource::NextPart). A zip on a pipe is read once, and
// main_entry.txt comes after the entry it names, so there only the first entry named
// bugreport*.txt is read.
//
// What they give is the text as UTF-8: UTF-16 with its byte-order mark, plain or compressed, is
// converted on the way (see encoding.h).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace gc1log {

class ScanAhead;

class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Up to size bytes into buffer; 0 at the end, -1 on an error that error() then describes.
    virtual ssize_t Read(char* buffer, size_t size) = 0;
    // As lseek(2); -1 when the source cannot seek.
    virtual int64_t Seek(int64_t offset, int whence) {
        (void)offset;
        (void)whence;
        return -1;
    }
    const std::string& error() const { return mError; }
    // The encoding the text was converted to UTF-8 from ("UTF-16LE"); empty when read as it is.
    virtual std::string encoding() const { return std::string(); }
    // The characters of that text that could not be converted and became U+FFFD, so far.
    virtual uint64_t replaced() const { return 0; }
    // The text was unpacked from a zip or a compressed stream.
    virtual bool unpacked() const { return false; }
    // The zip entry being read; empty for other sources.
    virtual std::string part() const { return std::string(); }
    // Moves on to the next entry to read of a zip: false when there is none (or on an error,
    // which error() then describes).
    virtual bool NextPart() { return false; }
    // The marks of the text found ahead by threads (scan_ahead.h); null for other sources.
    virtual ScanAhead* scanAhead() { return nullptr; }

protected:
    std::string mError;
};

// Of a zip's entries, the logs logpersist keeps under /data/misc/logd, which dumpstate copies to
// FS/data/misc/logd/: logcat, logcat.001, ... (a higher number is older), oldest first.
// logcat.id, which names the build that wrote them, is not a log.
std::vector<std::string> PersistedLogs(const std::vector<std::string>& entries);

// The place of a log of logpersist's among the others by its file name (logcat.NNN: NNN;
// logcat: 0), -1 for any other name.
int PersistedRank(std::string_view name);

// The stream to read for name, or nullptr with *error holding what was wrong (without the name)
// and *part, if given, the zip's entry it was wrong in (empty when none was opened).
// With readAhead what is decompressed is read a block ahead by a thread (read_ahead.h). With
// scanThreads above 0, a plain file of at least two blocks of scanBlock bytes is read and marked
// by that many threads ahead (scan_ahead.h); scanBlock 0 is kScanBlock.
std::unique_ptr<ByteSource> OpenInput(const std::string& name, std::string* error,
                                      bool readAhead = false, std::string* part = nullptr,
                                      int scanThreads = 0, size_t scanBlock = 0);

// The same for bytes held in memory; data must outlive the source.
std::unique_ptr<ByteSource> OpenMemoryInput(std::string_view data, std::string* error);

// prefix, bytes already read from inner, handed out again before the rest of inner.
std::unique_ptr<ByteSource> Prefixed(std::unique_ptr<ByteSource> inner, std::string prefix);

// The size bytes of source at offset, or fewer where it ends; empty when it cannot seek there.
std::string ReadAt(ByteSource* source, int64_t offset, size_t size);

}  // namespace gc1log
