// What the log generators (gen_log, gen_lab) share: a small generator of our own, so that the
// output is the same on every machine, and the text of the other tags' lines they write around
// the library's: words drawn from a list, then letters, up to a length drawn beforehand.
//
//   Random random;                                   // or Random(Random::Seeded(seed))
//   int n = snprintf(line, size, "%s %5d %5d %c %s: ", ...);
//   n = Fill(line, n, target, kWords, 10, random);   // line now ends with '\n'
#pragma once

#include <cstdint>
#include <cstring>

class Random {
public:
    explicit Random(uint64_t state = 0x9e3779b97f4a7c15ull) : mState(state) {}
    // A state drawn from a seed, the first few values of its sequence left behind.
    static Random Seeded(uint64_t seed) {
        Random random(seed * 0x9e3779b97f4a7c15ull + 0x632be59bd9b4e019ull);
        for (int i = 0; i < 4; ++i) random.Next();
        return random;
    }
    uint64_t Next() {
        mState ^= mState << 13;
        mState ^= mState >> 7;
        mState ^= mState << 17;
        return mState;
    }
    int Below(int n) { return static_cast<int>(Next() % static_cast<uint64_t>(n)); }
    int Between(int low, int high) { return low + Below(high - low + 1); }
    bool Chance(int percent) { return Below(100) < percent; }

private:
    uint64_t mState;
};

// Fills line from n to target - 1 and ends it with a line end; gives the new length. line holds
// at least target bytes.
template <typename Random>
int Fill(char* line, int n, int target, const char* const* words, int wordCount, Random& random) {
    while (n < target - 1) {
        const char* word = words[random.Below(wordCount)];
        const int len = static_cast<int>(strlen(word));
        if (n + len + 1 > target - 1) break;
        memcpy(line + n, word, static_cast<size_t>(len));
        n += len;
        line[n++] = ' ';
    }
    while (n < target - 1) line[n++] = static_cast<char>('a' + random.Below(26));
    line[n++] = '\n';
    return n;
}
