// Captures: repeats of the capture before, counted once, and the joins where text may be missing.
#include "captures.h"

#include <stdio.h>

#include <algorithm>

namespace gc1log {

void Captures::Begin(Kind kind, std::string why) {
    // The lines just recorded become the ones to match against, sorted for the binary search in
    // Repeats. When nothing was recorded, as after a kApart section, the older capture stays, so a
    // SYSTEM LOG pass can still match one from before an EVENT LOG.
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
    // Sorted, so the last entry is the latest: a line after it is new without a search.
    if (!mPrevious.empty() && timeUs <= mPrevious.back().first) {
        const std::pair<int64_t, uint64_t> wanted(timeUs, key);
        for (auto it = std::lower_bound(mPrevious.begin(), mPrevious.end(), wanted);
             it != mPrevious.end() && *it == wanted; ++it) {
            const size_t i = static_cast<size_t>(it - mPrevious.begin());
            // Equal lines are matched one for one: if the capture before held a line twice, its
            // third copy here counts as new.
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

// Call it after Repeats and ClockSet for the same line, since the first line handed out after
// Begin settles the join from what they recorded.
uint32_t Captures::Stretch(bool hasTime, int64_t timeUs, uint64_t line, size_t input,
                           std::string* join) {
    join->clear();
    if (mPending) {
        mPending = false;
        if (mClock) {
            *join = std::string(kClockJoin) + " (" + mWhy +
                    "): times before and after this line are on different clocks, so no gap "
                    "across it is measured";
            mStretch = ++mStretches;
            if (mRecording) mChainStretch = mStretch;
        } else if (mRecording && mRepeatsSeen) {
            // The capture overlapped the one before, so its text goes on in the same stretch and
            // needs no note.
            mStretch = mChainStretch;
        } else {
            mStretch = ++mStretches;
            if (mRecording) {
                // With the last chained line at 10000000 us and this one at 11700000, the note
                // says 1.7 s; a negative span means the text goes back.
                if (mChainHasTime && hasTime) {
                    char span[160];
                    const double seconds = static_cast<double>(timeUs - mChainUs) / 1e6;
                    snprintf(span, sizeof(span),
                             seconds >= 0 ? "the text holds no lines for %.1f s before this one, "
                                            "since line %llu%s"
                                          : "the text goes back %.1f s here, after line %llu%s",
                             seconds >= 0 ? seconds : -seconds,
                             static_cast<unsigned long long>(mChainLine),
                             input == mChainInput ? "" : " of the input before");
                    *join = std::string(span) + ": " + mWhy + "; no gap across it is measured";
                }
                mChainStretch = mStretch;
            }
        }
    }
    // Lines of kApart captures leave this alone, so a span runs from chained line to chained line.
    if (mRecording) {
        mChainHasTime = hasTime;
        mChainUs = timeUs;
        mChainLine = line;
        mChainInput = input;
    }
    return mStretch;
}

}  // namespace gc1log
