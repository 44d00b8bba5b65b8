// The reader's thread and its handover of lines in batches (see lines_ahead.h).
#include "lines_ahead.h"

#include <functional>

namespace gc1log {
namespace {

constexpr size_t kBatch = 1024;
// With the batch being filled and the one being handed out, at most six batches hold lines: 6 *
// 1024 = 6144.
constexpr size_t kBatches = 4;  // read and not yet taken, at most

}  // namespace

LinesAhead::LinesAhead(std::vector<std::string> inputs, bool readAhead, ScanOptions scan)
    : mReader(std::move(inputs), readAhead, scan), mThread([this] { Run(); }) {}

LinesAhead::~LinesAhead() {
    {
        std::lock_guard<std::mutex> lock(mMutex);
        // Wakes Run if it waits for room. A thread busy in mReader.Next sees the stop only once
        // its batch is full or the input ends, so the join can take that long.
        if (mState == State::kReading) mState = State::kStopped;
    }
    mChanged.notify_all();
    mThread.join();
}

// The views of a line, each copied into a batch and pointed at its copy again: the text first,
// then those that may lie within it, then the input's names.
constexpr std::string_view LogLine::*kViews[] = {
    &LogLine::text, &LogLine::timeText, &LogLine::tag,  &LogLine::message,
    &LogLine::join, &LogLine::file,     &LogLine::input};
constexpr size_t kFirstName = 5;  // file and input: the same for most lines in a row

// Where line's views begin in batch, their bytes appended where needed.
void LinesAhead::Keep(const LogLine& line, Batch* batch) {
    static_assert(sizeof(kViews) / sizeof(kViews[0]) == kViewCount);
    std::array<size_t, kViewCount> at;
    const std::string_view text = line.text;
    at[0] = batch->bytes.size();
    batch->bytes.append(text);
    for (size_t i = 1; i < kFirstName; ++i) {
        const std::string_view view = line.*kViews[i];
        // The view may lie in another buffer, and std::less_equal orders such pointers where the
        // built-in <= need not.
        const std::less_equal<const char*> notAfter;
        if (notAfter(text.data(), view.data()) &&
            notAfter(view.data() + view.size(), text.data() + text.size())) {
            // With the text copied to 100 and a tag 31 bytes into it, the tag begins at 131.
            at[i] = at[0] + static_cast<size_t>(view.data() - text.data());
        } else {
            at[i] = batch->bytes.size();
            batch->bytes.append(view);
        }
    }
    for (size_t i = kFirstName; i < kViewCount; ++i) {
        const std::string_view view = line.*kViews[i];
        if (!batch->lines.empty()) {
            const size_t before = batch->at.back()[i];
            // Only the size is taken from the line before: its pointer still leads to the reader's
            // memory, which may have changed since.
            const std::string_view kept(batch->bytes.data() + before,
                                        (batch->lines.back().*kViews[i]).size());
            if (kept == view) {
                at[i] = before;
                continue;
            }
        }
        at[i] = batch->bytes.size();
        batch->bytes.append(view);
    }
    // Offsets are kept beside the line because bytes may move as it grows; Next makes the pointers
    // from them.
    batch->lines.push_back(line);
    batch->at.push_back(at);
}

void LinesAhead::Run() {
    Batch batch;
    LogLine line;
    std::string error;
    for (;;) {
        const bool more = mReader.Next(&line, &error);
        if (more) {
            Keep(line, &batch);
            if (batch.lines.size() < kBatch) continue;
        }
        {
            std::unique_lock<std::mutex> lock(mMutex);
            mChanged.wait(lock,
                          [this] { return mFull.size() < kBatches || mState != State::kReading; });
            if (mState != State::kReading) return;
            // Nothing is left over when the input ends just after a full batch. An empty batch
            // must not be queued, since Next reads a line from each it takes without checking.
            if (!batch.lines.empty()) mFull.push_back(std::move(batch));
            if (mEmpty.empty()) {
                batch = Batch();
            } else {
                batch = std::move(mEmpty.back());
                mEmpty.pop_back();
            }
            if (!more) {
                // Set under the same lock as the last push, so Next cannot see the end without the
                // lines before it.
                mState = State::kEnded;
                mError = error;
            }
        }
        mChanged.notify_all();
        if (!more) return;
        batch.lines.clear();
        batch.at.clear();
        batch.bytes.clear();
    }
}

bool LinesAhead::Next(LogLine* line, std::string* error) {
    error->clear();
    if (mAt == mBatch.lines.size()) {
        {
            std::unique_lock<std::mutex> lock(mMutex);
            mChanged.wait(lock, [this] { return !mFull.empty() || mState != State::kReading; });
            // The queue decides, not the state: after kEnded the batches still queued are handed
            // out first.
            if (mFull.empty()) {
                *error = mError;
                return false;
            }
            // From here the thread may clear and refill this batch, so views handed out from it no
            // longer hold.
            mEmpty.push_back(std::move(mBatch));
            mBatch = std::move(mFull.front());
            mFull.pop_front();
        }
        mChanged.notify_all();
        mAt = 0;
    }
    *line = mBatch.lines[mAt];
    const std::array<size_t, kViewCount>& at = mBatch.at[mAt];
    for (size_t i = 0; i < kViewCount; ++i) {
        (*line).*kViews[i] =
            std::string_view(mBatch.bytes.data() + at[i], ((*line).*kViews[i]).size());
    }
    ++mAt;
    return true;
}

}  // namespace gc1log
