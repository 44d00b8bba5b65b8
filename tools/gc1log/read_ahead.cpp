// The read-ahead thread and its handover of blocks (see read_ahead.h).
#include "read_ahead.h"

#include <string.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace gc1log {
namespace {

constexpr size_t kBlock = 512 * 1024;

class ReadAheadSource : public ByteSource {
public:
    explicit ReadAheadSource(std::unique_ptr<ByteSource> inner)
        : mInner(std::move(inner)), mFront(kBlock) {
        Start();
    }

    ~ReadAheadSource() override { Stop(); }

    bool unpacked() const override { return mInner->unpacked(); }
    // The inner source changes its part only in NextPart, while no thread reads it.
    std::string part() const override { return mInner->part(); }
    bool NextPart() override {
        Stop();
        const bool next = mInner->NextPart();
        mError = mInner->error();
        if (next) Start();
        return next;
    }

    ssize_t Read(char* buffer, size_t size) override {
        std::unique_lock<std::mutex> lock(mMutex);
        mChanged.wait(lock, [this] { return mFrontLeft > 0 || mState != State::kReading; });
        if (mFrontLeft == 0) {
            if (mState != State::kFailed) return 0;
            mError = mInnerError;
            return -1;
        }
        const size_t n = std::min(size, mFrontLeft);
        memcpy(buffer, mFront.data() + mFrontAt, n);
        mFrontAt += n;
        mFrontLeft -= n;
        if (mFrontLeft == 0) mChanged.notify_all();
        return static_cast<ssize_t>(n);
    }

private:
    enum class State { kReading, kEnded, kFailed, kStopped };

    void Start() {
        mState = State::kReading;
        mFrontAt = mFrontLeft = 0;
        mThread = std::thread([this] { Run(); });
    }

    void Stop() {
        {
            std::lock_guard<std::mutex> lock(mMutex);
            mState = State::kStopped;
        }
        mChanged.notify_all();
        if (mThread.joinable()) mThread.join();
    }

    // The thread: reads a block into its own buffer, then hands it over once the reader has
    // taken the one before.
    void Run() {
        std::vector<char> back(kBlock);
        for (;;) {
            const ssize_t n = mInner->Read(back.data(), back.size());
            std::unique_lock<std::mutex> lock(mMutex);
            mChanged.wait(lock, [this] { return mFrontLeft == 0 || mState == State::kStopped; });
            if (mState == State::kStopped) return;
            if (n <= 0) {
                mState = n < 0 ? State::kFailed : State::kEnded;
                if (n < 0) mInnerError = mInner->error();
            } else {
                mFront.swap(back);
                mFrontAt = 0;
                mFrontLeft = static_cast<size_t>(n);
            }
            mChanged.notify_all();
            if (n <= 0) return;
        }
    }

    std::unique_ptr<ByteSource> mInner;  // read by the thread alone
    std::mutex mMutex;
    std::condition_variable mChanged;
    State mState = State::kReading;  // mMutex
    std::vector<char> mFront;        // mMutex: the block handed over, and what is left of it
    size_t mFrontAt = 0;             // mMutex
    size_t mFrontLeft = 0;           // mMutex
    std::string mInnerError;         // mMutex: the source's error, once kFailed
    std::thread mThread;             // started once the rest is made; one part at a time
};

}  // namespace

std::unique_ptr<ByteSource> ReadAhead(std::unique_ptr<ByteSource> source) {
    return std::make_unique<ReadAheadSource>(std::move(source));
}

}  // namespace gc1log
