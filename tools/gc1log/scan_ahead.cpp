// The threads that read and mark a file's blocks, and the reader's questions to their marks (see
// scan_ahead.h).
#include "scan_ahead.h"

#include <errno.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

namespace gc1log {
namespace {

constexpr size_t kAlign = 64;

bool Before(const ScanMark& mark, uint64_t at) { return mark.at < at; }

// pread, again where a signal cut it short; where it fails, error says why as read(2)'s does.
ssize_t ReadAt(int fd, char* buffer, size_t size, uint64_t offset, std::string* error) {
    for (;;) {
        const ssize_t n = pread(fd, buffer, size, static_cast<off_t>(offset));
        if (n >= 0) return n;
        if (errno != EINTR) {
            *error = std::string("cannot read: ") + strerror(errno);
            return n;
        }
    }
}

}  // namespace

ScanAhead::ScanAhead(std::unique_ptr<ByteSource> file, int fd, int64_t start, int threads,
                     size_t block)
    : mFile(std::move(file)),
      mFd(fd),
      mStart(start),
      mBlock(block),
      // What one Read hands out and what the reader keeps of the text before: the blocks they
      // span stay kept, and each thread has one more to read into.
      mSlots(static_cast<size_t>(threads) + 2 * (kReaderBuffer / block) + 4) {
    for (int i = 0; i < threads; ++i) mThreads.emplace_back([this] { Run(); });
}

ScanAhead::~ScanAhead() {
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mState = State::kStopped;
    }
    mChanged.notify_all();
    for (std::thread& thread : mThreads) thread.join();
}

// A thread: takes the next block whose slot is free, reads and marks it, until a block comes
// short (the end of the file) or cannot be read.
void ScanAhead::Run() {
    for (;;) {
        uint64_t block;
        Slot* slot;
        {
            std::unique_lock<std::mutex> lock(mMutex);
            mChanged.wait(lock, [this] {
                return mState != State::kRunning ||
                       mSlots[mNextBlock % mSlots.size()].state == Slot::State::kFree;
            });
            if (mState != State::kRunning) return;
            block = mNextBlock++;
            slot = &mSlots[block % mSlots.size()];
            slot->state = Slot::State::kReading;
            slot->block = block;
        }
        ReadBlock(block, slot);
        {
            std::lock_guard<std::mutex> lock(mMutex);
            slot->state = slot->error.empty() ? Slot::State::kRead : Slot::State::kFailed;
            if (mState == State::kRunning && (!slot->error.empty() || slot->size < mBlock)) {
                mState = State::kEnded;
            }
        }
        mChanged.notify_all();
    }
}

void ScanAhead::ReadBlock(uint64_t block, Slot* slot) {
    // The byte before says whether a line begins at the block's first.
    const size_t before = block > 0 ? 1 : 0;
    const size_t want = before + mBlock + kLongestWanted - 1;
    slot->bytes.resize(kAlign + want + LineEnds::kSlack + kLongestWanted);
    slot->error.clear();
    const auto offset = static_cast<off_t>(mStart + static_cast<int64_t>(block * mBlock - before));
    // The copy from the page cache is several times slower where the bytes land at another
    // place in a cache line than they have in the file.
    const auto misplaced =
        reinterpret_cast<uintptr_t>(slot->bytes.data()) - static_cast<uintptr_t>(offset);
    char* data = slot->bytes.data() + (kAlign - misplaced % kAlign) % kAlign;
    slot->text = data + before;
    size_t got = 0;
    while (got < want) {
        const ssize_t n =
            ReadAt(mFd, data + got, want - got, static_cast<uint64_t>(offset) + got, &slot->error);
        if (n < 0) return;
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    const size_t text = got > before ? got - before : 0;
    slot->size = std::min(text, mBlock);
    slot->tailWhole = got == want;
    const bool lineAtStart = before == 0 || (got > 0 && data[0] == '\n');
    MarkBlock(slot->text, slot->size, slot->text + text, lineAtStart, kLongFormat.marked,
              kMaxLineLength, &slot->marks);
}

ScanAhead::Slot* ScanAhead::Await(uint64_t block, bool* failed) {
    Slot* slot = &mSlots[block % mSlots.size()];
    std::unique_lock<std::mutex> lock(mMutex);
    mChanged.wait(lock, [&] {
        return slot->block == block &&
               (slot->state == Slot::State::kRead || slot->state == Slot::State::kFailed);
    });
    *failed = slot->state == Slot::State::kFailed;
    return slot;
}

// The block is handed out for the first time: where it lies among the lines before, and whether
// a line that ends in it is over the limit.
void ScanAhead::Take(uint64_t block, Slot* slot) {
    slot->line = mLines;
    slot->lineBegin = static_cast<uint64_t>(mLastEnd + 1);
    slot->holds = !slot->marks.longLine;
    slot->hint = 0;
    if (Slot* last = Kept(block - 1); block > 0 && last != nullptr && slot->size > 0) {
        // The file grew after the block before was read: a tag may run into this one unseen.
        if (!last->tailWhole) last->holds = false;
    }
    ++mTaken;
    if (slot->marks.firstEnd >= 0) {
        const uint64_t end = block * mBlock + static_cast<uint64_t>(slot->marks.firstEnd);
        const auto begin = static_cast<uint64_t>(mLastEnd + 1);
        if (end - begin > kMaxLineLength) {
            for (uint64_t b = std::max(mKept, begin / mBlock); b <= block; ++b) {
                Kept(b)->holds = false;
            }
        }
        mLastEnd = static_cast<int64_t>(block * mBlock) + slot->marks.lastEnd;
    }
    mLines += slot->marks.lines;
}

ssize_t ScanAhead::Read(char* buffer, size_t size) {
    size_t got = 0;
    while (got < size && !mAfter) {
        bool failed;
        Slot* slot = Await(mBlockAt, &failed);
        if (failed) {
            if (got > 0) return static_cast<ssize_t>(got);
            mError = slot->error;
            return -1;
        }
        if (mTaken == mBlockAt) Take(mBlockAt, slot);
        const size_t n = std::min(size - got, slot->size - mUsed);
        memcpy(buffer + got, slot->text + mUsed, n);
        got += n;
        mUsed += n;
        if (mUsed < mBlock) {
            if (mUsed < slot->size) continue;
            // The file ended here when the block was read: what read(2) then gives.
            mAfter = true;
            mAfterAt = mBlockAt * mBlock + mUsed;
            break;
        }
        ++mBlockAt;
        mUsed = 0;
    }
    if (got > 0 || size == 0 || !mAfter) return static_cast<ssize_t>(got);
    const ssize_t n = ReadAt(mFd, buffer, size, static_cast<uint64_t>(mStart) + mAfterAt, &mError);
    if (n > 0) mAfterAt += static_cast<uint64_t>(n);
    return n;
}

void ScanAhead::Release(uint64_t from) {
    bool freed = false;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        for (; mKept < mBlockAt && (mKept + 1) * mBlock <= from; ++mKept) {
            mSlots[mKept % mSlots.size()].state = Slot::State::kFree;
            freed = true;
        }
    }
    if (freed) mChanged.notify_all();
}

ScanAhead::Slot* ScanAhead::Kept(uint64_t block) {
    return const_cast<Slot*>(std::as_const(*this).Kept(block));
}

const ScanAhead::Slot* ScanAhead::Kept(uint64_t block) const {
    return block >= mKept && block < mTaken ? &mSlots[block % mSlots.size()] : nullptr;
}

bool ScanAhead::Covers(uint64_t from, uint64_t to) const {
    if (from > to || from < mKept * mBlock || to > mBlockAt * mBlock + mUsed) return false;
    for (uint64_t b = from / mBlock; b * mBlock < to; ++b) {
        const Slot* slot = Kept(b);
        if (slot == nullptr || !slot->holds) return false;
    }
    return true;
}

// The reader's questions move forward through the text: the search begins where the last one
// ended.
size_t ScanAhead::First(const Slot& slot, uint64_t at) const {
    const std::vector<ScanMark>& marks = slot.marks.marks;
    size_t i = slot.hint;
    if (i > marks.size() || (i > 0 && marks[i - 1].at >= at)) i = 0;
    for (int steps = 0; i < marks.size() && marks[i].at < at; ++i) {
        if (++steps == 8) {
            i = static_cast<size_t>(std::lower_bound(marks.begin() + static_cast<ptrdiff_t>(i),
                                                     marks.end(), at, Before) -
                                    marks.begin());
            break;
        }
    }
    slot.hint = i;
    return i;
}

// Calls found(slot, where its block begins, mark) for each mark from from on that begins
// before to, in order, until it returns true.
template <typename Found>
bool ScanAhead::EachMark(uint64_t from, uint64_t to, Found found) const {
    for (uint64_t b = from / mBlock; b * mBlock < to; ++b) {
        const Slot& slot = *Kept(b);
        const uint64_t at = b * mBlock;
        const std::vector<ScanMark>& marks = slot.marks.marks;
        for (size_t i = First(slot, from > at ? from - at : 0);
             i < marks.size() && at + marks[i].at < to; ++i) {
            if (found(slot, at, marks[i])) return true;
        }
    }
    return false;
}

bool ScanAhead::NextLine(uint64_t from, uint64_t to, const bool* look, Stop* stop) const {
    return EachMark(from, to, [&](const Slot& slot, uint64_t at, const ScanMark& mark) {
        if (mark.kind != ScanMark::kLine || !look[mark.byte]) return false;
        *stop = {at + mark.at, slot.line + mark.lines};
        return true;
    });
}

bool ScanAhead::NextTag(uint64_t from, uint64_t to, uint64_t* tag, Stop* line) const {
    return EachMark(from, to, [&](const Slot& slot, uint64_t at, const ScanMark& mark) {
        if (mark.kind != ScanMark::kTag || at + mark.at + mark.byte > to) return false;
        *tag = at + mark.at;
        line->at =
            mark.lineBegin >= 0 ? at + static_cast<uint64_t>(mark.lineBegin) : slot.lineBegin;
        line->line = slot.line + mark.lines;
        return true;
    });
}

bool ScanAhead::LastLine(uint64_t from, uint64_t to, Stop* stop) const {
    if (to <= from) return false;
    for (uint64_t b = (to - 1) / mBlock + 1; b-- > from / mBlock;) {
        const Slot& slot = *Kept(b);
        const uint64_t at = b * mBlock;
        const std::vector<ScanMark>& marks = slot.marks.marks;
        auto it = marks.begin() + static_cast<ptrdiff_t>(First(slot, to - at));
        while (it != marks.begin()) {
            --it;
            if (at + it->at < from) return false;
            if (it->kind != ScanMark::kTag) {
                *stop = {at + it->at, slot.line + it->lines};
                return true;
            }
        }
    }
    return false;
}

}  // namespace gc1log
