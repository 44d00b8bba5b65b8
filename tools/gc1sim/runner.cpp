/*
 * Plays the steps of a scenario one after another against the library's singleton and scores the
 * expectations among them. Run looks up each step's handler in a table; a handler calls the
 * library on the session thread, and the callables built in the constructor count and report what
 * the library calls back. Those callbacks may arrive on other threads, so the counters are atomic
 * and the kept records, log matches, ASIC tables and the armed handoff each sit behind a mutex.
 * Callback tables belong to the runner and stay alive until the destructor has unregistered them
 * and seen them out of use.
 */
#include "runner.h"

#include <android/log.h>
#include <cutils/properties.h>
#include <dirent.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "host_log.h"
#include "host_properties.h"
#include "host_provider.h"
#include "host_sensors.h"

namespace gc1sim {

namespace {

// SetTag writes the metadata entry under this tag and the tag expectation reads it back, so both
// have to go through the one constant.
constexpr NSCam::IMetadata::Tag_t kGC1CrcToolingTestTag = 0x900d00bb;

// Threads of this process.
size_t ThreadCount() {
    // The kernel lists one numbered directory per thread here, beside "." and "..", which the test
    // on the first character skips: five entries mean three threads. If the directory cannot be
    // opened the count stays 0.
    size_t count = 0;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (dirent* entry = readdir(dir)) count += entry->d_name[0] != '.';
        closedir(dir);
    }
    return count;
}

// Threads of this process before the session starts: a thread started and joined first, since a
// sanitizer's helper threads appear with the first thread, and counted once it is no longer
// listed. A thread just joined can stay listed while it exits (under an emulator, for many
// milliseconds), and the session's samples would count it. The wait is bounded: a run never hangs
// on it, at worst its first samples count one thread more.
size_t ThreadBaseline() {
    pid_t helper = 0;
    // The kernel's thread id is what names the entry under /proc/self/task, and std::thread::id
    // does not give it, so the helper asks for it itself. The join makes its write to the captured
    // variable visible here.
    std::thread([&helper] { helper = static_cast<pid_t>(syscall(SYS_gettid)); }).join();
    const std::string listed = "/proc/self/task/" + std::to_string(helper);
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    struct stat info;
    // The entry exists for as long as the kernel lists the thread, so a failing stat means that it
    // is gone and the count below can no longer include it.
    while (stat(listed.c_str(), &info) == 0 && std::chrono::steady_clock::now() < bound) {
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return ThreadCount();
}

std::string Describe(const PerFrameParam& r) {
    // The multi-byte fields are copied into locals whose types agree with the format's
    // conversions, since a variadic call converts nothing to fit them.
    const uint64_t reqId = r.reqId;
    const int32_t mode = r.sensorMode;
    const float a = r.awbParam1, b = r.awbParam2, c = r.awbParam3;
    const int32_t d = r.awbParam4;
    char text[256];
    snprintf(text, sizeof(text),
             "record reqId=%llu sensorMode=%d isDCG=%u awb=%g,%g,%g,%d isEngineerMode=%u",
             static_cast<unsigned long long>(reqId), mode, r.isDCG, a, b, c, d, r.isEngineerMode);
    return text;
}

// The record field as a number, for `expect record`.
double FieldOf(const PerFrameParam& r, const std::string& name) {
    if (name == "isDCG") return r.isDCG;
    if (name == "isEngineerMode") return r.isEngineerMode;
    // A double holds whole numbers exactly up to 2^53, so request ids up to there compare without
    // rounding.
    if (name == "reqId") return static_cast<double>(uint64_t{r.reqId});
    if (name == "sensorIndex") return int32_t{r.sensorIndex};
    if (name == "awbParam1") return float{r.awbParam1};
    if (name == "awbParam2") return float{r.awbParam2};
    if (name == "awbParam3") return float{r.awbParam3};
    if (name == "awbParam4") return int32_t{r.awbParam4};
    if (name == "sensorMode") return int32_t{r.sensorMode};
    if (name == "exposureMarginInUs") return int32_t{r.exposureMarginInUs};
    if (name == "readMarginInUs") return int32_t{r.readMarginInUs};
    if (name == "readoutLength") return int32_t{r.readoutLength};
    // Whatever matched none of the names above is taken as VCID and an index: for VCID12 the four
    // letters are skipped and atoi yields 12. Callers have to pass a known name, or an index that
    // lies inside the array.
    return r.VCID[atoi(name.c_str() + 4)];  // VCIDn
}

// An operator other than the two inequalities means equality, so "=" needs no branch of its own.
bool Compare(int64_t actual, const std::string& op, int64_t expected) {
    if (op == ">=") return actual >= expected;
    if (op == "<=") return actual <= expected;
    return actual == expected;
}

}  // namespace

int64_t ResidentSetKb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // Six characters are the length of the label. atoll then skips the blanks and stops at the
        // unit, so "VmRSS:   5120 kB" gives 5120. The -1 for a missing line is also how an unset
        // mark is recognised.
        if (line.rfind("VmRSS:", 0) == 0) return atoll(line.c_str() + 6);
    }
    return -1;
}

// Nothing is registered with the library here: the callables are only prepared, and the register
// steps copy the chosen ones into a table. They and the log sink capture this runner's address, so
// the object must stay where it is until its destructor has detached them.
Runner::Runner(const Scenario& scenario, Timeline& timeline, bool showProgress,
               LogcatWriter* logcat)
    : mScenario(scenario),
      mTimeline(timeline),
      mShowProgress(showProgress),
      mLogcat(logcat),
      mLib(ZovAZORora::getInstance()),
      mSessionThread(std::this_thread::get_id()),
      mThreadBaseline(ThreadBaseline()) {
    // What the expectations will ask for is gathered before the first step runs. Only records with
    // these ids are kept and only these texts are counted, so memory does not grow with the number
    // of frames. A text counts from the start of the run, so a log expectation also holds for a
    // line that came long before it.
    for (const Step& step : scenario.steps) {
        if (step.kind == StepKind::kExpectRecord) mWatchedReqIds.insert(step.reqId);
        if (step.kind == StepKind::kExpectLog) mLogMatches[step.text] = 0;
    }
    mAsic.Update3AParametersCallback = [this](void* param) {
        OnForwarded(*static_cast<PerFrameParam*>(param));
        MaybeHandOff("Update3AParametersCallback");
    };
    mAsic.RecoveryCallback = [this](void* arg) {
        mRecoveries.fetch_add(1);
        // The session's own calls come back on the session thread, so a recovery on another thread
        // is put down to the watchdog. Only such a recovery ends the watchdog's span on the
        // timeline.
        const bool fromWatchdog = std::this_thread::get_id() != mSessionThread;
        const std::string value =
            arg != nullptr ? std::to_string(*static_cast<int32_t*>(arg)) : std::string("null");
        if (fromWatchdog) mTimeline.WatchdogEnded("recovery");
        mTimeline.Event(fromWatchdog ? Party::kWatchdog : Party::kAsic,
                        std::string("RecoveryCallback(") + value + ")" +
                            (fromWatchdog ? ": the watchdog asks for a GC1 recovery" : ""));
        MaybeHandOff("RecoveryCallback");
    };
    mAsic.NotifySrteamStatus = [this](uint8_t status) {
        mStatuses.fetch_add(1);
        mTimeline.Event(Party::kAsic, "NotifySrteamStatus(" + std::to_string(status) + ")");
    };
    mPlatform.notifyFrameDrop = [this](int64_t value) {
        mFrameDrops.fetch_add(1);
        mTimeline.Event(Party::kPlatform, "notifyFrameDrop(" + std::to_string(value) + ")");
    };
    mPlatform.notifyTX2StartUp = [this] {
        mTx2.fetch_add(1);
        mTimeline.Event(Party::kPlatform, "notifyTX2StartUp()");
    };
    mPlatform.notifyWaitLocked = [this] {
        mWaitLocked.fetch_add(1);
        mTimeline.Event(Party::kPlatform, "notifyWaitLocked()");
    };

    host::OpenULogGate();
    host::SetSensorRecording(false);
    // The sink runs on the thread that logs, one line at a time.
    host::SetLogSink([this](const host::LogLine& line) {
        // The logcat output gets each line the sink sees, whatever its priority. The timeline
        // sorts them: a warning or worse is part of the story, an info line counts as mere log
        // output.
        if (mLogcat != nullptr)
            mLogcat->Line(mTimeline.NowUs(), line.priority, line.tag, line.text);
        mTimeline.Event(
            Party::kLog,
            std::string(1, host::PriorityLetter(line.priority)) + " " + line.tag + ": " + line.text,
            line.priority >= ANDROID_LOG_WARN ? Show::kStory : Show::kLog);
        OnLogLine(line.text);
    });
}

Runner::~Runner() {
    // The sink goes first because it captures this runner and writes to its timeline and log
    // matches.
    host::SetLogSink(nullptr);
    // A worker still to register would store a table this runner frees: let it finish first.
    {
        // Disarming under the mutex means that no callback can start a handoff from here on. One
        // that got in earlier raised the in-flight count under the same mutex, so the loop below
        // is sure to see it.
        std::lock_guard<std::mutex> lock(mHandoffMutex);
        mHandoff.clear();
    }
    while (mHandoffsInFlight.load() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // What the scenario left running must not reach tables that are gone. A call still inside
    // one may outlast a registration's bound: each table is freed only once out of use.
    mLib->RegisterASICHalUpdateCallback(nullptr);
    mLib->RegisterASICHalPlatformCustomCallback(nullptr);
    // The addresses are copied out so that the polling below holds no lock. They stay valid
    // because the owning vectors are destroyed only after this body has ended.
    std::vector<const void*> tables;
    {
        std::lock_guard<std::mutex> lock(mTablesMutex);
        for (const auto& table : mAsicTables) tables.push_back(table.get());
    }
    // This vector needs no lock: it is touched only by the register step on the session thread and
    // here.
    for (const auto& table : mPlatformTables) tables.push_back(table.get());
    for (const void* table : tables) {
        while (mLib->TableInUse(table)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void Runner::MaybeHandOff(const std::string& callable) {
    {
        std::lock_guard<std::mutex> lock(mHandoffMutex);
        // An unarmed handoff is an empty string, which equals neither callable's name, so the
        // usual call returns here at once.
        if (mHandoff != callable) return;
        // Clearing before the work starts makes the handoff fire once. The fresh table carries the
        // same callables, so a handoff left armed would fire again on the next call through it.
        mHandoff.clear();
        mHandoffsInFlight.fetch_add(1);
    }
    mTimeline.Event(Party::kAsic, callable + " hands work to the ASIC HAL's worker and waits");
    std::thread worker([this] {
        VendorHalFunctions* fresh = nullptr;
        {
            std::lock_guard<std::mutex> lock(mTablesMutex);
            // The fresh table is a copy of the current one, so the callbacks in use survive the
            // switch. With nothing registered it starts out empty.
            auto table = mCurrentAsic != nullptr
                             ? std::make_unique<VendorHalFunctions>(*mCurrentAsic)
                             : std::make_unique<VendorHalFunctions>();
            // The plain pointer is taken before ownership moves into the vector. It stays good
            // when the vector grows, since only the unique_ptr moves and not the table it owns.
            fresh = table.get();
            mAsicTables.push_back(std::move(table));
            mCurrentAsic = fresh;
        }
        const int64_t start = mTimeline.NowUs();
        mLib->RegisterASICHalUpdateCallback(fresh);  // no lock held, as the contract asks
        mTimeline.Event(Party::kAsic,
                        "worker: RegisterASICHalUpdateCallback of a fresh table returned after " +
                            std::to_string((mTimeline.NowUs() - start) / 1000) + " ms");
    });
    // The callback stays inside the library until the worker's registration has returned. That is
    // the case this step exists to play: a registration that waited without bound for running
    // callbacks to finish would never return here.
    worker.join();
    mTimeline.Event(Party::kAsic, callable + " returns: its worker is done");
    // This comes after the last use of the runner's members, because the destructor stops waiting
    // as soon as the count reaches 0.
    mHandoffsInFlight.fetch_sub(1);
}

void Runner::OnLogLine(const std::string& text) {
    std::lock_guard<std::mutex> lock(mMutex);
    // Each wanted text is tested on its own, so one line can count for several of them, but a text
    // that occurs twice in a line adds only 1.
    for (auto& [wanted, count] : mLogMatches) count += text.find(wanted) != std::string::npos;
}

void Runner::OnForwarded(const PerFrameParam& record) {
    mForwarded.fetch_add(1);
    const uint64_t reqId = record.reqId;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        // A later record with the same id replaces the earlier one. When a request and then a
        // result with id 7 are forwarded, the expectation reads the result's fields.
        if (mWatchedReqIds.count(reqId) != 0) mRecords[reqId] = record;
    }
    mTimeline.Event(Party::kAsic, Describe(record), Show::kRecord);
    // What this forward does to the watchdog, as the library's contract says.
    const std::string what = std::string(mCommand == PERFRAME_CMD_RESULT ? "result " : "request ") +
                             std::to_string(reqId);
    // This only steers the timeline's picture of the watchdog; the counts that expectations check
    // come from the thread list. Outside session 3 the span ends. Inside it a result arms or
    // refreshes, while any other command only refreshes.
    if (mLib->mSessionId != 3) {
        mTimeline.WatchdogEnded("stop: " + what + " outside session 3");
    } else if (mCommand == PERFRAME_CMD_RESULT) {
        // The property is read again for each forwarded result, and counts as 1 when unset, so a
        // step that changes it in mid-run affects the very next result.
        if (property_get_int32("vendor.debug.gc1recovery.enable", 1) != 0) {
            mTimeline.WatchdogArmedOrRefreshed(what);
        }
    } else {
        mTimeline.WatchdogRefreshed(what);
    }
}

void Runner::SampleWatchdogs() {
    // Both counts are made signed before the subtraction. Should the baseline include a thread
    // that has since gone, the result is -1 and not a huge unsigned number that would become the
    // maximum.
    const int64_t alive =
        static_cast<int64_t>(ThreadCount()) - static_cast<int64_t>(mThreadBaseline);
    int64_t seen = mMaxWatchdogs.load();
    // A failed exchange reloads seen with the current maximum, so the loop ends either when alive
    // is stored or when the maximum is already as high. With 2 alive over a maximum of 1, it
    // stores 2. The weak form may fail for no reason, which the loop also absorbs.
    while (alive > seen && !mMaxWatchdogs.compare_exchange_weak(seen, alive)) {
    }
}

void Runner::Send(PerFrameParam& record, PerFrame_CMD cmd, const char* what) {
    // OnForwarded reads this during the call below to tell a result from a request, so it must be
    // set first.
    mCommand = cmd;
    if (what != nullptr) {
        const uint64_t reqId = record.reqId;
        mTimeline.Event(Party::kSession, std::string("Update3AParametersToASICHAL(") + what +
                                             ", reqId=" + std::to_string(reqId) + ")");
    }
    mLib->Update3AParametersToASICHAL(&record, cmd);
    // The maximum is sampled only here, after each send, so a thread that comes and goes between
    // two sends does not show in it.
    SampleWatchdogs();
}

namespace {

bool Wanted(const Step& step, const char* name) {
    // A register step that names no callables asks for all of them. Once it names any, those it
    // leaves out stay unset in the table.
    if (step.flags.empty()) return true;
    for (const std::string& f : step.flags) {
        if (f == name) return true;
    }
    return false;
}

}  // namespace

void Runner::RegisterAsic(const Step& step) {
    if (step.word == "off") {
        mLib->RegisterASICHalUpdateCallback(nullptr);
        {
            std::lock_guard<std::mutex> lock(mTablesMutex);
            // A later handoff then starts from an empty table. The table just unregistered stays
            // in mAsicTables, since a call may still be running in it.
            mCurrentAsic = nullptr;
        }
        mTimeline.Event(Party::kSession, "RegisterASICHalUpdateCallback(null)");
        return;
    }
    auto table = std::make_unique<VendorHalFunctions>();
    std::string names;
    if (Wanted(step, "update")) {
        table->Update3AParametersCallback = mAsic.Update3AParametersCallback;
        names += " Update3AParametersCallback";
    }
    if (Wanted(step, "recovery")) {
        table->RecoveryCallback = mAsic.RecoveryCallback;
        names += " RecoveryCallback";
    }
    if (Wanted(step, "status")) {
        table->NotifySrteamStatus = mAsic.NotifySrteamStatus;
        names += " NotifySrteamStatus";
    }
    // The call is made without mTablesMutex: a handoff's worker takes that mutex, and a
    // registration that waited for its callback while holding it would block the worker.
    mLib->RegisterASICHalUpdateCallback(table.get());
    {
        std::lock_guard<std::mutex> lock(mTablesMutex);
        mCurrentAsic = table.get();
        // Tables are added and never replaced, so an older one remains valid for a callback that
        // entered it before this registration.
        mAsicTables.push_back(std::move(table));
    }
    mTimeline.Event(Party::kSession, "RegisterASICHalUpdateCallback:" + names);
}

void Runner::RegisterPlatform(const Step& step) {
    if (step.word == "off") {
        mLib->RegisterASICHalPlatformCustomCallback(nullptr);
        mTimeline.Event(Party::kSession, "RegisterASICHalPlatformCustomCallback(null)");
        return;
    }
    auto table = std::make_unique<MTKCustomFunctions>();
    std::string names;
    if (Wanted(step, "framedrop")) {
        table->notifyFrameDrop = mPlatform.notifyFrameDrop;
        names += " notifyFrameDrop";
    }
    if (Wanted(step, "tx2")) {
        table->notifyTX2StartUp = mPlatform.notifyTX2StartUp;
        names += " notifyTX2StartUp";
    }
    if (Wanted(step, "waitlocked")) {
        table->notifyWaitLocked = mPlatform.notifyWaitLocked;
        names += " notifyWaitLocked";
    }
    mLib->RegisterASICHalPlatformCustomCallback(table.get());
    mPlatformTables.push_back(std::move(table));
    mTimeline.Event(Party::kSession, "RegisterASICHalPlatformCustomCallback:" + names);
}

void Runner::Frames(const Step& step) {
    using Clock = std::chrono::steady_clock;
    // The step's rate must be above 0. At 30 fps the interval is a thirtieth of a second, cut down
    // to whole clock ticks.
    const auto interval =
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / step.fps));
    const int32_t sensor = static_cast<int32_t>(step.numbers[0]);
    const int32_t scenario = static_cast<int32_t>(step.numbers[1]);
    // Without a start id the numbering goes on from the last frames step: 10 frames from 100 leave
    // 110 for the next one.
    if (step.from) mNextReqId = *step.from;
    const bool progress = mShowProgress && step.count >= 30;
    const auto start = Clock::now();
    auto lastProgress = start;

    char fps[32];
    snprintf(fps, sizeof(fps), "%g", step.fps);
    mTimeline.Event(Party::kSession,
                    "frames: " + std::to_string(step.count) + " at " + fps + " fps from reqId " +
                        std::to_string(mNextReqId),
                    Show::kDetail);
    mTimeline.BeginFrames(fps);
    for (int64_t i = 0; i < step.count && !ReaderGone(); ++i) {
        // Each deadline is reckoned from the start and not from the previous frame, so delays do
        // not add up: at 30 fps frame 30 is due one second in. After a slow frame the sleep
        // returns at once until the schedule is caught up.
        std::this_thread::sleep_until(start + interval * i);
        const int64_t frameStart = mTimeline.NowUs();
        const uint64_t reqId = mNextReqId++;
        mTimeline.Frame(reqId, "frame reqId=" + std::to_string(reqId) +
                                   ": sensor queries, save AWB, request, result");

        PerFrameParam record;
        memset(&record, 0, sizeof(record));
        record.reqId = reqId;
        record.sensorIndex = sensor;
        mLib->querySensorModeForASICHAL(record, scenario, false);
        mLib->querySensorDrvParamForASICHAL(record, scenario);

        PerFrameParam awb = record;  // AWB values that change from frame to frame
        // The values follow from the id alone, so a scenario can predict them: reqId 250 gives
        // 1.5, 1, 1.5 and 5250. The first and third repeat every 100 frames, the fourth every
        // 1000.
        awb.awbParam1 = 1.0f + static_cast<float>(reqId % 100) / 100.0f;
        awb.awbParam2 = 1.0f;
        awb.awbParam3 = 2.0f - static_cast<float>(reqId % 100) / 100.0f;
        awb.awbParam4 = static_cast<int32_t>(5000 + reqId % 1000);
        Send(awb, PERFRAME_CMD_SAVE_AWB, nullptr);
        // The request is copied from the queried record and not from awb, so this code hands the
        // frame's AWB values to the library with the save command only.
        PerFrameParam request = record;
        Send(request, PERFRAME_CMD_REQUEST, nullptr);
        // Copied after the request was sent, so the result starts from whatever the library left
        // in that record.
        PerFrameParam result = request;
        Send(result, PERFRAME_CMD_RESULT, nullptr);
        ++mSummary.frames;

        mTimeline.Slice(Party::kSession, "frame " + std::to_string(reqId), frameStart,
                        mTimeline.NowUs(), R"({"reqId":)" + std::to_string(reqId) + "}");
        if (progress && Clock::now() - lastProgress > std::chrono::milliseconds(250)) {
            lastProgress = Clock::now();
            fprintf(stderr, "\r  frames %lld/%lld", static_cast<long long>(i + 1),
                    static_cast<long long>(step.count));
        }
    }
    if (progress) fprintf(stderr, "\r%40s\r", "");
    // The last frame gets its full interval too, so 60 frames at 30 fps take 2 seconds and the
    // next step does not start early.
    if (!ReaderGone()) std::this_thread::sleep_until(start + interval * step.count);
    mTimeline.EndFrames();
}

// Only the failed count decides between exit status 0 and 1 after a complete run. The detail is
// built by the caller for the failing case; a passing check shows the step's source text instead.
void Runner::Check(const Step& step, bool ok, const std::string& detail) {
    const std::string where = mScenario.name + ":" + std::to_string(step.line) + ": ";
    if (ok) {
        ++mSummary.passed;
        mTimeline.Event(Party::kCheck, "ok: " + step.source);
    } else {
        ++mSummary.failed;
        mTimeline.Event(Party::kCheck, where + "expectation failed: " + detail, Show::kAlways);
    }
}

void Runner::Expect(const Step& step) {
    switch (step.kind) {
        case StepKind::kExpectCount: {
            int64_t actual = 0;
            const std::string& what = step.name;
            if (what == "forwarded") actual = mForwarded.load();
            if (what == "recoveries") actual = mRecoveries.load();
            if (what == "statuses") actual = mStatuses.load();
            if (what == "framedrops") actual = mFrameDrops.load();
            if (what == "tx2") actual = mTx2.load();
            if (what == "waitlocked") actual = mWaitLocked.load();
            // This is the number alive at this moment, while max-watchdogs is the highest number
            // seen after any send so far.
            if (what == "watchdogs") {
                actual =
                    static_cast<int64_t>(ThreadCount()) - static_cast<int64_t>(mThreadBaseline);
            }
            if (what == "max-watchdogs") actual = mMaxWatchdogs.load();
            if (what == "rss-growth-kb") {
                if (mRssMarkKb < 0) {
                    Check(step, false, "rss-growth-kb needs an earlier 'mark rss'");
                    return;
                }
                // The growth is signed: a mark of 5000 kB and 4900 kB now give -100, which
                // satisfies an upper limit.
                actual = ResidentSetKb() - mRssMarkKb;
            }
            Check(step, Compare(actual, step.op, step.numbers[0]),
                  what + " is " + std::to_string(actual) + ", expected " +
                      (step.op == "=" ? "" : step.op) + std::to_string(step.numbers[0]));
            return;
        }
        case StepKind::kExpectLog: {
            std::lock_guard<std::mutex> lock(mMutex);
            Check(step, mLogMatches[step.text] > 0, "no log line contains \"" + step.text + "\"");
            return;
        }
        case StepKind::kExpectRecord: {
            PerFrameParam record;
            {
                std::lock_guard<std::mutex> lock(mMutex);
                auto it = mRecords.find(step.reqId);
                if (it == mRecords.end()) {
                    Check(step, false,
                          "the ASIC HAL saw no record with reqId " + std::to_string(step.reqId));
                    return;
                }
                // The record is copied out so that the comparison and the report run without the
                // lock that OnForwarded needs.
                record = it->second;
            }
            const double actual = FieldOf(record, step.name);
            const double expected = strtod(step.text.c_str(), nullptr);
            std::ostringstream detail;
            detail << step.name << " of reqId " << step.reqId << " is " << actual << ", expected "
                   << step.text;
            Check(step, actual == expected, detail.str());
            return;
        }
        case StepKind::kExpectTag: {
            const NSCam::IMetadata::IEntry entry = mMetadata.entryFor(kGC1CrcToolingTestTag, false);
            if (step.word == "absent") {
                Check(
                    step, entry.isEmpty(),
                    "the tag holds " + std::to_string(entry.itemAt<int>(0)) + ", expected absent");
            } else {
                Check(step, !entry.isEmpty() && entry.itemAt<int>(0) == step.numbers[0],
                      entry.isEmpty()
                          ? "the tag is absent, expected " + std::to_string(step.numbers[0])
                          : "the tag holds " + std::to_string(entry.itemAt<int>(0)) +
                                ", expected " + std::to_string(step.numbers[0]));
            }
            return;
        }
        default:
            return;
    }
}

void Runner::SetProperty(const Step& step) {
    host::SetProperty(step.name, step.text);
    mTimeline.Event(Party::kSession, "setprop " + step.name + " \"" + step.text + "\"");
}

void Runner::ClearProperty(const Step& step) {
    host::ClearProperty(step.name);
    mTimeline.Event(Party::kSession, "setprop " + step.name + " \"\"");
}

void Runner::SetProvider(const Step& step) {
    if (step.word == "none") {
        host::RemoveProvider();
        mTimeline.Event(Party::kPlatform, "camera provider service: not registered");
    } else if (step.word == "silent") {
        // In both registered cases the service is registered first and only then told how to
        // answer.
        host::RegisterProvider();
        host::SetProviderFailsWithoutAnswer();
        mTimeline.Event(Party::kPlatform, "camera provider service: fails without answer");
    } else {
        host::RegisterProvider();
        host::SetEngineerType(static_cast<int32_t>(step.numbers[0]));
        mTimeline.Event(Party::kPlatform, "camera provider service: engineer type " +
                                              std::to_string(step.numbers[0]));
    }
}

void Runner::SetSession(const Step& step) {
    // These are the library's own members, written directly. OnForwarded looks at mSessionId too,
    // so a session step has to come before the sends it is meant to govern.
    mLib->mSessionId = static_cast<int32_t>(step.numbers[0]);
    mLib->mUiMode = static_cast<int32_t>(step.numbers[1]);
    mTimeline.Event(Party::kSession, "mSessionId=" + std::to_string(step.numbers[0]) +
                                         " mUiMode=" + std::to_string(step.numbers[1]));
}

void Runner::SetSensorList(const Step& step) {
    if (step.word == "on") {
        host::InstallSensorList();
    } else {
        host::RemoveSensorList();
    }
    host::SetSensorRecording(false);
    mTimeline.Event(Party::kPlatform,
                    "sensor list " + std::string(step.word == "on" ? "installed" : "removed"));
}

void Runner::SetSensor(const Step& step) {
    const uint32_t index = static_cast<uint32_t>(step.numbers[0]);
    if (step.word == "off") {
        host::RemoveSensor(index);
        mTimeline.Event(Party::kPlatform, "sensor " + std::to_string(index) + " removed");
        return;
    }
    host::SensorConfig config;
    // A step that gives no device index gets the sensor's own: sensor 2 is then device 2.
    config.devIdx = step.sensor.devIdx.value_or(index);
    config.vcIds = step.sensor.vcIds;
    config.frameDuration = step.sensor.frameDuration;
    config.exposureMargin = step.sensor.exposureMargin;
    config.readoutLength = step.sensor.readoutLength;
    config.readMargin = step.sensor.readMargin;
    host::SetSensor(index, config);
    mTimeline.Event(Party::kPlatform, "sensor " + std::to_string(index) + " with " +
                                          std::to_string(config.vcIds.size()) +
                                          " virtual channels");
}

void Runner::SetLogGate(const Step& step) {
    if (step.word == "on") {
        host::OpenULogGate();
    } else if (step.word == "off") {
        host::CloseULogGate();
    } else {
        // Neither on nor off means that the step carries three numbers, which are passed on in the
        // order written.
        host::OpenULogGate(static_cast<uint32_t>(step.numbers[0]),
                           static_cast<uint32_t>(step.numbers[1]),
                           static_cast<uint32_t>(step.numbers[2]));
    }
}

void Runner::SaveAwb(const Step& step) {
    PerFrameParam record;
    memset(&record, 0, sizeof(record));
    record.reqId = step.reqId;
    record.awbParam1 = step.awb[0];
    record.awbParam2 = step.awb[1];
    record.awbParam3 = step.awb[2];
    record.awbParam4 = step.awb4;
    Send(record, PERFRAME_CMD_SAVE_AWB, "save AWB");
}

void Runner::RequestOrResult(const Step& step) {
    PerFrameParam record;
    memset(&record, 0, sizeof(record));
    record.reqId = step.reqId;
    // Fields the step leaves out go as 0, like the rest of the zeroed record.
    record.sensorMode = step.mode.value_or(0);
    record.isDCG = static_cast<uint8_t>(step.dcg.value_or(0));
    const bool request = step.kind == StepKind::kRequest;
    Send(record, request ? PERFRAME_CMD_REQUEST : PERFRAME_CMD_RESULT,
         request ? "request" : "result");
}

void Runner::Command(const Step& step) {
    PerFrameParam record;
    memset(&record, 0, sizeof(record));
    record.reqId = step.reqId;
    const std::string what = "command " + std::to_string(step.numbers[0]);
    // The number is cast unchecked, so a scenario can also send a command that has no named
    // constant. If such a record is forwarded, OnForwarded labels it a request.
    Send(record, static_cast<PerFrame_CMD>(step.numbers[0]), what.c_str());
}

void Runner::QueryMode(const Step& step) {
    PerFrameParam record;
    memset(&record, 0, sizeof(record));
    record.reqId = step.reqId;
    mLib->querySensorModeForASICHAL(record, static_cast<int>(step.numbers[0]), step.raw);
    const int32_t mode = record.sensorMode;
    mTimeline.Event(Party::kSession,
                    "querySensorModeForASICHAL(scenario " + std::to_string(step.numbers[0]) +
                        (step.raw ? ", raw" : "") + "): sensorMode=" + std::to_string(mode) +
                        " isDCG=" + std::to_string(record.isDCG));
}

void Runner::QueryDriver(const Step& step) {
    PerFrameParam record;
    memset(&record, 0, sizeof(record));
    record.reqId = step.reqId;
    record.sensorIndex = static_cast<int32_t>(step.numbers[0]);
    mLib->querySensorDrvParamForASICHAL(record, static_cast<int>(step.numbers[1]));
    std::string ids;
    // All 22 entries are listed, separated by commas. The record was zeroed beforehand, so an
    // entry the library does not write shows as 0.
    for (int i = 0; i < 22; ++i) ids += (i ? "," : "") + std::to_string(record.VCID[i]);
    const int32_t exposure = record.exposureMarginInUs, readout = record.readoutLength,
                  margin = record.readMarginInUs;
    mTimeline.Event(Party::kSession, "querySensorDrvParamForASICHAL(sensor " +
                                         std::to_string(step.numbers[0]) + "): VCID=" + ids +
                                         " exposureMarginInUs=" + std::to_string(exposure) +
                                         " readoutLength=" + std::to_string(readout) +
                                         " readMarginInUs=" + std::to_string(margin));
}

void Runner::SensorStatus(const Step& step) {
    const int status = static_cast<int>(step.numbers[0]);
    // The event is logged ahead of the call so that its line stands above those of the callbacks
    // the call sets off.
    mTimeline.Event(Party::kSession, "NotifyGC1SensorStatus(" + std::to_string(status) + ")");
    const int64_t before = mStatuses.load();
    mLib->NotifyGC1SensorStatus(status);
    // The counter moves only when the status callback ran. With none registered it stays put, and
    // the watchdog's span is left open on the timeline.
    if (status == 0 && mStatuses.load() > before) mTimeline.WatchdogEnded("stream-off");
}

void Runner::Recovery(const Step& step) {
    int32_t value = static_cast<int32_t>(step.hasValue ? step.numbers[0] : 0);
    mTimeline.Event(Party::kSession,
                    "NotifyGC1Recovery(" + (step.hasValue ? std::to_string(value) : "null") + ")");
    // The pointer refers to a local of this function, so it is good only for the duration of the
    // call. A step without a value passes null.
    mLib->NotifyGC1Recovery(step.hasValue ? &value : nullptr);
}

void Runner::FrameDrop(const Step& step) {
    mTimeline.Event(Party::kSession,
                    "NotifyMTKFrameDropFunc(" + std::to_string(step.numbers[0]) + ")");
    mLib->NotifyMTKFrameDropFunc(static_cast<long>(step.numbers[0]));
}

void Runner::Tx2StartUp(const Step&) {
    mTimeline.Event(Party::kSession, "NotifyMTKTX2StartUp()");
    mLib->NotifyMTKTX2StartUp();
}

void Runner::WaitLocked(const Step&) {
    mTimeline.Event(Party::kSession, "NotifyMTKWaitLocked()");
    mLib->NotifyMTKWaitLocked();
}

void Runner::SetTag(const Step& step) {
    // Starting from empty metadata drops the entry of an earlier tag step, so "absent" needs
    // nothing more.
    mMetadata = NSCam::IMetadata();
    if (step.word != "absent") {
        NSCam::IMetadata::setEntry<int>(&mMetadata, kGC1CrcToolingTestTag,
                                        static_cast<int>(step.numbers[0]));
    }
    mTimeline.Event(Party::kSession, "metadata: TESK_FEEDBACK_GC1CRCTOOLINGTEST " + step.word);
}

void Runner::AbpTest(const Step&) {
    mTimeline.Event(Party::kSession, "ABPTestForGC1(metadata)");
    mLib->ABPTestForGC1(&mMetadata);
}

void Runner::ArmHandoff(const Step& step) {
    const std::string callable =
        step.word == "recovery" ? "RecoveryCallback" : "Update3AParametersCallback";
    {
        std::lock_guard<std::mutex> lock(mHandoffMutex);
        // There is one slot: arming again before the callback has come replaces the earlier
        // choice. Nothing happens until the library next makes the named call.
        mHandoff = callable;
    }
    mTimeline.Event(Party::kAsic,
                    "the next " + callable + " hands work to a worker that registers, and waits");
}

void Runner::Wait(const Step& step) {
    mTimeline.Event(Party::kSession, "wait " + std::to_string(step.numbers[0]) + " ms");
    // Only the session thread sleeps; a watchdog goes on running and may call back meanwhile.
    std::this_thread::sleep_for(std::chrono::milliseconds(step.numbers[0]));
}

void Runner::MarkResidentSet(const Step&) {
    // A second mark replaces the first, so growth is measured from the latest one.
    mRssMarkKb = ResidentSetKb();
    mTimeline.Event(Party::kSession, "VmRSS " + std::to_string(mRssMarkKb) + " kB");
}

// What each kind of step does; every kind has its entry.
const std::map<StepKind, Runner::Action>& Runner::Actions() {
    // The map is built on first use and shared by all runners. Run looks kinds up with at(), which
    // throws for one that is missing, so a new StepKind needs a row here before a scenario may use
    // it.
    static const std::map<StepKind, Action> actions = {
        {StepKind::kSet, &Runner::SetProperty},
        {StepKind::kClear, &Runner::ClearProperty},
        {StepKind::kProvider, &Runner::SetProvider},
        {StepKind::kSession, &Runner::SetSession},
        {StepKind::kAsic, &Runner::RegisterAsic},
        {StepKind::kPlatform, &Runner::RegisterPlatform},
        {StepKind::kSensors, &Runner::SetSensorList},
        {StepKind::kSensor, &Runner::SetSensor},
        {StepKind::kLog, &Runner::SetLogGate},
        {StepKind::kSave, &Runner::SaveAwb},
        {StepKind::kRequest, &Runner::RequestOrResult},
        {StepKind::kResult, &Runner::RequestOrResult},
        {StepKind::kCommand, &Runner::Command},
        {StepKind::kQueryMode, &Runner::QueryMode},
        {StepKind::kQueryDrv, &Runner::QueryDriver},
        {StepKind::kStatus, &Runner::SensorStatus},
        {StepKind::kRecovery, &Runner::Recovery},
        {StepKind::kFrameDrop, &Runner::FrameDrop},
        {StepKind::kTx2, &Runner::Tx2StartUp},
        {StepKind::kWaitLocked, &Runner::WaitLocked},
        {StepKind::kTag, &Runner::SetTag},
        {StepKind::kAbp, &Runner::AbpTest},
        {StepKind::kHandoff, &Runner::ArmHandoff},
        {StepKind::kFrames, &Runner::Frames},
        {StepKind::kWait, &Runner::Wait},
        {StepKind::kMark, &Runner::MarkResidentSet},
        {StepKind::kExpectCount, &Runner::Expect},
        {StepKind::kExpectLog, &Runner::Expect},
        {StepKind::kExpectRecord, &Runner::Expect},
        {StepKind::kExpectTag, &Runner::Expect},
    };
    return actions;
}

RunSummary Runner::Run() {
    for (const Step& step : mScenario.steps) {
        // Once the reader of the log lines has gone, the remaining steps are dropped, expectations
        // included. The summary is still filled in, but main then returns 0 without printing it.
        if (ReaderGone()) break;
        (this->*Actions().at(step.kind))(step);
    }
    // These are copies taken at the end of the last step; a callback that comes later, while the
    // runner is being destroyed, is not in them. Frames, passed and failed were already counted
    // straight into the summary.
    mSummary.forwarded = mForwarded.load();
    mSummary.recoveries = mRecoveries.load();
    mSummary.statuses = mStatuses.load();
    // The three relays to the platform are reported as one number: 2 frame drops, 1 start-up and 1
    // wait make 4.
    mSummary.relays = mFrameDrops.load() + mTx2.load() + mWaitLocked.load();
    mSummary.maxWatchdogs = mMaxWatchdogs.load();
    // Without a mark step this is still negative, and main leaves out the resident-set line.
    mSummary.rssMarkKb = mRssMarkKb;
    mSummary.rssEndKb = ResidentSetKb();
    return mSummary;
}

}  // namespace gc1sim
