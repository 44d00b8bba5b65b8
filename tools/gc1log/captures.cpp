// Captures: repeats of the capture before, counted once, and the joins where text may be missing.
#include "captures.h"

#include <algorithm>

namespace gc1log {

void Captures::Begin(Kind kind, std::string why) {
    if (mRecording && !mCurrent.empty()) {
        mPrevious.swap(mCurrent);
        mCurrent.clear();
        std::sort(mPrevious.begin(), mPrevious.end());
        mUsed.assign(mPrevious.size(), false);
    }
    if (kind == kFresh) {
        mPrevious.clear();
        mUsed.clear();
    }
    mRecording = kind != kApart;
    mPending = true;
    mClock = false;
    mRepeatsSeen = false;
    mWhy = std::move(why);
}

bool Captures::Repeats(int64_t timeUs, uint64_t key) {
    if (!mRecording) return false;
    if (!mPrevious.empty() && timeUs <= mPrevious.back().first) {
        const std::pair<int64_t, uint64_t> wanted(timeUs, key);
        for (auto it = std::lower_bound(mPrevious.begin(), mPrevious.end(), wanted);
             it != mPrevious.end() && *it == wanted; ++it) {
            const size_t i = static_cast<size_t>(it - mPrevious.begin());
            if (mUsed[i]) continue;
            mUsed[i] = true;
            mRepeatsSeen = true;
            return true;
        }
    }
    if (mCurrent.size() >= kMaxKept) {
        mCurrent.erase(mCurrent.begin(), mCurrent.begin() + kMaxKept / 2);
    }
    mCurrent.emplace_back(timeUs, key);
    return false;
}

void Captures::ClockSet(std::string what) {
    mPending = true;
    mClock = true;
    mWhy = std::move(what);
}

uint32_t Captures::Stretch(bool hasTime, int64_t timeUs, std::string_view timeText,
                           std::string* join) {
    join->clear();
    if (mPending) {
        mPending = false;
        if (mClock) {
            *join = "the wall clock was set here (" + mWhy +
                    "): times before and after this line are on different clocks, so no gap "
                    "across it is measured";
            mStretch = ++mStretches;
            if (mRecording) mChainStretch = mStretch;
        } else if (mRecording && mRepeatsSeen) {
            mStretch = mChainStretch;
        } else {
            mStretch = ++mStretches;
            if (mRecording) {
                if (mChainHasTime && hasTime) {
                    *join = (timeUs >= mChainUs ? "the text holds no lines from "
                                                : "the text goes back from ") +
                            mChainTime + " to " + std::string(timeText) + ": " + mWhy +
                            "; no gap across it is measured";
                }
                mChainStretch = mStretch;
            }
        }
    }
    if (mRecording) {
        mChainHasTime = hasTime;
        mChainUs = timeUs;
        mChainTime.assign(timeText);
    }
    return mStretch;
}

}  // namespace gc1log
