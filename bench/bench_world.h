// The world the benchmarks run in: the provider answering in-process, logging closed, a GC1
// session with an ASIC HAL whose callables do nothing.
#pragma once

#include <cstring>

#include "ZovAZORora.h"
#include "host_log.h"
#include "host_properties.h"
#include "host_provider.h"

inline VendorHalFunctions& BenchAsicHal() {
    static VendorHalFunctions table{[](void*) {}, [](void*) {}, [](uint8_t) {}};
    return table;
}

inline ZovAZORora* BenchGc1Session(const char* waitMs = "60000") {
    host::CloseULogGate();
    host::RegisterProvider();
    host::SetEngineerType(0);
    host::SetProperty("vendor.debug.gc1recovery.milliseconds", waitMs);
    ZovAZORora* lib = ZovAZORora::getInstance();
    lib->RegisterASICHalUpdateCallback(&BenchAsicHal());
    lib->mSessionId = 3;
    lib->mUiMode = 31;
    return lib;
}

inline PerFrameParam BenchRecord() {
    PerFrameParam record;
    memset(&record, 0, sizeof(record));
    record.reqId = 10;
    return record;
}
