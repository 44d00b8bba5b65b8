// Reads logd's notices: "uid=UID[(NAME)][ COMM] identical|expire N line[s]".
#include "logd_notices.h"

namespace gc1log {

// Reads the count from the end of a notice. The last occurrence of the word is used, since a
// thread's name before it may hold the same word; anything but " line" or " lines" after the
// digits gives kNone.
LogdNotice ParseLogdNotice(std::string_view message) {
    struct Word {
        std::string_view text;
        NoticeKind kind;
    };
    constexpr Word kWords[] = {{" identical ", NoticeKind::kIdentical},
                               {" expire ", NoticeKind::kExpire}};
    for (const Word& word : kWords) {
        const size_t at = message.rfind(word.text);
        if (at == std::string_view::npos) continue;
        size_t i = at + word.text.size();
        const size_t start = i;
        int64_t n = 0;
        // Fifteen digits fit int64_t; a sixteenth stays in the rest and fails the test below.
        while (i < message.size() && message[i] >= '0' && message[i] <= '9' && i - start < 15) {
            n = n * 10 + (message[i++] - '0');
        }
        const std::string_view rest = message.substr(i);
        if (i == start || (rest != " line" && rest != " lines")) continue;
        return {word.kind, n};
    }
    return {};
}

}  // namespace gc1log
