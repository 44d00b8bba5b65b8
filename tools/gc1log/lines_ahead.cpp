// The reader's thread and its handover of lines in batches (see lines_ahead.h).
#include "lines_ahead.h"

namespace gc1log {
namespace {

constexpr size_t kBatch = 1024;
constexpr size_t kBatches = 4;  // read and not yet taken, at most

}  // namespace

LinesAhead::LinesAhead(std::vector<std::string> inputs, bool readAhead, ScanOptions scan)
    : mReader(std::move(inputs), readAhead, scan), mThread([this] { Run(); }) {}

LinesAhead::~LinesAhead() {
    {
        std::lock_guard<std::mutex> lock(mMutex);
        if (mState == State::kReading) mState = State::kStopped;
    }
    mChanged.notify_all();
    mThread.join();
}

// The views of a line, each copied into a batch and pointed at its copy again.
constexpr std::string_view LogLine::*kViews[] = {
    &LogLine::file,    &LogLine::input, &LogLine::timeText, &LogLine::tag,
    &LogLine::message, &LogLine::text,  &LogLine::join};

void LinesAhead::Run() {
    Batch batch;
    LogLine line;
    std::string error;
    for (;;) {
        const bool more = mReader.Next(&line, &error);
        if (more) {
            batch.lines.push_back(line);
            for (const auto view : kViews) {
                batch.at.push_back(batch.bytes.size());
                batch.bytes.append(line.*view);
            }
            if (batch.lines.size() < kBatch) continue;
        }
        {
            std::unique_lock<std::mutex> lock(mMutex);
            mChanged.wait(lock,
                          [this] { return mFull.size() < kBatches || mState != State::kReading; });
            if (mState != State::kReading) return;
            if (!batch.lines.empty()) mFull.push_back(std::move(batch));
            if (mEmpty.empty()) {
                batch = Batch();
            } else {
                batch = std::move(mEmpty.back());
                mEmpty.pop_back();
            }
            if (!more) {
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
            if (mFull.empty()) {
                *error = mError;
                return false;
            }
            mEmpty.push_back(std::move(mBatch));
            mBatch = std::move(mFull.front());
            mFull.pop_front();
        }
        mChanged.notify_all();
        mAt = 0;
    }
    *line = mBatch.lines[mAt];
    const size_t* at = &mBatch.at[mAt * (sizeof(kViews) / sizeof(kViews[0]))];
    for (const auto view : kViews) {
        (*line).*view = std::string_view(mBatch.bytes.data() + *at++, ((*line).*view).size());
    }
    ++mAt;
    return true;
}

}  // namespace gc1log
