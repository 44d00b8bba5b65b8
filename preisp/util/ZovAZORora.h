// The pre-ISP utility of the camera HAL process.
//
// One process-wide object, ZovAZORora::getInstance(), that the camera session calls on every
// frame and on sensor events. It forwards per-frame 3A parameters to the ASIC HAL while GC1
// applies, watches a GC1 stream for stalls and asks the ASIC HAL to recover, fills the sensor
// fields of each per-frame record, relays platform notices, and marks the factory ABP self test
// in camera metadata. Register the ASIC HAL's table with RegisterASICHalUpdateCallback and the
// platform's with RegisterASICHalPlatformCustomCallback; keep mSessionId and mUiMode current.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#define ZOV_EXPORT __attribute__((visibility("default")))

namespace NSCam {
class IMetadata;
}
namespace aidl {
namespace vendor {
namespace tesk {
namespace hardware {
namespace teskcameraprovider {
class ITeskCameraProvider;
}
}  // namespace hardware
}  // namespace tesk
}  // namespace vendor
}  // namespace aidl

// Registered by the ASIC HAL; the three callables this library reads.
struct VendorHalFunctions {
    std::function<void(void*)> Update3AParametersCallback;
    std::function<void(void*)> RecoveryCallback;
    std::function<void(uint8_t)> NotifySrteamStatus;
};

// Registered by the platform; the three callables this library reads.
struct MTKCustomFunctions {
    std::function<void(int64_t)> notifyFrameDrop;
    std::function<void()> notifyTX2StartUp;
    std::function<void()> notifyWaitLocked;
};

// The ASIC HAL reads this record in place through a bare address: its layout is the interface.
#pragma pack(push, 1)
struct PerFrameParam {
    uint8_t isDCG;               // 0
    uint8_t isEngineerMode;      // 1
    uint8_t reserved0[5];        // 2..6, the caller's
    uint64_t reqId;              // 7
    int32_t sensorIndex;         // 15
    float awbParam1;             // 19
    float awbParam2;             // 23
    float awbParam3;             // 27
    int32_t awbParam4;           // 31
    uint8_t reserved1[4];        // 35..38, the caller's
    int32_t sensorMode;          // 39
    uint8_t VCID[22];            // 43
    int32_t exposureMarginInUs;  // 65
    int32_t readMarginInUs;      // 69
    int32_t readoutLength;       // 73
    uint8_t reserved2[8];        // 77..84, the caller's
};
#pragma pack(pop)

enum PerFrame_CMD : int32_t {  // any 32-bit value is a valid PerFrame_CMD
    PERFRAME_CMD_RESULT = 0,
    PERFRAME_CMD_SAVE_AWB = 1,
    PERFRAME_CMD_REQUEST = 2,
};

class ZOV_EXPORT ZovAZORora {
public:
    static ZovAZORora* getInstance();
    void RegisterASICHalUpdateCallback(void* table);
    void RegisterASICHalPlatformCustomCallback(void* table);
    static int32_t queryEngineerType();
    bool CheckGC1Status();
    void Update3AParametersToASICHAL(void* param, PerFrame_CMD cmd);
    void TimeoutLoop();
    void NotifyGC1Recovery(void* arg);
    void NotifyGC1SensorStatus(int status);
    void NotifyMTKFrameDropFunc(long value);
    void NotifyMTKTX2StartUp();
    void NotifyMTKWaitLocked();
    void ABPTestForGC1(NSCam::IMetadata* metadata);
    void querySensorModeForASICHAL(PerFrameParam& param, int scenario, bool raw);
    int querySensorDrvParamForASICHAL(PerFrameParam& param, int scenario);

private:
    // The one watchdog thread's life, guarded by mTimeoutMutex.
    enum class WatchdogState : uint8_t {
        kNone,       // no thread, or the last one has returned and waits to be joined
        kWaiting,    // checking the flag or waiting for a sign of life
        kReporting,  // asking the ASIC HAL for a recovery, mTimeoutMutex released
    };

    ZovAZORora();
    ~ZovAZORora();
    ZovAZORora(const ZovAZORora&) = delete;
    ZovAZORora& operator=(const ZovAZORora&) = delete;

    void ArmWatchdog() noexcept;
    void SetWatchdogWanted(bool wanted);
    void RunWatchdog(bool managed);

    // Used only by Update3AParametersToASICHAL, whose calls must not overlap.
    PerFrameParam mSavedAWBParam;
    int32_t mPreSensorMode;
    uint8_t mPreDCGValue;
    bool mIsEngineerMode;

    std::mutex mMutex;                   // locked by no operation
    std::map<int32_t, int32_t> mIntMap;  // read and filled by no operation

public:
    int32_t mSessionId;  // written by the camera session only; 3 is the GC1 session
    int32_t mUiMode;     // written by the camera session only

private:
    std::thread mThread;  // the watchdog thread; guarded by mTimeoutMutex
    std::mutex mTimeoutMutex;
    std::condition_variable mTimeoutCond;     // wakes the watchdog
    std::atomic<bool> mTimeoutLoopRunning;    // a watchdog is wanted; stored under mTimeoutMutex
    VendorHalFunctions* mVendorHalFunctions;  // not owned
    MTKCustomFunctions* mMTKCustomFunctions;  // not owned

    WatchdogState mWatchdogState;  // guarded by mTimeoutMutex
    bool mRearmed;                 // armed while reporting; guarded by mTimeoutMutex
    bool mShuttingDown;            // guarded by mTimeoutMutex
};

ZOV_EXPORT std::shared_ptr<aidl::vendor::tesk::hardware::teskcameraprovider::ITeskCameraProvider>
GetITeskCameraProvider();
