// Reading a plain file on several threads: each takes the next block of the file in turn, reads
// it into a buffer of its own and marks in it what the reader's fast path stops at (MarkBlock,
// scan.h), so that the reader's own thread passes over the lines between by the marks, without
// looking at their bytes. The bytes it hands out, and the error at the end, are the file's as
// read(2) gives them, and in the same sizes. Where the marks do not hold for all the text the
// reader asks about (a line over the limit, a file that grew while its blocks were read, the
// text read after the file came to an end once), the reader scans those lines itself.
//
// Offsets count the text's bytes from its first (after a UTF-8 byte-order mark), line numbers
// its line ends before them.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "input.h"
#include "scan.h"

namespace gc1log {

constexpr size_t kScanBlock = 1 << 20;
// The most text the reader holds at once: its buffer.
constexpr size_t kReaderBuffer = 1 << 20;

class ScanAhead : public ByteSource {
public:
    // Where a line begins, and the line ends before it.
    struct Stop {
        uint64_t at;
        uint64_t line;
    };

    // The text of file (read with pread on fd) from byte start on, by threads, blocks of block
    // bytes.
    ScanAhead(std::unique_ptr<ByteSource> file, int fd, int64_t start, int threads, size_t block);
    ~ScanAhead() override;

    ssize_t Read(char* buffer, size_t size) override;
    ScanAhead* scanAhead() override { return this; }

    // The reader's text before from is not asked about again.
    void Release(uint64_t from);
    // [from, to) was handed out and its marks hold: the questions below may be asked of it.
    bool Covers(uint64_t from, uint64_t to) const;
    // The first line beginning in [from, to) whose first byte look marks.
    bool NextLine(uint64_t from, uint64_t to, const bool* look, Stop* stop) const;
    // The first wanted tag at or after from that ends by to, and the line it is on.
    bool NextTag(uint64_t from, uint64_t to, uint64_t* tag, Stop* line) const;
    // The last line beginning in [from, to) that a mark knows.
    bool LastLine(uint64_t from, uint64_t to, Stop* stop) const;

private:
    struct Slot {
        enum class State { kFree, kReading, kRead, kFailed };
        State state = State::kFree;  // mMutex
        uint64_t block = 0;          // mMutex: the block it holds
        // Written by the thread that reads the block while kReading; after that read by the
        // reader's thread alone, until it frees the slot.
        std::vector<char> bytes;     // the byte before the block, the block, the bytes after it
        const char* text = nullptr;  // the block in bytes
        size_t size = 0;             // of the block
        bool tailWhole = false;      // the bytes after it reach as far as a tag can
        std::string error;           // kFailed: what read(2) said
        BlockMarks marks;
        // The reader's thread alone, from when it first reads the block.
        uint64_t line = 0;        // the line ends before the block
        uint64_t lineBegin = 0;   // where the line open at its first byte begins
        bool holds = false;       // its marks hold
        mutable size_t hint = 0;  // where the last search of its marks ended
    };
    enum class State { kRunning, kEnded, kStopped };

    void Run();
    void ReadBlock(uint64_t block, Slot* slot);
    // The reader's thread: the slot of block, once read, and what it makes of it the first time.
    Slot* Await(uint64_t block, bool* failed);
    void Take(uint64_t block, Slot* slot);
    // The slot of a block handed out and still kept; null for the others.
    Slot* Kept(uint64_t block);
    const Slot* Kept(uint64_t block) const;
    // The first of the slot's marks at or after at in its block.
    size_t First(const Slot& slot, uint64_t at) const;
    template <typename Found>
    bool EachMark(uint64_t from, uint64_t to, Found found) const;

    std::unique_ptr<ByteSource> mFile;  // keeps fd open
    const int mFd;
    const int64_t mStart;
    const size_t mBlock;
    std::vector<std::thread> mThreads;

    std::mutex mMutex;
    std::condition_variable mChanged;
    State mState = State::kRunning;  // mMutex
    uint64_t mNextBlock = 0;         // mMutex: the next block a thread takes
    std::vector<Slot> mSlots;        // block b in mSlots[b % size]; see Slot for its fields

    // The reader's thread alone.
    uint64_t mBlockAt = 0;  // the block being handed out
    size_t mUsed = 0;       // of it
    uint64_t mTaken = 0;    // the blocks handed out so far, whole or in part
    uint64_t mKept = 0;     // the first block still kept
    bool mAfter = false;    // the blocks came to an end: read(2) on from mAfterAt
    uint64_t mAfterAt = 0;
    uint64_t mLines = 0;    // the line ends before mBlockAt
    int64_t mLastEnd = -1;  // the last of them
};

}  // namespace gc1log
