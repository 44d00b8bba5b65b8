/*
 * Relays three notices to the platform's registered table: a frame drop, a TX2 start-up and a
 * locked wait. Each enters a table call, tests its own entry and calls it through the same table
 * pointer, so a registration in between cannot swap the table under it.
 */
#include "ZovAZORora.h"
#include "logging.h"
#include "tables.h"

// Warnings, as a registration past its bound writes one: a notice for the platform that has
// nowhere to go is lost.

void ZovAZORora::NotifyMTKFrameDropFunc(long value) {
    TableCall<MTKCustomFunctions> call(*this, mMTKCustomFunctions, mPlatformCalls);
    MTKCustomFunctions* table = call.table();
    if (table == nullptr || !table->notifyFrameDrop) {
        // The call is left before the warning, so that logging does not hold up a registration.
        call.Leave();
        ZLOGW("mMTKCustomFunctions->notifyFrameDrop is nullptr!");
        return;
    }
    // Where long has 32 bits this widens with the sign, so -1 stays -1.
    table->notifyFrameDrop(static_cast<int64_t>(value));
}

void ZovAZORora::NotifyMTKTX2StartUp() {
    TableCall<MTKCustomFunctions> call(*this, mMTKCustomFunctions, mPlatformCalls);
    MTKCustomFunctions* table = call.table();
    if (table == nullptr || !table->notifyTX2StartUp) {
        call.Leave();
        ZLOGW("mMTKCustomFunctions->notifyTX2StartUp is nullptr!");
        return;
    }
    table->notifyTX2StartUp();
}

void ZovAZORora::NotifyMTKWaitLocked() {
    TableCall<MTKCustomFunctions> call(*this, mMTKCustomFunctions, mPlatformCalls);
    MTKCustomFunctions* table = call.table();
    if (table == nullptr || !table->notifyWaitLocked) {
        call.Leave();
        ZLOGW("mMTKCustomFunctions->notifyWaitLocked is nullptr!");
        return;
    }
    table->notifyWaitLocked();
}
