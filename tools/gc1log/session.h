// Rebuilds the GC1 sessions of a phone's log from the library's own lines.
//
//   gc1log::SessionModel model(options);
//   while (reader.Next(&line, &error)) model.Add(line);
//   model.Finish();
//   for (const gc1log::Finding& f : model.findings()) ...
//
// Each pid that writes the library's lines is one library instance, a Process with an id of its
// own (pids repeat across boots; a new pid within a boot is a restart of the camera HAL process).
// Every library line becomes an Event: plain data saying what the line meant for the session
// (a check, a command, an arming, a refresh, a stop, a recovery, ...). The model keeps per
// process only counters and the little state its findings need, so memory stays flat however
// long the log; an EventSink sees every event as it is made, for those who want the whole
// session (a recorder, a trace, a replay).
//
// Terms: a sign of life is a forwarded result or request whose check line (the last one on the
// same thread) shows mSessionId 3. The watchdog is armed from a sign of life that is a result
// until a stream-off, a forwarded command of another session, or a recovery.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "logline.h"
#include "messages.h"

namespace gc1log {

enum class FradurationUnit { kMicroseconds, kMilliseconds, kNanoseconds };

// The library's default wait time, where "vendor.debug.gc1recovery.milliseconds" gives none;
// gc1fleet takes it from here too.
constexpr int64_t kDefaultWaitMs = 2000;

struct Options {
    int64_t waitMs = kDefaultWaitMs;
    FradurationUnit fradurationUnit = FradurationUnit::kMicroseconds;
    // The wait time of each input, by its name, where it is not waitMs (a bugreport's own).
    std::map<std::string, int64_t> inputWaitMs;
};

enum class EventKind {
    kCheck,          // a GC1 check: sessionId, uiMode, value = egStatus
    kSaveAwb,        // reqId
    kRequest,        // a forwarded request: reqId, savedReqId
    kResult,         // a forwarded result: reqId
    kNotGC1,         // a command refused: "does not support GC1"
    kStreamOff,      // the sensor stopped streaming; stops the watchdog
    kWatchdogAwake,  // a watchdog woken before its time ran out
    kRecovery,       // a watchdog's recovery request; delivered unless its callback was missing
    kFrameDuration,  // the sensor's frame duration: value, as the log wrote it
    kTableMissing,   // a "... is nullptr" message of a callback table: message names which
    kChatty,         // logd's notice of value lines of the process: dropped, or identical
    kOther,          // any other library line, known or not
};

struct Event {
    EventKind kind = EventKind::kOther;
    MessageKind message = MessageKind::kUnknown;
    size_t file = 0;    // index into SessionModel::files()
    uint64_t line = 0;  // 1-based, in that file
    int32_t tid = 0;
    bool hasTime = false;
    int64_t timeUs = 0;
    // For checks, and for commands the session their check showed (-1: no check seen).
    int32_t sessionId = -1;
    int32_t uiMode = -1;
    int64_t reqId = 0;
    int64_t savedReqId = 0;
    int64_t value = 0;
    bool signOfLife = false;
    bool arming = false;   // the sign of life that armed the watchdog
    bool refresh = false;  // a sign of life while armed
    bool stop = false;     // ended an armed stretch without a recovery
    bool delivered = true;
    // Library lines the event stands for: more than one where logd collapsed a run of identical
    // lines (the event is at its notice, with the notice's time).
    uint64_t copies = 1;
    bool identical = false;  // kChatty: copies of a line left out, not lost
    int64_t gapUs = -1;      // signs of life and recoveries: time since the last sign of life
    uint32_t stretch = 0;    // the line's stretch of continuous text (LogLine::stretch)
    // The line's message and time as written; views valid only during EventSink::OnEvent.
    std::string_view text;
    std::string_view timeText;
};

struct Process {
    int id = 0;  // 1, 2, ... in order of first line
    int boot = 0;
    bool hasPid = false;
    int32_t pid = 0;
    size_t file = 0;
    uint64_t firstLine = 0;
    size_t lastFile = 0;  // the file of lastLine, where the process's lines go on in another
    uint64_t lastLine = 0;
    uint64_t libraryLines = 0;
    uint64_t frames = 0;     // forwarded results
    uint64_t gc1Checks = 0;  // checks that showed mSessionId 3: the GC1 mode applied
    uint64_t recordsForwarded = 0;
    uint64_t saves = 0;
    uint64_t armings = 0;
    uint64_t refreshes = 0;
    uint64_t recoveries = 0;
    uint64_t streamOffs = 0;
    uint64_t otherSessionStops = 0;
    uint64_t refused = 0;  // "does not support GC1"
    uint64_t chattyNotices = 0;
    int mostWatchdogs = 0;
    int64_t longestGapUs = -1;
    std::vector<std::pair<int32_t, int32_t>> sessions;  // (mSessionId, mUiMode) as first seen
    bool moreSessions = false;                          // more pairs than the list keeps
};

struct Finding {
    std::string kind;
    size_t file = 0;
    uint64_t line = 0;
    int process = 0;
    bool hasPid = false;
    int32_t pid = 0;
    std::string time;  // as the log wrote it; empty without time
    std::string message;
    int64_t gapMs = -1;  // recovery, near-miss: the gap since the last sign of life
    bool hasReqId = false;
    int64_t reqId = 0;  // the request id of the last sign of life
    uint64_t order = 0;
};

struct Note {
    size_t file = 0;
    uint64_t line = 0;  // 0: about the whole log
    int process = 0;    // 0: about no one process
    std::string message;
    uint64_t order = 0;
};

// Counts of the gaps between consecutive signs of life of a process, in bins of milliseconds:
// bin i holds gaps from edgesMs[i] up to edgesMs[i + 1]; the last bin is open.
struct GapHistogram {
    std::vector<int64_t> edgesMs;
    std::vector<uint64_t> counts;
    int64_t waitMs = 0;
};

// What the model made of one file's lines with the library's tag.
struct FileLines {
    std::string input;       // the input the file is, or is an entry of
    uint64_t library = 0;    // with the library's prefix, as libraryLines() counts them
    uint64_t unknown = 0;    // of them, not a message this version knows
    uint64_t damaged = 0;    // without the prefix
    uint64_t firstLine = 0;  // the first unknown or damaged line; 0: none
    std::string firstText;   // its first kKeptTextBytes bytes
};

class EventSink {
public:
    virtual ~EventSink() = default;
    virtual void OnEvent(const Process& process, const Event& event) = 0;
    // The log is read again from its start: forget every event so far.
    virtual void Restart() {}
};

// Keeps every event of every process, in order: the whole session for those that walk it. The
// events' text and time views point into the recorder's own copies and live as long as it does.
class EventRecorder : public EventSink {
public:
    void OnEvent(const Process& process, const Event& event) override {
        Event& kept = mEvents[process.id].emplace_back(event);
        kept.text = mTexts.emplace_back(event.text);
        kept.timeText = mTexts.emplace_back(event.timeText);
    }
    void Restart() override {
        mEvents.clear();
        mTexts.clear();
    }
    const std::vector<Event>& events(int process) const;

private:
    std::map<int, std::vector<Event>> mEvents;
    std::deque<std::string> mTexts;  // a deque: its strings never move
};

class SessionModel {
public:
    explicit SessionModel(Options options, EventSink* sink = nullptr);
    ~SessionModel();

    // One line with the library's tag or logd's "chatty" tag, in the order of the log.
    void Add(const LogLine& line);
    // Ends the log: settles what waited for more lines and orders the findings.
    void Finish();

    const Options& options() const { return mOptions; }
    const std::vector<std::string>& files() const { return mFiles; }
    const std::vector<FileLines>& fileLines() const { return mFileLines; }  // as files()
    const std::vector<Process>& processes() const { return mProcesses; }
    const std::vector<Finding>& findings() const { return mFindings; }
    const std::vector<Note>& notes() const { return mNotes; }
    const GapHistogram& gaps() const { return mGaps; }

    uint64_t libraryLines() const { return mLibraryLines; }
    uint64_t unknownLibraryLines() const { return mUnknownLibraryLines; }
    uint64_t loggerCopies() const { return mLoggerCopies; }
    // Lines with the library's tag but without its "[Op] [Op] " prefix: the library writes no
    // such line, so they are taken as damaged.
    uint64_t damagedLines() const { return mDamagedLines; }
    // Further lines of a library message that holds a line end: liblog prints each with the
    // entry's time, ids and priority.
    uint64_t continuationLines() const { return mContinuationLines; }
    uint64_t chattyNotices() const { return mChattyNotices; }
    // Library lines logd left out of runs of identical ones, counted as copies of the line kept.
    uint64_t collapsedLines() const { return mCollapsedLines; }
    // Findings past the number the model keeps; they still count for the exit status.
    uint64_t findingsLeftOut() const { return mFindingsLeftOut; }

private:
    struct State;
    struct Boot;
    // The process a library line belongs to, as Identify found it.
    struct Identity {
        size_t index = 0;
        bool created = false;
        bool beganAgain = false;  // the same pid, but its request ids begin again across a join
        int64_t reqIdBefore = -1;
    };
    // A library line being handled, for the handler of its message kind.
    struct At {
        const LogLine& line;
        const LibraryMessage& message;
        uint64_t copies;
        Boot& boot;
        State& state;
        Process& process;
        Event& event;
        bool recoveryMissingBefore;  // a "RecoveryCallback is nullptr" of the thread just before
    };
    using Handler = void (SessionModel::*)(At& at);
    static const std::map<MessageKind, Handler>& Handlers();

    size_t FileIndex(const LogLine& line);
    void NotUnderstood(size_t file, const LogLine& line);
    Note& AddNote(const Event* at, int process, std::string message);
    void AddFinding(State& state, const Event& event, std::string kind, std::string message,
                    bool armedOnly, int64_t gapMs = -1, const int64_t* reqId = nullptr);
    // atNotice: the copies logd's identical notice left out, at the notice.
    void HandleLibrary(const LogLine& line, const LibraryMessage& message, uint64_t copies,
                       bool atNotice);
    Identity Identify(Boot& boot, size_t bootIndex, const LogLine& line, size_t file,
                      int64_t reqId);
    void SettleIdentity(const Identity& identity, Boot& boot, const LogLine& line,
                        const Event& event, int64_t reqId);
    void FollowRun(State& state, const LogLine& line, const LibraryMessage& message,
                   const Event& event);
    bool LoggerCopy(State& state, const LogLine& line, const LibraryMessage& message, int32_t tid,
                    bool atNotice);
    void OnUnknown(At& at);
    void OnCheck(At& at);
    void OnCommand(At& at);
    void OnSaveAwb(At& at);
    void OnNotGC1(At& at);
    void OnStreamOff(At& at);
    void OnWatchdogAwake(At& at);
    void OnRecovery(At& at);
    void WatchdogHeard(At& at, bool recovery);
    void OnFrameDuration(At& at);
    void OnRegistrationTimeout(At& at);
    void OnTableMissing(At& at);
    State* StateOf(const LogLine& line);
    Event EventAt(const LogLine& line);
    void HandleChatty(const LogLine& line);
    void HandleLocalClock(const LogLine& line);
    void NoteAcross(Boot& boot, const LogLine& line, std::string text);
    void NotesSpanned(const State& state, Boot& boot);
    bool SinceLastSign(const State& state, const Event& event, const Boot& boot, bool goesOn,
                       int64_t* us) const;
    void HandleJoin(const LogLine& line);
    size_t NewProcess(Boot& boot, size_t bootIndex, const LogLine& line, size_t file);
    void SignOfLife(State& state, Event& event, bool isResult, uint64_t copies);
    void EndArmed(State& state, const Event& event, bool byRecovery);
    void CheckTime(const LogLine& line, Boot& boot, const Event& event);
    void Emit(State& state, const Event& event);
    void Keep(Finding finding);
    void SettleProcess(State& state);

    Options mOptions;
    EventSink* mSink;
    std::vector<Handler> mHandlers;  // Handlers(), by MessageKind: a line's is found at once
    std::vector<std::string> mFiles;
    std::vector<int64_t> mFileWaitMs;  // one per file
    std::vector<FileLines> mFileLines;
    std::vector<Process> mProcesses;
    std::vector<std::unique_ptr<State>> mStates;  // one per process, same order
    std::vector<std::unique_ptr<Boot>> mBoots;
    std::vector<Finding> mFindings;
    std::vector<Note> mNotes;
    GapHistogram mGaps;
    uint64_t mOrder = 0;
    std::string_view mLineTime;  // the time of the line being added, for its findings
    uint64_t mLibraryLines = 0;
    uint64_t mUnknownLibraryLines = 0;
    uint64_t mLoggerCopies = 0;
    uint64_t mDamagedLines = 0;
    uint64_t mContinuationLines = 0;
    uint64_t mChattyNotices = 0;
    uint64_t mCollapsedLines = 0;
    uint64_t mFindingsLeftOut = 0;
    bool mNotedTimeless = false;
    bool mFinished = false;
};

}  // namespace gc1log
