// The text of the other tags' lines that the log generators (gen_log, gen_lab) write around the
// library's: words drawn from a list, then letters, up to a length drawn beforehand.
//
//   int n = snprintf(line, size, "%s %5d %5d %c %s: ", ...);
//   n = Fill(line, n, target, kWords, 10, random);   // line now ends with '\n'
#pragma once

#include <cstring>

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
