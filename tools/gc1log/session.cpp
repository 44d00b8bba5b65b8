// The session model: per process, what each library line meant for its GC1 session, and the
// findings that show at those lines.

#include "session.h"

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "logd_notices.h"
#include "text.h"

namespace gc1log {
namespace {

// The comparison in CheckTime is strict: a line exactly one second behind the latest time still
// belongs to the same timing. Within that second a gap could come out negative, so the places that
// measure gaps clamp it to 0.
constexpr int64_t kBackwardsUs = 1000000;  // time going back by more than this restarts timing
constexpr size_t kMaxThreads = 256;        // per process, for the check lines remembered
constexpr size_t kMaxPending = 10000;      // armed-only findings held until a watchdog line shows
constexpr int kRecent = 4;                 // lines compared for the unified logger's copies
constexpr size_t kMaxGapNotes = 10;        // per process
constexpr size_t kMaxSessions = 16;        // (mSessionId, mUiMode) pairs listed per process
constexpr size_t kMaxFindings = 100000;    // kept for the report; the rest only counted
constexpr int64_t kFirstReqIds = 3;  // a stream's first request ids, which the library treats apart

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

std::string Format(const char* format, ...) {
    char buffer[512];
    va_list args;
    va_start(args, format);
    const int n = vsnprintf(buffer, sizeof(buffer), format, args);
    va_end(args);
    if (n < 0) return {};
    // vsnprintf returns the length the whole text would have had, not what it stored, so the count
    // is capped at the 511 characters that fit before the terminator. A longer message is cut
    // there without a sign, which matters when a format below grows.
    return std::string(buffer, std::min<size_t>(static_cast<size_t>(n), sizeof(buffer) - 1));
}

bool IsPlatformTable(MessageKind kind) {
    return kind == MessageKind::kFrameDropMissing || kind == MessageKind::kTX2StartUpMissing ||
           kind == MessageKind::kWaitLockedMissing;
}

int64_t FradurationUs(int64_t value, FradurationUnit unit) {
    switch (unit) {
        case FradurationUnit::kMilliseconds:
            return value * 1000;
        case FradurationUnit::kNanoseconds:
            // Integer division drops the part of a microsecond: 33333333 ns becomes 33333 us. A
            // unit other than milliseconds or nanoseconds falls to the default and is taken as
            // microseconds already.
            return value / 1000;
        default:
            return value;
    }
}

const char* UnitName(FradurationUnit unit) {
    switch (unit) {
        case FradurationUnit::kMilliseconds:
            return "ms";
        case FradurationUnit::kNanoseconds:
            return "ns";
        default:
            return "us";
    }
}

// The threads a registration past its bound names, " 1251 1252 and 3 more" up to its ';', as
// "threads 1251, 1252 and 3 more"; "thread 1251" for one. Their ids go to tids.
std::string InsideThreads(std::string_view text, std::vector<int32_t>* tids) {
    constexpr std::string_view kThreads = "still run on threads";
    const size_t at = text.find(kThreads);
    // Without the phrase the whole text is read as the list. The next line then cuts at ';', and
    // where there is none, find gives npos and substr keeps everything.
    std::string_view rest = at == std::string_view::npos ? text : text.substr(at + kThreads.size());
    rest = rest.substr(0, rest.find(';'));
    std::string list;
    std::string more;
    size_t count = 0;
    while (!rest.empty()) {
        const size_t start = rest.find_first_not_of(' ');
        if (start == std::string_view::npos) break;
        rest.remove_prefix(start);
        const std::string_view word = rest.substr(0, rest.find(' '));
        // Only the word is removed, so rest keeps the space that follows it. After "and" in "1251
        // 1252 and 3 more" rest is " 3 more", and the text added below comes out as " and 3 more"
        // without further spacing.
        rest.remove_prefix(word.size());
        if (word == "and") {  // "and N more": the rest as written
            more = " and" + std::string(rest);
            break;
        }
        list += (list.empty() ? "" : ", ") + std::string(word);
        tids->push_back(static_cast<int32_t>(strtol(std::string(word).c_str(), nullptr, 10)));
        ++count;
    }
    // The singular needs exactly one id and no "and N more" behind it. The ids folded into "N
    // more" are not in tids, so a caller that looks for a thread there can miss one of them.
    return (count == 1 && more.empty() ? "thread " : "threads ") + list + more;
}

// The request id of a forwarded command or a saved AWB, -1 for other messages.
int64_t CommandReqId(const LibraryMessage& message) {
    switch (message.kind) {
        case MessageKind::kRequest:
            // A forwarded request carries two ids: values[0] is the saved one that HandleLibrary
            // puts into savedReqId, and values[1] is the request's own. Results and saved AWBs
            // have their own id first.
            return message.values[1];
        case MessageKind::kResult:
        case MessageKind::kSaveAwb:
            return message.values[0];
        default:
            return -1;
    }
}

}  // namespace

const std::vector<Event>& EventRecorder::events(int process) const {
    // A shared empty list stands in for a process without events, so the method can return a
    // reference in both cases and a lookup adds no entry to mEvents.
    static const std::vector<Event> kNone;
    auto it = mEvents.find(process);
    return it == mEvents.end() ? kNone : it->second;
}

struct SessionModel::Boot {
    bool haveTime = false;
    int64_t latestUs = 0;
    uint32_t timeStretch = 0;  // of the line latestUs came from
    uint64_t epoch = 0;
    std::map<int64_t, size_t> processByPid;  // pid, or a key of its own without pids
    bool anyProcess = false;
    size_t lastProcess = 0;
    uint32_t libraryStretch = 0;  // of the last library line
    int64_t shiftUs = 0;          // the local clock's moves so far (daylight saving)
    int64_t setUs = 0;            // the wall clock's small sets so far
    // Notes about the clock at a line, written once a process's gap spans it.
    struct Across {
        size_t file;
        uint64_t line;
        uint64_t order;
        std::string text;
    };
    std::vector<Across> across;
};

struct SessionModel::State {
    // The session a thread checked last. Result and request lines name no session themselves, so
    // they take it from the last check on their own thread; this pairing decides whether a command
    // counts as a sign of life or as a stop.
    struct Check {
        int32_t tid;
        int32_t sessionId;
        int32_t uiMode;
    };
    struct Recent {
        int32_t tid = 0;
        bool hasTime = false;
        int64_t timeUs = 0;
        bool copy = false;
        std::string text;
    };
    struct Table {
        // An index into mFindings, valid only until Finish sorts them. SettleProcess uses it
        // before that to write the final count into the message.
        size_t finding;
        uint64_t count;
    };
    // A thread's last library line, and the copies of it logd's identical notices since left
    // out. Those count once the run's last copy shows they were the library's: logd keeps the
    // first and the last copy, and a notice of the same thread may be about another tag's lines.
    struct Thread {
        int32_t tid = 0;
        size_t file = 0;
        bool hasTime = false;
        int64_t timeUs = 0;
        char priority = '?';
        std::string message;
        uint64_t copies = 0;
        uint64_t noticeLine = 0;
        size_t noticeFile = 0;
        bool noticeHasTime = false;
        int64_t noticeUs = 0;
        std::string noticeTime;
    };

    size_t index = 0;
    std::vector<Check> checks;
    std::vector<Thread> threads;

    Thread* FindThread(const LogLine& line) {
        // Lines without thread ids all share the entry 0, so in such a log one entry stands for
        // the whole process and the last line of any thread overwrites it.
        const int32_t tid = line.hasTid ? line.tid : 0;
        for (Thread& thread : threads) {
            if (thread.tid == tid) return &thread;
        }
        return nullptr;
    }
    // A ring of the last few messages, overwritten oldest first. A copy that arrives after more
    // than kRecent other messages of the process is no longer recognised and counts as a message
    // of its own.
    Recent recent[kRecent];
    int recentNext = 0;

    // Set by a result of session 3, cleared by a stream-off, a command of another session or a
    // recovery. Gaps are compared with the wait time only while it is set.
    bool armed = false;
    bool leftReported = false;  // this armed stretch already has its left-gc1-armed
    bool leftPending = false;
    Finding left;

    bool haveLast = false;  // a sign of life in the current timing
    bool lastHasTime = false;
    int64_t lastUs = 0;
    uint64_t lastEpoch = 0;
    int64_t lastShiftUs = 0;  // the boot's shiftUs at the last sign of life
    int64_t lastSetUs = 0;    // ... and its setUs
    uint64_t lastOrder = 0;   // ... and the model's order then
    uint32_t lastStretch = 0;
    uint64_t lastLine = 0;
    int64_t lastReqId = 0;
    // Whether the watchdog was armed from the last sign of life on. EndArmed clears it together
    // with armed, so the stretch after a stop or a recovery is not judged as a near miss, even if
    // a result arms the watchdog again at its end.
    bool armedSinceLast = false;
    // Counts notices of dropped lines, not the lines themselves. A value above 0 only adds a
    // warning to the text of a gap or a recovery, since a lost line could have been a sign of
    // life.
    uint64_t droppedSinceLast = 0;
    size_t gapNotes = 0;

    std::vector<int32_t> windowTids;  // watchdog threads heard since the last sign of life
    int windowRecoveries = 0;
    bool windowEnded = false;  // a stop or a recovery since the last sign of life
    bool severalReported = false;

    bool recoveryMissingPending = false;
    int32_t recoveryMissingTid = 0;

    bool sawSession3Result = false;
    uint64_t firstSession3ResultLine = 0;
    bool sawWatchdog = false;
    // Findings that mean something only if a watchdog runs. The first watchdog line of the process
    // files them; if none shows up by the end, SettleProcess drops them and says how many there
    // were.
    std::vector<Finding> pending;
    uint64_t pendingDropped = 0;

    std::map<MessageKind, Table> tables;
    bool frameDurationReported = false;

    // The last registration past its bound since the last sign of life (0: none): its line and
    // the threads it found inside. A recovery line of one of them followed its callback.
    uint64_t timeoutLine = 0;
    std::vector<int32_t> timeoutTids;

    // Across a join of the text a pid may be another process: it is one when its request ids go
    // on, a new one when they begin again from a stream's first ones.
    uint32_t lineStretch = 0;  // of the process's last line
    bool acrossJoin = false;   // a join since its last command
    int64_t lastCommandReqId = -1;
};

SessionModel::SessionModel(Options options, EventSink* sink) : mOptions(options), mSink(sink) {
    std::vector<int64_t> edges = {0,   1,   2,    5,    10,   20,    50,   100,
                                  200, 500, 1000, 2000, 5000, 10000, 30000};
    if (mOptions.waitMs > 0) {
        edges.push_back(mOptions.waitMs * 3 / 4);
        edges.push_back(mOptions.waitMs);
    }
    std::sort(edges.begin(), edges.end());
    edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
    mGaps.edgesMs = edges;
    mGaps.counts.assign(edges.size(), 0);
    mGaps.waitMs = mOptions.waitMs;
    for (const auto& [kind, handler] : Handlers()) {
        const auto at = static_cast<size_t>(kind);
        if (mHandlers.size() <= at) mHandlers.resize(at + 1, nullptr);
        mHandlers[at] = handler;
    }
}

// Defined here, where Boot and State are complete types, because destroying the unique_ptrs that
// hold them needs their full definitions.
SessionModel::~SessionModel() = default;

// The wait time is the input's: the entries of a zip are one phone's.
size_t SessionModel::FileIndex(const LogLine& line) {
    const std::string_view file = line.file;
    if (!mFiles.empty() && mFiles.back() == file) return mFiles.size() - 1;
    for (size_t i = 0; i < mFiles.size(); ++i) {
        if (mFiles[i] == file) return i;
    }
    mFiles.emplace_back(file);
    const std::string input(line.input.empty() ? file : line.input);
    const auto wait = mOptions.inputWaitMs.find(input);
    mFileWaitMs.push_back(wait == mOptions.inputWaitMs.end() ? mOptions.waitMs : wait->second);
    mFileLines.emplace_back();
    mFileLines.back().input = input;
    return mFiles.size() - 1;
}

void SessionModel::NotUnderstood(size_t file, const LogLine& line) {
    FileLines& lines = mFileLines[file];
    // Only the first line not understood is kept for each input, and a firstLine other than 0
    // marks it as taken. Damaged lines and unknown messages share this one place.
    if (lines.firstLine != 0) return;
    lines.firstLine = line.line;
    lines.firstText =
        std::string((line.text.empty() ? line.message : line.text).substr(0, kKeptTextBytes));
}

// A null event gives a note tied to no line, and process 0 means no single process, as ids begin
// at 1. The returned reference lets a caller adjust the note, but the next AddNote may move the
// vector and end it.
Note& SessionModel::AddNote(const Event* at, int process, std::string message) {
    Note note;
    if (at != nullptr) {
        note.file = at->file;
        note.line = at->line;
    }
    note.process = process;
    note.message = std::move(message);
    note.order = mOrder;
    mNotes.push_back(std::move(note));
    return mNotes.back();
}

void SessionModel::AddFinding(State& state, const Event& event, std::string kind,
                              std::string message, bool armedOnly, int64_t gapMs,
                              const int64_t* reqId) {
    const Process& process = mProcesses[state.index];
    Finding finding;
    finding.kind = std::move(kind);
    finding.file = event.file;
    finding.line = event.line;
    finding.process = process.id;
    finding.hasPid = process.hasPid;
    finding.pid = process.pid;
    finding.message = std::move(message);
    // The time comes from mLineTime rather than from the event, so HandleLibrary has to set it
    // before anything is filed, and set it again after it has handled a notice in between.
    finding.time = std::string(mLineTime);
    finding.order = mOrder;
    finding.gapMs = gapMs;
    if (reqId != nullptr) {
        finding.hasReqId = true;
        finding.reqId = *reqId;
    }
    // Held findings keep the order of the line they belong to, so the sort in Finish puts them in
    // their place although they are filed later. Past kMaxPending they are only counted.
    if (armedOnly && !state.sawWatchdog) {
        if (state.pending.size() < kMaxPending) {
            state.pending.push_back(std::move(finding));
        } else {
            ++state.pendingDropped;
        }
        return;
    }
    Keep(std::move(finding));
}

void SessionModel::Keep(Finding finding) {
    // The two table kinds pass the limit because HandleLibrary records the index of the finding it
    // has just filed. Were one left out here, that index would point at another finding, and
    // SettleProcess would overwrite its message.
    if (mFindings.size() >= kMaxFindings && finding.kind != "missing-asic-table" &&
        finding.kind != "missing-platform-table") {
        ++mFindingsLeftOut;
        return;
    }
    mFindings.push_back(std::move(finding));
}

void SessionModel::Emit(State& state, const Event& event) {
    if (mSink != nullptr) mSink->OnEvent(mProcesses[state.index], event);
}

void SessionModel::CheckTime(const LogLine& line, Boot& boot, const Event& event) {
    if (!line.hasTime) {
        if (!mNotedTimeless) {
            mNotedTimeless = true;
            AddNote(&event, 0,
                    "this log has no times (brief, process or tag format): gaps between signs of "
                    "life, near misses and the time before recoveries are not checked; capture "
                    "with -v threadtime for them");
        }
        return;
    }
    // With the latest time at 10.0 s, a line at 9.5 s is taken as slightly out of order and
    // changes nothing, while one at 8.9 s starts a new epoch.
    if (boot.haveTime && line.timeUs < boot.latestUs - kBackwardsUs) {
        ++boot.epoch;
        // Across a join the note of the join says why.
        if (boot.timeStretch == line.stretch) {
            AddNote(&event, 0,
                    Format("time goes back by %.1f s here: gaps are measured anew from this line",
                           static_cast<double>(boot.latestUs - line.timeUs) / 1e6));
        }
        // The latest time has to come down with the clock. If it stayed at the old height, each
        // following line would again look like a step back, with a new epoch and a note for each.
        boot.latestUs = line.timeUs;
    }
    if (!boot.haveTime || line.timeUs > boot.latestUs) boot.latestUs = line.timeUs;
    boot.haveTime = true;
    boot.timeStretch = line.stretch;
}

void SessionModel::Add(const LogLine& line) {
    ++mOrder;
    if (!line.join.empty()) HandleJoin(line);
    if (line.clockShiftUs != 0) HandleLocalClock(line);
    if (line.tag == "chatty") {
        HandleChatty(line);
        return;
    }
    if (line.tag != "ZovAZORora") return;
    const LibraryMessage message = ParseLibraryMessage(line.message);
    if (message.kind == MessageKind::kNotLibrary) {
        // liblog prints each line of a message with the entry's own time, ids and priority. A
        // line that opens as the library's prefix does is one of its messages, damaged.
        State* state = StateOf(line);
        const State::Thread* thread = state == nullptr ? nullptr : state->FindThread(line);
        if (thread != nullptr && line.message.substr(0, 1) != "[" &&
            thread->file == FileIndex(line) && thread->hasTime == line.hasTime &&
            (!line.hasTime || thread->timeUs == line.timeUs) && thread->priority == line.priority) {
            ++mContinuationLines;
        } else {
            ++mDamagedLines;
            const size_t file = FileIndex(line);
            ++mFileLines[file].damaged;
            NotUnderstood(file, line);
        }
        return;
    }
    HandleLibrary(line, message, 1, false);
}

SessionModel::State* SessionModel::StateOf(const LogLine& line) {
    // This only looks up and never creates: a null result means no library line has come from that
    // boot and pid yet. Callers use it to pass over processes that have nothing to do with the
    // library.
    if (line.boot < 0 || static_cast<size_t>(line.boot) >= mBoots.size()) return nullptr;
    const Boot& boot = *mBoots[static_cast<size_t>(line.boot)];
    auto it = boot.processByPid.find(line.hasPid ? line.pid : INT64_MIN);
    return it == boot.processByPid.end() ? nullptr : mStates[it->second].get();
}

// The text joins two captures, or the clock was set, here: where a process has a sign of life
// before it, the gap to its next one is not measured, and the note says why once.
void SessionModel::HandleJoin(const LogLine& line) {
    const size_t bootIndex = static_cast<size_t>(std::max(line.boot, 0));
    if (bootIndex >= mBoots.size()) return;
    Boot& boot = *mBoots[bootIndex];
    if (line.clockJoin) {
        NoteAcross(boot, line, std::string(line.join));
        return;
    }
    const bool spans =
        std::any_of(boot.processByPid.begin(), boot.processByPid.end(),
                    [&](const auto& entry) { return mStates[entry.second]->haveLast; });
    if (!spans) return;
    Event at;
    at.file = FileIndex(line);
    at.line = line.line;
    AddNote(&at, 0, std::string(line.join));
}

// A note about the clock at line, held until a process's gap spans it: where none does, it would
// say nothing true of the session.
void SessionModel::NoteAcross(Boot& boot, const LogLine& line, std::string text) {
    constexpr size_t kMaxAcross = 256;
    if (boot.across.size() >= kMaxAcross) boot.across.erase(boot.across.begin());
    boot.across.push_back({FileIndex(line), line.line, mOrder, std::move(text)});
}

// The notes held about lines the gap since the process's last sign of life spans.
void SessionModel::NotesSpanned(const State& state, Boot& boot) {
    if (!state.haveLast) return;
    auto spanned =
        std::stable_partition(boot.across.begin(), boot.across.end(),
                              [&](const Boot::Across& a) { return a.order <= state.lastOrder; });
    for (auto it = spanned; it != boot.across.end(); ++it) {
        Event at;
        at.file = it->file;
        at.line = it->line;
        AddNote(&at, 0, std::move(it->text));
    }
    boot.across.erase(spanned, boot.across.end());
}

// The reader saw the local time move by whole quarter hours here, every line of the text on one
// side of the move or the other. Where the rest of the jump is shorter than the wait time it is
// the time that passed: the clock moved (daylight saving began or ended) and gaps across are
// measured less the move. A longer rest is read as the times say.
void SessionModel::HandleLocalClock(const LogLine& line) {
    const size_t bootIndex = static_cast<size_t>(std::max(line.boot, 0));
    while (mBoots.size() <= bootIndex) mBoots.push_back(std::make_unique<Boot>());
    Boot& boot = *mBoots[bootIndex];
    const size_t file = FileIndex(line);
    if (line.clockSet) {
        boot.setUs += line.clockShiftUs;
        boot.latestUs += line.clockShiftUs;
        NoteAcross(
            boot, line,
            Format("the wall clock was set here by %+.1f s (%.*s: %.*s): gaps across it "
                   "are measured less the set",
                   static_cast<double>(line.clockShiftUs) / 1e6, static_cast<int>(line.tag.size()),
                   line.tag.data(), static_cast<int>(line.message.size()), line.message.data()));
        return;
    }
    const int64_t rest = line.clockRestUs < 0 ? -line.clockRestUs : line.clockRestUs;
    if (!boot.haveTime || rest >= mFileWaitMs[file] * 1000) return;
    boot.shiftUs += line.clockShiftUs;
    boot.latestUs += line.clockShiftUs;
    const int64_t minutes = line.clockShiftUs / 60000000;
    const int64_t size = minutes < 0 ? -minutes : minutes;
    const std::string by = size % 60 == 0 ? Format("%lld h", static_cast<long long>(size / 60))
                                          : Format("%lld min", static_cast<long long>(size));
    NoteAcross(boot, line,
               Format("the local clock moved %s %s here: daylight saving? Gaps across it are "
                      "measured less the move where a stream goes on",
                      minutes < 0 ? "back" : "forward", by.c_str()));
}

// The time since the process's last sign of life, where it can be measured: both lines have
// times, on one clock and in one stretch of text; across a move of the local clock, less the
// move, where the stream went on (goesOn: its request ids continue).
bool SessionModel::SinceLastSign(const State& state, const Event& event, const Boot& boot,
                                 bool goesOn, int64_t* us) const {
    if (!state.haveLast || !state.lastHasTime || !event.hasTime || state.lastEpoch != boot.epoch ||
        state.lastStretch != event.stretch) {
        return false;
    }
    const int64_t shifted = boot.shiftUs - state.lastShiftUs;
    if (shifted != 0 && !goesOn) return false;
    *us = std::max<int64_t>(0,
                            event.timeUs - state.lastUs - shifted - (boot.setUs - state.lastSetUs));
    return true;
}

// An event at line, with its place, thread, time and text.
Event SessionModel::EventAt(const LogLine& line) {
    Event event;
    event.file = FileIndex(line);
    event.line = line.line;
    event.tid = line.hasTid ? line.tid : 0;
    event.hasTime = line.hasTime;
    event.timeUs = line.timeUs;
    event.text = line.message;
    event.timeText = line.timeText;
    event.stretch = line.stretch;
    return event;
}

void SessionModel::HandleChatty(const LogLine& line) {
    const LogdNotice notice = ParseLogdNotice(line.message);
    if (notice.kind == NoticeKind::kNone) return;
    State* found = StateOf(line);
    if (found == nullptr) return;  // not a process of the library
    State& state = *found;
    Boot& boot = *mBoots[static_cast<size_t>(line.boot)];
    Process& process = mProcesses[state.index];
    const bool identical = notice.kind == NoticeKind::kIdentical;
    if (identical) {
        State::Thread* thread = state.FindThread(line);
        if (thread != nullptr) {
            thread->copies += static_cast<uint64_t>(notice.lines);
            thread->noticeLine = line.line;
            thread->noticeFile = FileIndex(line);
            thread->noticeHasTime = line.hasTime;
            thread->noticeUs = line.timeUs;
            thread->noticeTime.assign(line.timeText);
        }
    } else {
        ++state.droppedSinceLast;
    }
    Event event = EventAt(line);
    event.kind = EventKind::kChatty;
    event.value = notice.lines;
    event.identical = identical;
    CheckTime(line, boot, event);
    ++mChattyNotices;
    ++process.chattyNotices;
    Emit(state, event);
}

size_t SessionModel::NewProcess(Boot& boot, size_t bootIndex, const LogLine& line, size_t file) {
    // One index serves mProcesses, mStates and processByPid, so both vectors must be extended
    // together. The printed id is one higher, which leaves 0 free for notes about no single
    // process.
    const size_t index = mProcesses.size();
    Process process;
    process.id = static_cast<int>(index) + 1;
    process.boot = static_cast<int>(bootIndex);
    process.hasPid = line.hasPid;
    process.pid = line.pid;
    process.file = file;
    process.firstLine = line.line;
    mProcesses.push_back(process);
    mStates.push_back(std::make_unique<State>());
    mStates.back()->index = index;
    // This replaces an earlier process under the same pid, so later lines and notices of the pid
    // go to the new one. The old process stays in the lists and is still settled at the end.
    boot.processByPid[line.hasPid ? line.pid : INT64_MIN] = index;
    return index;
}

// The line's process: each pid of a boot is one library instance. Across a join of the text the
// same pid is a new one when its request ids begin again from a stream's first ones.
SessionModel::Identity SessionModel::Identify(Boot& boot, size_t bootIndex, const LogLine& line,
                                              size_t file, int64_t reqId) {
    Identity identity;
    auto it = boot.processByPid.find(line.hasPid ? line.pid : INT64_MIN);
    if (it == boot.processByPid.end()) {
        identity.index = NewProcess(boot, bootIndex, line, file);
        identity.created = true;
        return identity;
    }
    identity.index = it->second;
    State& known = *mStates[identity.index];
    if (known.lineStretch != line.stretch) known.acrossJoin = true;
    if (known.acrossJoin && reqId >= 0) {
        known.acrossJoin = false;
        if (reqId <= kFirstReqIds && reqId < known.lastCommandReqId) {
            identity.reqIdBefore = known.lastCommandReqId;
            identity.index = NewProcess(boot, bootIndex, line, file);
            identity.created = identity.beganAgain = true;
            // The checks since the join were the new process's.
            mStates[identity.index]->checks = known.checks;
        }
    }
    return identity;
}

// What a new process says about the one before it: a restart of the camera HAL process, or,
// across a join of the text, a beginning again that the text cannot tell from a reboot.
void SessionModel::SettleIdentity(const Identity& identity, Boot& boot, const LogLine& line,
                                  const Event& event, int64_t reqId) {
    State& state = *mStates[identity.index];
    const int id = mProcesses[identity.index].id;
    if (identity.beganAgain) {
        AddNote(&event, id,
                Format("process %d: pid %d's library lines begin again across a join of the text "
                       "(request id %lld after %lld): taken as a new process, begun again by a "
                       "crash or a reboot, which the text cannot tell apart",
                       id, line.pid, static_cast<long long>(reqId),
                       static_cast<long long>(identity.reqIdBefore)));
    } else if (identity.created && boot.anyProcess && boot.libraryStretch != line.stretch) {
        const Process& before = mProcesses[boot.lastProcess];
        AddNote(&event, id,
                Format("process %d: the library's lines go on under pid %d after pid %d (process "
                       "%d, last line %llu) across a join of the text: the camera HAL process "
                       "began again, by a crash or a reboot, which the text cannot tell apart, so "
                       "this is not taken as a process-restart",
                       id, line.pid, before.pid, before.id,
                       static_cast<unsigned long long>(before.lastLine)));
    } else if (identity.created && boot.anyProcess) {
        const Process& before = mProcesses[boot.lastProcess];
        std::string text =
            before.hasPid ? Format(
                                "the library's lines go on under pid %d after pid %d (process %d, "
                                "last line %llu): the camera HAL process restarted",
                                line.pid, before.pid, before.id,
                                static_cast<unsigned long long>(before.lastLine))
                          : std::string(
                                "the library's lines go on in a new process: the camera HAL "
                                "process restarted");
        AddFinding(state, event, "process-restart", std::move(text), false);
    }
    if (identity.created) {
        boot.anyProcess = true;
        boot.lastProcess = identity.index;
    }
    boot.libraryStretch = line.stretch;
    state.lineStretch = line.stretch;
    if (reqId >= 0) state.lastCommandReqId = reqId;
}

// The line as the last of its thread. Where it is the last copy of a run logd collapsed, the
// copies left out are the library's and count now, at the notice's time.
void SessionModel::FollowRun(State& state, const LogLine& line, const LibraryMessage& message,
                             const Event& event) {
    auto thread = std::find_if(state.threads.begin(), state.threads.end(),
                               [&](const State::Thread& t) { return t.tid == event.tid; });
    if (thread == state.threads.end()) {
        if (state.threads.size() >= kMaxThreads) state.threads.erase(state.threads.begin());
        state.threads.emplace_back();
        thread = state.threads.end() - 1;
        thread->tid = event.tid;
    }
    if (thread->copies > 0 && thread->message == line.message &&
        thread->priority == line.priority) {
        LogLine notice = line;
        notice.file = mFiles[thread->noticeFile];
        notice.line = thread->noticeLine;
        notice.hasTime = thread->noticeHasTime;
        notice.timeUs = thread->noticeUs;
        notice.timeText = thread->noticeTime;
        mCollapsedLines += thread->copies;
        HandleLibrary(notice, message, thread->copies, true);
        mLineTime = line.timeText;
    }
    thread->copies = 0;
    thread->file = event.file;
    thread->hasTime = line.hasTime;
    thread->timeUs = line.timeUs;
    thread->priority = line.priority;
    thread->message.assign(line.message);
}

// The unified logger's copy of a message: same thread, same time, same text. The line is
// remembered for the copies after it unless it is one.
bool SessionModel::LoggerCopy(State& state, const LogLine& line, const LibraryMessage& message,
                              int32_t tid, bool atNotice) {
    for (const State::Recent& recent : state.recent) {
        if (atNotice) break;
        if (recent.copy != message.loggerCopy && recent.tid == tid &&
            recent.hasTime == line.hasTime && (!line.hasTime || recent.timeUs == line.timeUs) &&
            recent.text == message.text && !recent.text.empty()) {
            ++mLoggerCopies;
            return true;
        }
    }
    State::Recent& slot = state.recent[state.recentNext];
    state.recentNext = (state.recentNext + 1) % kRecent;
    slot.tid = tid;
    slot.hasTime = line.hasTime;
    slot.timeUs = line.timeUs;
    slot.copy = message.loggerCopy;
    slot.text.assign(message.text.data(), message.text.size());
    return false;
}

void SessionModel::HandleLibrary(const LogLine& line, const LibraryMessage& message,
                                 uint64_t copies, bool atNotice) {
    const size_t bootIndex = static_cast<size_t>(std::max(line.boot, 0));
    while (mBoots.size() <= bootIndex) mBoots.push_back(std::make_unique<Boot>());
    Boot& boot = *mBoots[bootIndex];

    mLineTime = line.timeText;
    Event event = EventAt(line);
    event.message = message.kind;
    event.copies = copies;

    const int64_t reqId = CommandReqId(message);
    const Identity identity = Identify(boot, bootIndex, line, event.file, reqId);
    State& state = *mStates[identity.index];
    if (!atNotice) FollowRun(state, line, message, event);
    if (LoggerCopy(state, line, message, event.tid, atNotice)) return;

    CheckTime(line, boot, event);
    SettleIdentity(identity, boot, line, event, reqId);

    Process& process = mProcesses[identity.index];
    process.lastFile = event.file;
    process.lastLine = line.line;
    process.libraryLines += copies;
    mLibraryLines += copies;
    mFileLines[event.file].library += copies;

    const bool recoveryMissingBefore =
        state.recoveryMissingPending && state.recoveryMissingTid == event.tid;
    if (state.recoveryMissingTid == event.tid) state.recoveryMissingPending = false;

    event.kind = EventKind::kOther;
    At at{line, message, copies, boot, state, process, event, recoveryMissingBefore};
    const auto kind = static_cast<size_t>(message.kind);
    if (kind < mHandlers.size() && mHandlers[kind] != nullptr) (this->*mHandlers[kind])(at);
    Emit(state, event);
}

// What each kind of library message means for the session; the kinds not here mean nothing
// more than a library line.
const std::map<MessageKind, SessionModel::Handler>& SessionModel::Handlers() {
    static const std::map<MessageKind, Handler> handlers = {
        {MessageKind::kUnknown, &SessionModel::OnUnknown},
        {MessageKind::kCheck, &SessionModel::OnCheck},
        {MessageKind::kResult, &SessionModel::OnCommand},
        {MessageKind::kRequest, &SessionModel::OnCommand},
        {MessageKind::kSaveAwb, &SessionModel::OnSaveAwb},
        {MessageKind::kNotGC1, &SessionModel::OnNotGC1},
        {MessageKind::kStreamOff, &SessionModel::OnStreamOff},
        {MessageKind::kWatchdogAwake, &SessionModel::OnWatchdogAwake},
        {MessageKind::kRecovery, &SessionModel::OnRecovery},
        {MessageKind::kFrameDuration, &SessionModel::OnFrameDuration},
        {MessageKind::kRegistrationTimeout, &SessionModel::OnRegistrationTimeout},
        {MessageKind::kUpdateCallbackMissing, &SessionModel::OnTableMissing},
        {MessageKind::kRecoveryCallbackMissing, &SessionModel::OnTableMissing},
        {MessageKind::kStatusCallbackMissing, &SessionModel::OnTableMissing},
        {MessageKind::kFrameDropMissing, &SessionModel::OnTableMissing},
        {MessageKind::kTX2StartUpMissing, &SessionModel::OnTableMissing},
        {MessageKind::kWaitLockedMissing, &SessionModel::OnTableMissing},
    };
    return handlers;
}

void SessionModel::OnUnknown(At& at) {
    mUnknownLibraryLines += at.copies;
    mFileLines[at.event.file].unknown += at.copies;
    NotUnderstood(at.event.file, at.line);
}

void SessionModel::OnCheck(At& at) {
    Event& event = at.event;
    State& state = at.state;
    Process& process = at.process;
    event.kind = EventKind::kCheck;
    event.value = at.message.values[0];
    event.sessionId = static_cast<int32_t>(at.message.values[1]);
    event.uiMode = static_cast<int32_t>(at.message.values[2]);
    if (event.sessionId == 3) process.gc1Checks += at.copies;
    auto found = std::find_if(state.checks.begin(), state.checks.end(),
                              [&](const State::Check& c) { return c.tid == event.tid; });
    if (found == state.checks.end()) {
        if (state.checks.size() >= kMaxThreads) state.checks.erase(state.checks.begin());
        state.checks.push_back({event.tid, event.sessionId, event.uiMode});
    } else {
        found->sessionId = event.sessionId;
        found->uiMode = event.uiMode;
    }
    const std::pair<int32_t, int32_t> session(event.sessionId, event.uiMode);
    if (std::find(process.sessions.begin(), process.sessions.end(), session) ==
        process.sessions.end()) {
        if (process.sessions.size() < kMaxSessions) {
            process.sessions.push_back(session);
        } else {
            process.moreSessions = true;
        }
    }
}

// A forwarded result or request: a sign of life where its thread's check showed session 3, a
// stop of the watchdog where it showed another.
void SessionModel::OnCommand(At& at) {
    Event& event = at.event;
    State& state = at.state;
    Process& process = at.process;
    const LibraryMessage& message = at.message;
    const bool isResult = message.kind == MessageKind::kResult;
    event.kind = isResult ? EventKind::kResult : EventKind::kRequest;
    event.reqId = isResult ? message.values[0] : message.values[1];
    event.savedReqId = isResult ? 0 : message.values[0];
    auto found = std::find_if(state.checks.begin(), state.checks.end(),
                              [&](const State::Check& c) { return c.tid == event.tid; });
    if (found != state.checks.end()) {
        event.sessionId = found->sessionId;
        event.uiMode = found->uiMode;
    }
    process.recordsForwarded += at.copies;
    if (isResult) process.frames += at.copies;
    if (event.sessionId == 3) {
        if (isResult && !state.sawSession3Result) {
            state.sawSession3Result = true;
            state.firstSession3ResultLine = at.line.line;
        }
        SignOfLife(state, event, isResult, at.copies);
    } else if (event.sessionId >= 0 || found != state.checks.end()) {
        process.otherSessionStops += at.copies;
        if (state.armed) {
            event.stop = true;
            EndArmed(state, event, false);
        }
    }
}

void SessionModel::OnSaveAwb(At& at) {
    at.event.kind = EventKind::kSaveAwb;
    at.event.reqId = at.message.values[0];
    at.process.saves += at.copies;
}

// A command refused while armed: the camera left GC1 with nothing to refresh or stop the
// watchdog; the finding waits for what ends the armed stretch.
void SessionModel::OnNotGC1(At& at) {
    Event& event = at.event;
    State& state = at.state;
    Process& process = at.process;
    event.kind = EventKind::kNotGC1;
    process.refused += at.copies;
    if (!state.armed || state.leftReported) return;
    state.leftReported = true;
    state.leftPending = true;
    Finding& left = state.left;
    left = Finding();
    left.kind = "left-gc1-armed";
    left.file = event.file;
    left.line = event.line;
    left.process = process.id;
    left.hasPid = process.hasPid;
    left.pid = process.pid;
    left.time = std::string(at.line.timeText);
    left.order = mOrder;
    auto found = std::find_if(state.checks.begin(), state.checks.end(),
                              [&](const State::Check& c) { return c.tid == event.tid; });
    const std::string now = found == state.checks.end() ? std::string()
                                                        : Format(" (now mSessionId %d, mUiMode %d)",
                                                                 found->sessionId, found->uiMode);
    left.message = "the camera left GC1" + now +
                   " while the watchdog was armed: commands are refused, so nothing refreshes or "
                   "stops it (end a GC1 session with a stream-off)";
}

void SessionModel::OnStreamOff(At& at) {
    at.event.kind = EventKind::kStreamOff;
    at.process.streamOffs += at.copies;
    if (at.state.armed) {
        at.event.stop = true;
        EndArmed(at.state, at.event, false);
    }
}

void SessionModel::OnWatchdogAwake(At& at) {
    at.event.kind = EventKind::kWatchdogAwake;
    WatchdogHeard(at, false);
}

// A watchdog line: the armed-only findings held so far stand, and the watchdogs heard since the
// last sign of life tell how many are alive at once.
void SessionModel::WatchdogHeard(At& at, bool recovery) {
    Event& event = at.event;
    State& state = at.state;
    Process& process = at.process;
    if (!state.sawWatchdog) {
        state.sawWatchdog = true;
        for (Finding& f : state.pending) Keep(std::move(f));
        state.pending.clear();
    }
    process.mostWatchdogs = std::max(process.mostWatchdogs, 1);
    int alive = 0;
    if (at.line.hasTid && std::find(state.windowTids.begin(), state.windowTids.end(), event.tid) ==
                              state.windowTids.end()) {
        state.windowTids.push_back(event.tid);
    }
    if (recovery) {
        ++state.windowRecoveries;
        alive = state.windowRecoveries;
    }
    if (!state.windowEnded) alive = std::max(alive, static_cast<int>(state.windowTids.size()));
    process.mostWatchdogs = std::max(process.mostWatchdogs, alive);
    if (alive >= 2 && !state.severalReported) {
        state.severalReported = true;
        std::string tids;
        for (int32_t tid : state.windowTids) {
            tids += (tids.empty() ? "" : ", ") + std::to_string(tid);
        }
        AddFinding(
            state, event, "several-watchdogs",
            Format("%d watchdog threads alive at once%s%s%s: the library's first "
                   "design, a thread per arming; a stall brings one recovery "
                   "request from each",
                   alive, tids.empty() ? "" : " (tids ", tids.c_str(), tids.empty() ? "" : ")"),
            false);
    }
}

void SessionModel::OnRecovery(At& at) {
    Event& event = at.event;
    State& state = at.state;
    event.kind = EventKind::kRecovery;
    WatchdogHeard(at, true);
    NotesSpanned(state, at.boot);
    at.process.recoveries += at.copies;
    event.delivered = !at.recoveryMissingBefore;
    std::string text = "the watchdog asked for a recovery";
    if (state.haveLast) {
        event.reqId = state.lastReqId;
        int64_t since = 0;
        if (SinceLastSign(state, event, at.boot, true, &since)) {
            event.gapUs = since;
            text += Format(" %lld ms after the last sign of life",
                           static_cast<long long>(event.gapUs / 1000));
        } else {
            text += " after the last sign of life";
        }
        text += Format(" (reqId %lld, line %llu)", static_cast<long long>(state.lastReqId),
                       static_cast<unsigned long long>(state.lastLine));
        // The line follows the callback: one held past a registration's bound makes the gap
        // longer than the wait. Without thread ids any such registration since the last sign
        // of life may have held it.
        const bool held =
            state.timeoutLine != 0 &&
            (!at.line.hasTid || std::find(state.timeoutTids.begin(), state.timeoutTids.end(),
                                          event.tid) != state.timeoutTids.end());
        if (held) {
            text += Format(
                ": written once its RecoveryCallback returned, held past a registration's bound "
                "(line %llu), so the wait time this phone had was shorter",
                static_cast<unsigned long long>(state.timeoutLine));
        } else if (event.gapUs >= 0) {
            text += ": the wait time this phone had";
            // The watchdog asks once the wait ran out: a gap well past the wait assumed here
            // says the phone's was longer, and near misses are measured against the wrong one.
            const int64_t wait = mFileWaitMs[event.file];
            const int64_t gapMs = event.gapUs / 1000;
            if (gapMs * 4 >= wait * 5) {
                text += Format(
                    ", about %lld ms, not the %lld ms assumed here: pass --wait %lld "
                    "to measure near misses against it",
                    static_cast<long long>(gapMs), static_cast<long long>(wait),
                    static_cast<long long>(gapMs));
            }
        }
    } else {
        text += " with no sign of life before it in this process";
    }
    if (!event.delivered) text += "; not delivered: the ASIC HAL registered no RecoveryCallback";
    if (at.copies > 1) {
        text += Format("; logd's notice at this line stands for %llu identical lines",
                       static_cast<unsigned long long>(at.copies));
    }
    if (state.droppedSinceLast > 0) {
        text += "; logd dropped lines of this process within the gap";
    }
    AddFinding(state, event, "recovery", std::move(text), false,
               event.gapUs >= 0 ? event.gapUs / 1000 : -1,
               state.haveLast ? &state.lastReqId : nullptr);
    state.windowEnded = true;
    if (state.armed) EndArmed(state, event, true);
}

void SessionModel::OnFrameDuration(At& at) {
    Event& event = at.event;
    State& state = at.state;
    event.kind = EventKind::kFrameDuration;
    event.value = at.message.values[0];
    const int64_t us = FradurationUs(event.value, mOptions.fradurationUnit);
    const int64_t wait = mFileWaitMs[event.file];
    if (state.frameDurationReported || us < wait * 1000) return;
    state.frameDurationReported = true;
    AddFinding(state, event, "frame-longer-than-wait",
               Format("the sensor reports a frame duration of %lld %s, at least the %lld ms wait "
                      "time: a healthy stream cannot keep the watchdog refreshed; raise "
                      "vendor.debug.gc1recovery.milliseconds above the longest frame",
                      static_cast<long long>(event.value), UnitName(mOptions.fradurationUnit),
                      static_cast<long long>(wait)),
               false);
}

void SessionModel::OnRegistrationTimeout(At& at) {
    State& state = at.state;
    const LibraryMessage& message = at.message;
    const bool platform = message.op == "RegisterASICHalPlatformCustomCallback";
    state.timeoutTids.clear();
    state.timeoutLine = at.event.line;
    const std::string inside = InsideThreads(message.text, &state.timeoutTids);
    AddFinding(state, at.event, "registration-timeout",
               Format("%s registration of %s on thread %lld gave up after %lld ms with %s still "
                      "inside the table it replaced: a callback waited for the owner's own "
                      "worker that registers, or ran over a second; free the replaced table "
                      "only once TableInUse is false",
                      platform ? "the platform's" : "the ASIC HAL's",
                      platform ? "MTKCustomFunctions" : "VendorHalFunctions",
                      static_cast<long long>(message.values[0]),
                      static_cast<long long>(message.values[1]), inside.c_str()),
               false);
}

// A callback table without one of its callables: one finding per callable, its lines counted
// until the log ends.
void SessionModel::OnTableMissing(At& at) {
    State& state = at.state;
    const MessageKind kind = at.message.kind;
    at.event.kind = EventKind::kTableMissing;
    if (kind == MessageKind::kRecoveryCallbackMissing) {
        state.recoveryMissingPending = true;
        state.recoveryMissingTid = at.event.tid;
    }
    auto table = state.tables.find(kind);
    if (table == state.tables.end()) {
        AddFinding(state, at.event,
                   IsPlatformTable(kind) ? "missing-platform-table" : "missing-asic-table",
                   std::string(at.message.text), false);
        state.tables[kind] = {mFindings.size() - 1, at.copies};
    } else {
        table->second.count += at.copies;
    }
}

void SessionModel::SignOfLife(State& state, Event& event, bool isResult, uint64_t copies) {
    Process& process = mProcesses[state.index];
    Boot& boot = *mBoots[static_cast<size_t>(process.boot)];
    event.signOfLife = true;
    NotesSpanned(state, boot);
    // Of several copies only the last one's time is known: the gaps among them are not measured.
    int64_t since = 0;
    if (copies == 1 && SinceLastSign(state, event, boot, event.reqId > state.lastReqId, &since)) {
        event.gapUs = since;
        const int64_t gapMs = event.gapUs / 1000;
        process.longestGapUs = std::max(process.longestGapUs, event.gapUs);
        const auto bin = std::upper_bound(mGaps.edgesMs.begin(), mGaps.edgesMs.end(), gapMs);
        ++mGaps.counts[static_cast<size_t>(bin - mGaps.edgesMs.begin()) - 1];
        if (state.armed && state.armedSinceLast) {
            const int64_t wait = mFileWaitMs[event.file];
            const std::string chatty =
                state.droppedSinceLast > 0 ? "; logd dropped lines of this process within it" : "";
            if (event.gapUs * 4 >= wait * 1000 * 3 && event.gapUs < wait * 1000) {
                AddFinding(
                    state, event, "near-miss",
                    Format("no sign of life for %lld ms while armed, %lld %% of the "
                           "%lld ms wait time (since reqId %lld, line %llu)%s",
                           static_cast<long long>(gapMs),
                           static_cast<long long>(event.gapUs / 10 / wait),
                           static_cast<long long>(wait), static_cast<long long>(state.lastReqId),
                           static_cast<unsigned long long>(state.lastLine), chatty.c_str()),
                    true, gapMs, &state.lastReqId);
            } else if (event.gapUs >= wait * 1000 && ++state.gapNotes <= kMaxGapNotes) {
                AddNote(&event, process.id,
                        Format("no sign of life for %lld ms while armed and no recovery "
                               "(since line %llu): the phone's wait time was longer than %lld "
                               "ms, or its lines were lost%s",
                               static_cast<long long>(gapMs),
                               static_cast<unsigned long long>(state.lastLine),
                               static_cast<long long>(wait), chatty.c_str()));
            }
        }
    }
    state.windowTids.clear();
    state.windowRecoveries = 0;
    state.windowEnded = false;
    state.timeoutLine = 0;
    state.timeoutTids.clear();
    if (isResult && !state.armed) {
        state.armed = true;
        state.leftReported = false;
        event.arming = true;
        ++process.armings;
        process.refreshes += copies - 1;
    } else if (state.armed) {
        event.refresh = true;
        process.refreshes += copies;
    }
    state.haveLast = true;
    state.lastHasTime = event.hasTime;
    state.lastUs = event.timeUs;
    state.lastEpoch = boot.epoch;
    state.lastShiftUs = boot.shiftUs;
    state.lastSetUs = boot.setUs;
    state.lastOrder = mOrder;
    state.lastStretch = event.stretch;
    state.lastLine = event.line;
    state.lastReqId = event.reqId;
    state.armedSinceLast = state.armed;
    state.droppedSinceLast = 0;
}

// Ends the armed stretch for each of its three causes. Clearing armedSinceLast as well keeps the
// time up to the next sign of life from being compared with the wait. The event must already have
// its kind, because the text names the cause by it.
void SessionModel::EndArmed(State& state, const Event& event, bool byRecovery) {
    state.armed = false;
    state.armedSinceLast = false;
    state.windowEnded = true;
    if (!state.leftPending) return;
    state.leftPending = false;
    Finding finding = std::move(state.left);
    if (byRecovery) {
        finding.message += Format("; a recovery followed at line %llu",
                                  static_cast<unsigned long long>(event.line));
    } else {
        finding.message += Format(
            "; no recovery followed: %s stopped the watchdog at line %llu",
            event.kind == EventKind::kStreamOff ? "a stream-off" : "a command of another session",
            static_cast<unsigned long long>(event.line));
    }
    // A held left-gc1-armed finding follows the same rule as the other armed-only ones: without a
    // watchdog line so far it waits in pending. After a recovery sawWatchdog is already set, so it
    // is filed directly.
    if (!state.sawWatchdog) {
        if (state.pending.size() < kMaxPending) state.pending.push_back(std::move(finding));
    } else {
        Keep(std::move(finding));
    }
}

void SessionModel::SettleProcess(State& state) {
    const Process& process = mProcesses[state.index];
    // This has to come before the check for a process without watchdog lines, so that a finding
    // still open at the end is counted among those left out.
    if (state.leftPending) {
        state.leftPending = false;
        state.left.message += "; no recovery followed before the log ends";
        if (state.sawWatchdog) {
            Keep(std::move(state.left));
        } else {
            state.pending.push_back(std::move(state.left));
        }
    }
    if (state.sawSession3Result && !state.sawWatchdog) {
        Event at;
        at.file = process.file;
        at.line = state.firstSession3ResultLine;
        std::string text = Format(
            "process %d: results of session 3 but never a watchdog line: recovery was disabled "
            "(vendor.debug.gc1recovery.enable 0) or the debug lines were lost, so near misses "
            "and left-gc1-armed are not looked for there",
            process.id);
        const uint64_t dropped = state.pending.size() + state.pendingDropped;
        if (dropped > 0) text += " (" + Plural(dropped, "finding", "findings") + " left out)";
        // Order 0 comes before any line, as Add counts from 1. The note concerns the process as a
        // whole, although it points at its first result of session 3.
        AddNote(&at, process.id, std::move(text)).order = 0;
    }
    state.pending.clear();
    if (state.gapNotes > kMaxGapNotes) {
        AddNote(nullptr, process.id,
                Format("process %d: %llu more gaps at or over the wait time with no recovery",
                       process.id, static_cast<unsigned long long>(state.gapNotes - kMaxGapNotes)));
    }
    // The text of the first line is replaced by a sentence with the final count, which is known
    // only now. The stored indexes still fit because nothing has been sorted.
    for (const auto& [kind, table] : state.tables) {
        Finding& finding = mFindings[table.finding];
        const std::string_view callable = MissingCallableName(kind);
        const bool platform = IsPlatformTable(kind);
        finding.message = Format(
            "%s registered no %.*s (%s): %s", platform ? "the platform" : "the ASIC HAL",
            static_cast<int>(callable.size()), callable.data(),
            Plural(table.count, "line", "lines").c_str(),
            platform ? "its notices are lost; register MTKCustomFunctions with every callable"
                     : "call registerASICHalUpdateCallback with every callable before streaming");
    }
}

void SessionModel::Finish() {
    // A second call must do nothing: the counts and texts are final, and the indexes in tables no
    // longer match once the findings are sorted.
    if (mFinished) return;
    mFinished = true;
    // All processes are settled before the count of omitted findings is read, since settling can
    // file findings and raise it. The sorting has to wait for the same reason.
    for (auto& state : mStates) SettleProcess(*state);
    if (mFindingsLeftOut > 0) {
        AddNote(nullptr, 0,
                Format("%llu more findings left out of the report; narrow the log with --from "
                       "and --to",
                       static_cast<unsigned long long>(mFindingsLeftOut)));
    }
    // Held findings were filed late, so the order of filing is not that of the log. The stable
    // sort leaves several findings from one line in the order they were made.
    std::stable_sort(mFindings.begin(), mFindings.end(),
                     [](const Finding& a, const Finding& b) { return a.order < b.order; });
    std::stable_sort(mNotes.begin(), mNotes.end(), [](const Note& a, const Note& b) {
        if (a.file != b.file) return a.file < b.file;
        return a.line < b.line;
    });
}

}  // namespace gc1log
