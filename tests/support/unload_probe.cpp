// Loaded with dlopen by the unload test: arms the library's watchdog through the public header,
// so that the test itself never links the library and can see it unloaded.
#include <cstdlib>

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
