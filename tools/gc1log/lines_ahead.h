// The reader on a thread of its own, a few thousand lines ahead of the session model: the lines
// handed out, and the error at the end, are the reader's, in its order, each held (its text
// copied) until the next batch is taken. With the reader's threads marking ahead of it
// (scan_ahead.h), a large file's reading and its model run side by side.
#pragma once

#include <array>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "logcat.h"

namespace gc1log {

class LinesAhead {
public:
    LinesAhead(std::vector<std::string> inputs, bool readAhead, ScanOptions scan);
    ~LinesAhead();

    // As LogReader::Next.
    bool Next(LogLine* line, std::string* error);
    // The reader's, once Next gave false.
    const ReaderStats& stats() const { return mReader.stats(); }

private:
    // The lines' texts are copied one after the other into bytes, where their views point
    // once a line is handed out; a batch taken is given back to be filled again. A view within
    // the line's text points into the text's copy, and the input's names are copied once for
    // the lines that share them.
    static constexpr size_t kViewCount = 7;
    struct Batch {
        std::vector<LogLine> lines;
        std::vector<std::array<size_t, kViewCount>> at;  // where each view of a line begins
        std::string bytes;
    };
    enum class State { kReading, kEnded, kStopped };

    void Run();
    static void Keep(const LogLine& line, Batch* batch);

    LogReader mReader;  // the thread's alone until kEnded
    std::mutex mMutex;
    std::condition_variable mChanged;
    State mState = State::kReading;  // mMutex
    std::deque<Batch> mFull;         // mMutex: the batches read, in order
    std::vector<Batch> mEmpty;       // mMutex: the batches taken, to be filled again
    std::string mError;              // mMutex: the reader's, once kEnded
    Batch mBatch;                    // the model's thread alone: the batch handed out
    size_t mAt = 0;                  // of it
    std::thread mThread;             // started once the rest is made
};

}  // namespace gc1log
