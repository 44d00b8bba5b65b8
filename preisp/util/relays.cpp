#include "ZovAZORora.h"
#include "logging.h"

// The library's only warnings: a notice for the platform that has nowhere to go is lost.

void ZovAZORora::NotifyMTKFrameDropFunc(long value) {
    MTKCustomFunctions* table = mMTKCustomFunctions;
    if (table == nullptr || !table->notifyFrameDrop) {
        ZLOGW("mMTKCustomFunctions->notifyFrameDrop is nullptr!");
        return;
    }
    table->notifyFrameDrop(static_cast<int64_t>(value));
}

void ZovAZORora::NotifyMTKTX2StartUp() {
    MTKCustomFunctions* table = mMTKCustomFunctions;
    if (table == nullptr || !table->notifyTX2StartUp) {
        ZLOGW("mMTKCustomFunctions->notifyTX2StartUp is nullptr!");
        return;
    }
    table->notifyTX2StartUp();
}

void ZovAZORora::NotifyMTKWaitLocked() {
    MTKCustomFunctions* table = mMTKCustomFunctions;
    if (table == nullptr || !table->notifyWaitLocked) {
        ZLOGW("mMTKCustomFunctions->notifyWaitLocked is nullptr!");
        return;
    }
    table->notifyWaitLocked();
}
