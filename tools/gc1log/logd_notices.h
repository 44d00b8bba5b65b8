// logd's notices, the lines of tag "chatty" it writes in place of lines it did not keep.
//
// "uid=1047(cameraserver) HwBinder:1234_2 identical 28 lines": logd (Android 10 and 11, and 12 and
// 13 with the chatty buffer) keeps the first and the last of a run of identical entries of one
// thread and writes this notice, with the thread's pid and tid and the time of the last copy it
// left out, between them: the run held N + 2 copies, none lost. Past 65,535 copies it writes
// several notices. "... expire 12 lines": logd pruned that many lines of the thread to make room;
// those are lost.
//
//   gc1log::LogdNotice notice = gc1log::ParseLogdNotice(line.message);
//   if (notice.kind == gc1log::NoticeKind::kIdentical) copies += notice.lines;
#pragma once

#include <cstdint>
#include <string_view>

namespace gc1log {

enum class NoticeKind {
    kNone,       // not a notice logd writes
    kIdentical,  // a run of identical lines collapsed: copies left out, not lost
    kExpire,     // lines pruned: lost
};

struct LogdNotice {
    NoticeKind kind = NoticeKind::kNone;
    int64_t lines = 0;
};

LogdNotice ParseLogdNotice(std::string_view message);

}  // namespace gc1log
