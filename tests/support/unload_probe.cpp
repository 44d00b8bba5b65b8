// Loaded with dlopen by the unload test: arms the library's watchdog through the public header,
// so that the test itself never links the library and can see it unloaded.
#include <cstdlib>
#include <thread>

#include "ZovAZORora.h"

extern "C" __attribute__((visibility("default"))) void ProbeArmWatchdog(void (*onRecovery)()) {
    static VendorHalFunctions table;
    table.Update3AParametersCallback = [](void*) {};
    table.RecoveryCallback = [onRecovery](void*) { onRecovery(); };
    table.NotifySrteamStatus = [](uint8_t) {};
    ZovAZORora* lib = ZovAZORora::getInstance();
    lib->RegisterASICHalUpdateCallback(&table);
    lib->mSessionId = 3;
    lib->mUiMode = 31;
    PerFrameParam record{};
    record.reqId = 5;
    lib->Update3AParametersToASICHAL(&record, PERFRAME_CMD_RESULT);
}

// Sends results of the GC1 session from a thread of its own, as fast as it can, until the
// process ends. The table is never freed: the thread calls into it while the process exits.
extern "C" __attribute__((visibility("default"))) void ProbeSendResultsForever() {
    static VendorHalFunctions* table =
        new VendorHalFunctions{[](void*) {}, [](void*) {}, [](uint8_t) {}};
    ZovAZORora* lib = ZovAZORora::getInstance();
    lib->RegisterASICHalUpdateCallback(table);
    lib->mSessionId = 3;
    lib->mUiMode = 31;
    std::thread([lib] {
        PerFrameParam record{};
        for (uint64_t reqId = 0;; ++reqId) {
            record.reqId = reqId;
            lib->Update3AParametersToASICHAL(&record, PERFRAME_CMD_RESULT);
        }
    }).detach();
}

// Calls in as any caller's thread does, a relay into a registered table and a pass of the
// watchdog's loop (the flag is false: it returns at once), so that the library keeps what it
// keeps for a thread that called in.
extern "C" __attribute__((visibility("default"))) void ProbeCallIn() {
    static MTKCustomFunctions table;
    table.notifyTX2StartUp = [] {};
    ZovAZORora* lib = ZovAZORora::getInstance();
    lib->RegisterASICHalPlatformCustomCallback(&table);
    lib->NotifyMTKTX2StartUp();
    lib->TimeoutLoop();
    lib->RegisterASICHalPlatformCustomCallback(nullptr);
}
