// Plays a parsed scenario through the real library, in real time, with the host platform layer
// standing in for the phone: the runner is the camera session, and it registers the ASIC HAL's
// and the platform's tables, whose callables report what they receive on the timeline.
#pragma once

#include <mtkcam/utils/metadata/IMetadata.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ZovAZORora.h"
#include "logcat.h"
#include "scenario.h"
#include "timeline.h"

namespace gc1sim {

struct RunSummary {
    int64_t frames = 0;
    int64_t forwarded = 0;
    int64_t recoveries = 0;
    int64_t statuses = 0;
    int64_t relays = 0;
    int64_t maxWatchdogs = 0;
    int64_t rssMarkKb = -1;  // at `mark rss`, if any
    int64_t rssEndKb = -1;
    int passed = 0;
    int failed = 0;
};

class Runner {
public:
    // `logcat`, if given, receives the library's log lines as they are logged.
    Runner(const Scenario& scenario, Timeline& timeline, bool showProgress,
           LogcatWriter* logcat = nullptr);
    ~Runner();

    RunSummary Run();

private:
    // One member for each kind of step, chosen by Actions().
    using Action = void (Runner::*)(const Step&);
    static const std::map<StepKind, Action>& Actions();
    void SetProperty(const Step& step);
    void ClearProperty(const Step& step);
    void SetProvider(const Step& step);
    void SetSession(const Step& step);
    void SetSensorList(const Step& step);
    void SetSensor(const Step& step);
    void SetLogGate(const Step& step);
    void SaveAwb(const Step& step);
    void RequestOrResult(const Step& step);
    void Command(const Step& step);
    void QueryMode(const Step& step);
    void QueryDriver(const Step& step);
    void SensorStatus(const Step& step);
    void Recovery(const Step& step);
    void FrameDrop(const Step& step);
    void Tx2StartUp(const Step& step);
    void WaitLocked(const Step& step);
    void SetTag(const Step& step);
    void AbpTest(const Step& step);
    void ArmHandoff(const Step& step);
    void Wait(const Step& step);
    void MarkResidentSet(const Step& step);
    void Frames(const Step& step);
    void Send(PerFrameParam& record, PerFrame_CMD cmd, const char* what);
    void Expect(const Step& step);
    void Check(const Step& step, bool ok, const std::string& detail);
    void SampleWatchdogs();
    void RegisterAsic(const Step& step);
    void RegisterPlatform(const Step& step);
    // The ASIC HAL's callable, if a `handoff` step armed it, hands work to a worker thread
    // that registers a fresh table, and waits for it.
    void MaybeHandOff(const std::string& callable);
    void OnLogLine(const std::string& text);
    void OnForwarded(const PerFrameParam& record);

    const Scenario& mScenario;
    Timeline& mTimeline;
    const bool mShowProgress;
    LogcatWriter* const mLogcat;
    // The reader of the log lines closed its pipe: the rest of the run is played for nobody.
    bool ReaderGone() const { return mLogcat != nullptr && mLogcat->readerGone(); }
    ZovAZORora* mLib;
    std::thread::id mSessionThread;
    size_t mThreadBaseline;

    // The full tables; each registration registers a new table with some of their callables,
    // kept for the whole run, so that no registered table ever changes under the library.
    VendorHalFunctions mAsic;
    MTKCustomFunctions mPlatform;
    std::mutex mTablesMutex;  // the ASIC HAL's worker registers tables too
    std::vector<std::unique_ptr<VendorHalFunctions>> mAsicTables;  // guarded by mTablesMutex
    VendorHalFunctions* mCurrentAsic = nullptr;                    // guarded by mTablesMutex
    std::vector<std::unique_ptr<MTKCustomFunctions>> mPlatformTables;
    std::mutex mHandoffMutex;
    std::string mHandoff;  // guarded by mHandoffMutex: the callable armed by `handoff`, or empty
    std::atomic<int> mHandoffsInFlight{0};
    NSCam::IMetadata mMetadata;
    uint64_t mNextReqId = 0;
    int64_t mRssMarkKb = -1;

    // The command being sent, so that the ASIC HAL's side knows what it received.
    PerFrame_CMD mCommand = PERFRAME_CMD_RESULT;

    std::atomic<int64_t> mForwarded{0};
    std::atomic<int64_t> mRecoveries{0};
    std::atomic<int64_t> mStatuses{0};
    std::atomic<int64_t> mFrameDrops{0};
    std::atomic<int64_t> mTx2{0};
    std::atomic<int64_t> mWaitLocked{0};
    std::atomic<int64_t> mMaxWatchdogs{0};

    std::mutex mMutex;
    std::set<uint64_t> mWatchedReqIds;           // fixed before the run
    std::map<uint64_t, PerFrameParam> mRecords;  // guarded by mMutex; watched ids only
    std::map<std::string, int64_t> mLogMatches;  // guarded by mMutex; texts expected
    RunSummary mSummary;
};

int64_t ResidentSetKb();

}  // namespace gc1sim
