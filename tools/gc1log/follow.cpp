// gc1log --follow: the stream as it comes, read by the log reader from a source that waits for
// more (FollowSource), into the session model, with what only a live stream shows beside it.
#include "follow.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>

#include "encoding.h"
#include "finding_program.h"
#include "kinds.h"
#include "logcat.h"
#include "report.h"
#include "text.h"

namespace gc1log {
namespace {

constexpr int kTickMs = 50;  // how often a silence is looked at while nothing comes

volatile sig_atomic_t gStopSignal = 0;

void OnStopSignal(int signal) { gStopSignal = signal; }

int64_t MonotonicUs() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
}

// The host's time now: "03:01:02.345" (local) for the text, ISO 8601 in UTC for the JSON.
std::string HostTime(bool iso) {
    timespec t;
    clock_gettime(CLOCK_REALTIME, &t);
    tm parts;
    if (iso) {
        gmtime_r(&t.tv_sec, &parts);
    } else {
        localtime_r(&t.tv_sec, &parts);
    }
    char text[48];
    strftime(text, sizeof(text), iso ? "%Y-%m-%dT%H:%M:%S" : "%H:%M:%S", &parts);
    char millis[24];
    snprintf(millis, sizeof(millis), ".%03d", static_cast<int>(t.tv_nsec / 1000000));
    return std::string(text) + millis + (iso ? "Z" : "");
}

// A pipe until its writer closes it, or a file read as tail -F reads it: at its end it waits
// for more, reopens the name when the file was rotated (another file under the name) and reads
// from the start when it was truncated. tick runs whenever the reader asks for more bytes and
// every kTickMs while none come.
class FollowSource : public ByteSource {
public:
    FollowSource(std::string path, std::function<void()> tick, std::function<void(std::string)> say)
        : mPath(std::move(path)), mTick(std::move(tick)), mSay(std::move(say)) {}
    ~FollowSource() override {
        if (mFd > 0) close(mFd);
    }

    // False with *error set when the input cannot be followed.
    bool Open(std::string* error) {
        if (mPath == "-") {
            mFd = 0;
        } else if (!OpenPath() && errno != ENOENT) {
            *error = std::string("cannot open: ") + strerror(errno);
            return false;
        }
        mLastDataUs = MonotonicUs();
        return true;
    }

    ssize_t Read(char* buffer, size_t size) override {
        for (;;) {
            mTick();
            if (gStopSignal != 0 || mStopped) return 0;
            if (mFd < 0 && !OpenPath()) {
                Nap();
                continue;
            }
            if (!mRegular) {
                pollfd ready = {mFd, POLLIN, 0};
                const int n = poll(&ready, 1, kTickMs);
                if (n <= 0) continue;
            }
            const ssize_t n = read(mFd, buffer, size);
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (n < 0) {
                mError = std::string("cannot read: ") + strerror(errno);
                return -1;
            }
            if (n > 0) {
                if (mOffset == 0 && mFirst && Packed(buffer, static_cast<size_t>(n))) return -1;
                mFirst = false;
                mOffset += n;
                mLastDataUs = MonotonicUs();
                return n;
            }
            if (!mRegular) return 0;  // the writer closed the pipe
            if (!Moved()) Nap();
        }
    }

    void Stop() { mStopped = true; }
    int64_t lastDataUs() const { return mLastDataUs; }

private:
    bool OpenPath() {
        const int fd = open(mPath.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return false;
        struct stat info;
        fstat(fd, &info);
        mFd = fd;
        mRegular = S_ISREG(info.st_mode);
        mDevice = info.st_dev;
        mInode = info.st_ino;
        mOffset = 0;
        return true;
    }

    // At the file's end: whether another file now has its name or it was truncated, and if so
    // reads on from that file's start.
    bool Moved() {
        struct stat info;
        if (stat(mPath.c_str(), &info) != 0) return false;  // rotated, the new one not yet there
        if (info.st_dev != mDevice || info.st_ino != mInode) {
            const int old = mFd;
            if (!OpenPath()) return false;
            close(old);
            mSay(mPath + ": rotated: another file has the name now, read from its start");
            return true;
        }
        if (info.st_size < mOffset) {
            lseek(mFd, 0, SEEK_SET);
            mOffset = 0;
            mSay(mPath + ": truncated: read again from its start");
            return true;
        }
        return false;
    }

    bool Packed(const char* bytes, size_t n) {
        const bool zip = n >= 4 && memcmp(bytes, "PK\x03\x04", 4) == 0;
        const bool gz = n >= 2 && memcmp(bytes, "\x1f\x8b", 2) == 0;
        if (!zip && !gz) return false;
        mError = std::string(zip ? "a zip" : "gzip data") +
                 ": --follow reads plain logcat text as it comes; give it without --follow";
        return true;
    }

    static void Nap() { poll(nullptr, 0, kTickMs); }

    std::string mPath;
    std::function<void()> mTick;
    std::function<void(std::string)> mSay;
    int mFd = -1;
    bool mRegular = false;
    dev_t mDevice = 0;
    ino_t mInode = 0;
    off_t mOffset = 0;
    bool mFirst = true;
    bool mStopped = false;
    int64_t mLastDataUs = 0;
};

// What the live checks need of each process, from its events: whether it is armed, and its last
// sign of life by the host's clock. A sign of life of one process disarms the others: the camera
// HAL process that writes the library's lines now is the one that can stall (after a restart or
// a reboot the old one is gone, armed as its last line left it).
class LiveWatch : public EventSink {
public:
    struct Watch {
        bool armed = false;
        bool said = false;  // this silence was already said
        bool hasPid = false;
        int32_t pid = 0;
        int64_t signUs = 0;  // host, monotonic
        size_t file = 0;
        uint64_t line = 0;
        int64_t reqId = 0;
        std::string time;  // the phone's, of the last sign of life
    };

    void OnEvent(const Process& process, const Event& event) override {
        Watch& w = mWatches[process.id];
        w.hasPid = process.hasPid;
        w.pid = process.pid;
        if (event.signOfLife) {
            for (auto& [id, other] : mWatches) {
                if (id != process.id) other.armed = false;
            }
            w.signUs = lineUs;
            w.file = event.file;
            w.line = event.line;
            w.reqId = event.reqId;
            w.time = std::string(event.timeText);
            w.said = false;
        }
        if (event.arming || event.refresh) w.armed = true;
        if (event.stop || event.kind == EventKind::kRecovery) w.armed = false;
        if (event.kind != EventKind::kChatty) lastLibraryUs = lineUs;
    }

    std::map<int, Watch>& watches() { return mWatches; }
    int64_t lineUs = 0;  // host, monotonic, of the line being added
    int64_t lastLibraryUs = -1;

private:
    std::map<int, Watch> mWatches;
};

// One run of --follow: the reader on the stream, the model, and what is said as it comes.
class Follower {
public:
    explicit Follower(const FollowOptions& options)
        : mOptions(options),
          mModel(std::make_unique<SessionModel>(options.analysis.model, &mLive)) {}

    int Run();

private:
    bool OpenOutputs();
    void Tick();
    void SayNew();
    void Found(const Finding& finding);
    void Say(const std::string& note);
    void JsonLine(const std::string& object);
    void CheckStalls(int64_t now);
    void Status(int64_t now);
    void ClearStatus();
    void Exit(const std::string& kind);

    const FollowOptions& mOptions;
    LiveWatch mLive;
    std::unique_ptr<SessionModel> mModel;
    std::unique_ptr<LogReader> mReader;
    FollowSource* mSource = nullptr;  // owned by the reader
    std::ostream* mText = &std::cout;
    std::ofstream mJsonLinesFile;
    std::ostream* mJsonLines = nullptr;
    std::unique_ptr<FindingProgram> mProgram;
    size_t mFindingsSaid = 0;
    size_t mNotesSaid = 0;
    bool mSilenceSaid = false;
    bool mExiting = false;  // a finding --exit-on names was said: nothing more is said
    bool mStatusShown = false;
    bool mStatusLine = false;  // the text goes to a terminal
    int64_t mStatusUs = 0;
    int64_t mFramesUs = 0;
    uint64_t mFrames = 0;
    double mFps = 0;
};

bool Follower::OpenOutputs() {
    const bool stdoutTaken = mOptions.jsonPath == "-" || mOptions.jsonLinesPath == "-";
    mText = stdoutTaken ? &std::cerr : &std::cout;
    mStatusLine = isatty(stdoutTaken ? STDERR_FILENO : STDOUT_FILENO) != 0;
    if (mOptions.jsonLinesPath == "-") {
        mJsonLines = &std::cout;
    } else if (!mOptions.jsonLinesPath.empty()) {
        mJsonLinesFile.open(mOptions.jsonLinesPath, std::ios::binary | std::ios::trunc);
        if (!mJsonLinesFile) {
            std::cerr << "gc1log: " << mOptions.jsonLinesPath
                      << ": cannot write: " << strerror(errno) << "\n";
            return false;
        }
        mJsonLines = &mJsonLinesFile;
    }
    if (!mOptions.onFinding.empty()) {
        mProgram = std::make_unique<FindingProgram>(mOptions.onFinding, mText);
    }
    return true;
}

void Follower::JsonLine(const std::string& object) {
    if (mJsonLines == nullptr) return;
    *mJsonLines << object << "\n" << std::flush;
}

void Follower::ClearStatus() {
    if (!mStatusShown) return;
    *mText << "\r\x1b[K";
    mStatusShown = false;
}

void Follower::Say(const std::string& note) {
    if (mExiting) return;
    ClearStatus();
    *mText << "note: " << note << "  [host " << HostTime(false) << "]\n" << std::flush;
    JsonLine("{\"note\": " + JsonString(note) + ", \"host_time\": " + JsonString(HostTime(true)) +
             "}");
}

void Follower::Exit(const std::string& kind) {
    if (std::find(mOptions.exitOn.begin(), mOptions.exitOn.end(), kind) == mOptions.exitOn.end()) {
        return;
    }
    mExiting = true;
    mSource->Stop();
}

void Follower::Found(const Finding& f) {
    if (mExiting) return;
    ClearStatus();
    const std::string host = HostTime(false);
    *mText << FindingLine(*mModel, f) << "  [phone " << (f.time.empty() ? "-" : f.time) << ", host "
           << host << "]\n"
           << std::flush;
    const std::string json = FindingJson(*mModel, f);
    JsonLine("{\"finding\": " + json + ", \"host_time\": " + JsonString(HostTime(true)) + "}");
    if (mProgram) {
        mProgram->Offer(f.kind, mModel->files()[f.file], f.line,
                        f.hasPid ? std::to_string(f.pid) : std::string(), json);
    }
    Exit(f.kind);
}

// The findings and notes the model made since they were last said.
void Follower::SayNew() {
    const std::vector<Finding>& findings = mModel->findings();
    for (; mFindingsSaid < findings.size(); ++mFindingsSaid) {
        Found(findings[mFindingsSaid]);
    }
    const std::vector<Note>& notes = mModel->notes();
    for (; mNotesSaid < notes.size(); ++mNotesSaid) Say(NoteLine(*mModel, notes[mNotesSaid]));
}

// A process armed whose library lines stopped while the rest of the log went on, past the wait
// time and the margin: the watchdog should have asked for a recovery by now.
void Follower::CheckStalls(int64_t now) {
    const int64_t boundUs = (mOptions.analysis.model.waitMs + kStallMarginMs) * 1000;
    const int64_t dataUs = mSource->lastDataUs();
    for (auto& [id, w] : mLive.watches()) {
        if (!w.armed || w.said || now - w.signUs < boundUs || dataUs - w.signUs < boundUs) continue;
        w.said = true;
        Finding f;
        f.kind = kMissedStall;
        f.file = w.file;
        f.line = mReader->stats().lines;
        f.process = id;
        f.hasPid = w.hasPid;
        f.pid = w.pid;
        f.gapMs = (dataUs - w.signUs) / 1000;
        f.hasReqId = true;
        f.reqId = w.reqId;
        char seconds[32];
        snprintf(seconds, sizeof(seconds), "%.1f", static_cast<double>(dataUs - w.signUs) / 1e6);
        f.message = (w.hasPid ? "pid " + std::to_string(w.pid) : "process " + std::to_string(id)) +
                    " armed, no sign of life for " + seconds +
                    " s while the rest of the log goes on, no recovery yet: the watchdog missed "
                    "it (since reqId " +
                    std::to_string(w.reqId) + ", line " + std::to_string(w.line) +
                    (w.time.empty() ? std::string() : " at " + w.time) + ")";
        Found(f);
    }
}

// The status line on a terminal: processes, frames per second, the longest gap, and the time
// since the last library line. No colour is used.
void Follower::Status(int64_t now) {
    if (!mStatusLine || mExiting || now - mStatusUs < 500000) return;
    mStatusUs = now;
    uint64_t frames = 0;
    int64_t longestUs = -1;
    for (const Process& p : mModel->processes()) {
        frames += p.frames;
        longestUs = std::max(longestUs, p.longestGapUs);
    }
    if (mFramesUs == 0 || now - mFramesUs >= 1000000) {
        if (mFramesUs != 0) {
            mFps =
                static_cast<double>(frames - mFrames) * 1e6 / static_cast<double>(now - mFramesUs);
        }
        mFrames = frames;
        mFramesUs = now;
    }
    char line[160];
    snprintf(line, sizeof(line), "%s, %.1f fps, longest gap %s, last library line %s",
             Plural(mModel->processes().size(), "process", "processes").c_str(), mFps,
             longestUs < 0 ? "-" : (std::to_string(longestUs / 1000) + " ms").c_str(),
             mLive.lastLibraryUs < 0
                 ? "none yet"
                 : (std::to_string((now - mLive.lastLibraryUs) / 1000000) + " s ago").c_str());
    *mText << "\r\x1b[K" << line << std::flush;
    mStatusShown = true;
}

void Follower::Tick() {
    const int64_t now = MonotonicUs();
    if (mProgram) mProgram->Poll();
    CheckStalls(now);
    const bool silent = now - mSource->lastDataUs() >= mOptions.silenceMs * 1000;
    if (silent && !mSilenceSaid) {
        char seconds[32];
        snprintf(seconds, sizeof(seconds), "%.1f", static_cast<double>(mOptions.silenceMs) / 1e3);
        Say(mOptions.input + ": no line for " + seconds +
            " s: the stream stopped (adb disconnected, or the phone rebooting?); the camera "
            "cannot be judged while nothing comes");
    }
    mSilenceSaid = silent;
    Status(now);
}

int Follower::Run() {
    if (!OpenOutputs()) return 2;
    auto source = std::make_unique<FollowSource>(
        mOptions.input, [this] { Tick(); }, [this](std::string note) { Say(note); });
    std::string error;
    if (!source->Open(&error)) {
        std::cerr << mOptions.input << ": " << error << "\n";
        return 2;
    }
    mSource = source.get();
    std::unique_ptr<ByteSource> text = DecodeText(std::move(source), &error);
    if (!text) {
        std::cerr << mOptions.input << ": " << error << "\n";
        return 2;
    }
    mReader = std::make_unique<LogReader>(mOptions.input, std::move(text));

    struct sigaction action = {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);

    LogLine line;
    while (mReader->Next(&line, &error)) {
        mLive.lineUs = mSource->lastDataUs();
        mModel->Add(line);
        SayNew();
    }
    ClearStatus();
    if (!error.empty()) {
        if (mProgram) mProgram->Drain();
        std::cerr << error << "\n";
        return 2;
    }
    mModel->Finish();
    Analysis analysis = Conclude(std::move(mModel), mReader->stats(), mOptions.analysis);
    if (analysis.verdict == Verdict::kUnreadable) {
        std::cerr << analysis.error << "\n";
        return 2;
    }
    std::ostringstream json;
    WriteJson(json, *analysis.model, analysis.summary);
    WriteText(*mText, *analysis.model, analysis.summary);
    if (analysis.verdict == Verdict::kNoLibraryLines) *mText << analysis.sentence << "\n";
    // The runs still queued come after the report: --exit-on says its finding and the report
    // first.
    if (mProgram) mProgram->Drain();
    std::string compact = json.str();
    compact.erase(std::remove(compact.begin(), compact.end(), '\n'), compact.end());
    JsonLine("{\"summary\": " + compact + "}");
    if (mOptions.jsonPath == "-") {
        std::cout << json.str() << std::flush;
    } else if (!mOptions.jsonPath.empty()) {
        std::ofstream file(mOptions.jsonPath, std::ios::binary | std::ios::trunc);
        file << json.str();
        file.close();
        if (!file) {
            std::cerr << "gc1log: " << mOptions.jsonPath << ": cannot write\n";
            return 2;
        }
    }
    std::cout.flush();
    return mExiting ? 1 : analysis.ExitStatus();
}

}  // namespace

int Follow(const FollowOptions& options) {
    Follower follower(options);
    return follower.Run();
}

}  // namespace gc1log
