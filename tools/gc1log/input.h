// Byte streams the log reader reads: files, standard input and memory, with compressed input
// (gzip, a bugreport's zip, and what else libarchive knows) decompressed on the way.
//
// OpenInput("-") reads standard input; any other name is a file. Compression is recognised by
// the first bytes, not by the name. A zip gives its main text: the entry that main_entry.txt
// names, else the one named bugreport*.txt, else the first entry (zips of the first format hold
// only that), never version.txt, main_entry.txt, dumpstate_log.txt or the files under FS/.
// A zip on a pipe is read once, and main_entry.txt comes after the entry it names, so there the
// first entry named bugreport*.txt is read.
//
// What they give is the text as UTF-8: UTF-16 with its byte-order mark, plain or compressed, is
// converted on the way (see encoding.h).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace gc1log {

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

protected:
    std::string mError;
};

// The stream to read for name, or nullptr with *error holding what was wrong (without the name).
// With readAhead what is decompressed is read a block ahead by a thread (read_ahead.h).
std::unique_ptr<ByteSource> OpenInput(const std::string& name, std::string* error,
                                      bool readAhead = false);

// The same for bytes held in memory; data must outlive the source.
std::unique_ptr<ByteSource> OpenMemoryInput(std::string_view data, std::string* error);

// prefix, bytes already read from inner, handed out again before the rest of inner.
std::unique_ptr<ByteSource> Prefixed(std::unique_ptr<ByteSource> inner, std::string prefix);

// The size bytes of source at offset, or fewer where it ends; empty when it cannot seek there.
std::string ReadAt(ByteSource* source, int64_t offset, size_t size);

}  // namespace gc1log
