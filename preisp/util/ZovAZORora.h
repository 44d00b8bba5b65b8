// The pre-ISP utility of the camera HAL process.
//
// One process-wide object, ZovAZORora::getInstance(), that the camera session calls on every
// frame and on sensor events. It forwards per-frame 3A parameters to the ASIC HAL while GC1
// applies, watches a GC1 stream for stalls and asks the ASIC HAL to recover, fills the sensor
// fields of each per-frame record, relays platform notices, and marks the factory ABP self test
// in camera metadata. Register the ASIC HAL's table with RegisterASICHalUpdateCallback and the
// platform's with RegisterASICHalPlatformCustomCallback; keep mSessionId and mUiMode current.
//
// Handing tables over. A registration hands a table to the library: a thread that calls into it
// sees everything written to it before the registration. A registration made outside every
// callback of this library, whatever pointer it stores and even while the process exits,
// returns once no other thread is inside a call into a table of that kind that was registered
// before it, or after one second at most: then it writes the warning "... gave up after 1000 ms
// ..." naming the table kind, its own thread and the threads still inside (kernel thread ids,
// as logcat prints them), and returns all the same. One made from inside a callback of either
// table only publishes the pointer. So:
//   - free a replaced table once TableInUse(table) is false; after a registration that returned
//     without that warning it already is;
//   - a callback may hand work to a thread that registers, and wait for it: that registration
//     returns after its bound;
//   - never hold, while registering, a lock your callbacks take.
//
// What a callback may do to its thread: return, call back in, or end the thread, by
// pthread_exit (which on bionic unwinds nothing) or by a longjmp past the library's frames that
// leaves the thread to end. A call its thread ends inside is left when the thread ends, not
// before: until then a registration waits for it and TableInUse counts it, and that thread is
// taken for one inside a call (its registrations only publish). So a longjmp past the library
// must not leave the thread running on in the process.
//
// Contracts the library cannot enforce:
//   - a callback must not load or unload libraries (the loader's lock may be held by a dlclose
//     that waits for the watchdog running that callback);
//   - nobody unloads the library while a direct caller of TimeoutLoop runs inside it.
//
// Priorities. The request and result paths take the table mutex in no common case; where a
// caller meets it (a call beyond the eight a kind keeps slots for, one that leaves while a
// registration waits) its holder inherits the caller's priority, so a real-time frame waits for
// the holder's few instructions, not for a normal-priority registration to get its turn among
// busy threads. The watchdog's mutex does not inherit (every result takes it, and an inheriting
// lock costs more): a result, and a refresh once per pass, can wait behind a normal-priority
// watchdog that holds it for its pass's bookkeeping as long as that thread is kept from running.
//
// A child of fork keeps only the forking thread's calls into the tables and has no watchdog
// until the next arming; it may register, exit or call in as any process does.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "clock.h"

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
    // Whether a call into this table, of either kind, is under way on any thread.
    bool TableInUse(const void* table);

private:
    // The one watchdog thread's life, guarded by mTimeoutMutex.
    enum class WatchdogState : uint8_t {
        kNone,       // no thread, or the last one has returned and waits to be joined
        kWaiting,    // checking the flag or waiting for a sign of life
        kReporting,  // asking the ASIC HAL for a recovery, mTimeoutMutex released
    };

    // A call under way into a table, as registrations see it: word is 0 while the slot is free,
    // else the generation of its kind's table when the call began, shifted left, with bit 0 set.
    // owner is the caller's thread token (zov::CurrentThreadToken), for that thread's own later
    // reads and its end; tid its kernel thread id, for the warning of a registration past its
    // bound; table the one the call read (its kind's TableCalls when none was registered), null
    // until it is read.
    struct TableCallSlot {
        std::atomic<uint64_t> word;
        std::atomic<uint64_t> owner;
        std::atomic<int32_t> tid;
        std::atomic<const void*> table;
    };
    // Calls beyond the slots, linked into mTableCallOverflow; guarded by mTableMutex. On the
    // heap, so that a thread that ends inside one leaves no link into its dead stack.
    struct TableCallNode {
        TableCallNode* prev;
        TableCallNode* next;
        uint64_t owner;
        int32_t tid;
        const void* kind;  // the TableCalls it counts in
        uint64_t generation;
        const void* table;
    };
    static constexpr int kTableCallSlots = 8;
    // A table a registration replaced, and the generation it raised: a call of that generation
    // or a later one read the pointer after the replacement, so it cannot reach that table.
    struct ReplacedTable {
        const void* table;
        uint64_t generation;
    };
    static constexpr int kReplacedTablesKept = 8;
    // Calls under way into one kind of registered table.
    struct TableCalls {
        std::atomic<uint64_t> generation;  // raised by every registration
        TableCallSlot slots[kTableCallSlots];
        // The last tables replaced, replaced[(replacements - 1) % kReplacedTablesKept] the newest;
        // guarded by mTableMutex.
        ReplacedTable replaced[kReplacedTablesKept];
        uint64_t replacements;
    };
    // One call into a registered table, from reading the pointer to leaving; tables.h.
    template <typename Table>
    class TableCall;

    // One wait of a watchdog, linked into mWatchdogPasses while it waits, so that each pass,
    // managed or a direct caller's, keeps the first arming, refresh or stop stored during it.
    // One per run of the watchdog's loop, reused by its passes.
    struct WatchdogPass {
        WatchdogPass* next;
        int64_t signOfLifeNs;  // steady-clock nanoseconds; -1 for none yet
        bool managed;          // the run is the managed watchdog's
        WatchdogPass* outer;   // the run this one was called from, on the same thread, or null
    };

    // The instance is never destroyed, so that a call racing the process's exit finds its locks
    // alive; Close() runs at exit or unload instead of a destructor.
    ZovAZORora();
    ~ZovAZORora() = delete;
    ZovAZORora(const ZovAZORora&) = delete;
    ZovAZORora& operator=(const ZovAZORora&) = delete;
    void Close();

    template <typename Table>
    void RegisterTable(const char* operation, const char* kind, std::atomic<Table*>& slot,
                       TableCalls& calls, Table* table);
    bool InsideTableCallLocked() const;
    void FreeTableCallSlot(TableCallSlot& slot);
    void UnlinkTableCallLocked(TableCallNode* node);
    static void TableThreadEnded(void* token);
    static void CreateThreadKeys();
    uint64_t ReachingGenerationLocked(const TableCalls& calls, const void* current,
                                      const void* table) const;
    int OlderTableCallsLocked(const TableCalls& calls, uint64_t generation, int32_t* tids = nullptr,
                              int capacity = 0) const;
    static void PrepareFork();
    static void ParentAfterFork();
    static void ChildAfterFork();

    void StoreSignOfLife();
    void ArmWatchdog() noexcept;
    void SetWatchdogWanted(bool wanted);
    void StartWatchdogLocked();
    void RunWatchdog(bool managed);
    static void WatchdogThreadEnded(void* run);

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
    zov::SteadyCondition mTimeoutCond;      // wakes the watchdog
    std::atomic<bool> mTimeoutLoopRunning;  // a watchdog is wanted; stored under mTimeoutMutex
    std::atomic<VendorHalFunctions*> mVendorHalFunctions;  // not owned; stored under mTableMutex
    std::atomic<MTKCustomFunctions*> mMTKCustomFunctions;  // not owned; stored under mTableMutex

    WatchdogState mWatchdogState;   // guarded by mTimeoutMutex
    bool mRearmed;                  // armed while reporting; guarded by mTimeoutMutex
    bool mShuttingDown;             // exit has begun; guarded by mTimeoutMutex
    WatchdogPass* mWatchdogPasses;  // the waits under way; guarded by mTimeoutMutex
    // A refresh would change nothing: the flag is true and every pass under way has its sign of
    // life. Stored under mTimeoutMutex, false before what falsifies it; read without the mutex.
    std::atomic<bool> mRefreshChangesNothing;

    std::mutex mTableMutex;                   // serializes registrations
    zov::SteadyCondition mTableCallsDrained;  // a table call ended while a registration waits
    TableCalls mVendorCalls;
    TableCalls mPlatformCalls;
    TableCallNode* mTableCallOverflow;                 // guarded by mTableMutex
    std::atomic<uint32_t> mTableRegistrationsWaiting;  // changed under mTableMutex
};

ZOV_EXPORT std::shared_ptr<aidl::vendor::tesk::hardware::teskcameraprovider::ITeskCameraProvider>
GetITeskCameraProvider();
