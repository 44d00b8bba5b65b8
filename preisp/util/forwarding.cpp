/*
 * Passes per-frame camera records to the callback of the registered vendor table and keeps what
 * one frame leaves for the next. A record gets through only with a callback present and the scene
 * test passed, and the command then decides what happens. A save stores white-balance values that
 * later requests receive, a result leaves its sensor mode, DCG flag and the engineer flag for
 * them, and both requests and results settle whether the watchdog should run. The caller's record
 * is changed in place.
 */
#include <cutils/properties.h>

#include <cstring>

#include "ZovAZORora.h"
#include "logging.h"
#include "provider.h"
#include "tables.h"

using zov::Low32;

namespace {

constexpr int32_t kGC1SessionId = 3;
constexpr int32_t kGC1UiMode = 31;
constexpr char kFactoryTestItemProperty[] = "debug.camera.factorytestItem";
constexpr char kRecoveryEnableProperty[] = "vendor.debug.gc1recovery.enable";

// Moves the four AWB fields and nothing else, so the request id, sensor mode and DCG flag of the
// target stay as they were.
void CopyAWB(PerFrameParam& to, const PerFrameParam& from) {
    to.awbParam1 = from.awbParam1;
    to.awbParam2 = from.awbParam2;
    to.awbParam3 = from.awbParam3;
    to.awbParam4 = from.awbParam4;
}

}  // namespace

// Asks the provider anew on each call. With no provider the type is 0, not 5, so only session 3
// with UI mode 31 can then pass.
bool ZovAZORora::CheckGC1Status() {
    const int32_t engineerType = queryEngineerType();
    char testItem[128];
    memset(testItem, 0, sizeof(testItem));
    property_get(kFactoryTestItemProperty, testItem, "");
    ZLOGD("query debug.camera.factorytestItem value: %s", testItem);

    // Any text counts as set, even "-1" or "0".
    const int egStatus =
        engineerType == zov::kEngineerTypeEngineerMode && testItem[0] != '\0' ? 1 : 0;
    ZLOGD("egStatus value: %d, mSessionId %d, mUiMode %d", egStatus, mSessionId, mUiMode);
    if (egStatus == 1) return true;
    return mSessionId == kGC1SessionId && mUiMode == kGC1UiMode;
}

void ZovAZORora::Update3AParametersToASICHAL(void* param, PerFrame_CMD cmd) {
    if (param == nullptr) {
        ZLOGD("pParam is nullptr");
        return;
    }
    // The table checked here is the one called below: a registration in between waits for it.
    TableCall<VendorHalFunctions> call(*this, mVendorHalFunctions, mVendorCalls);
    VendorHalFunctions* table = call.table();
    if (table == nullptr || !table->Update3AParametersCallback) {
        // Leaves before logging, so that a slow logger does not keep a registration waiting.
        call.Leave();
        ZLOGD(
            "mVendorHalFunctions->Update3AParametersCallback is nullptr, please call "
            "registerASICHalUpdateCallback");
        return;
    }
    // This gate also covers saves: AWB values that arrive while it is closed are dropped, and
    // later requests get the older ones.
    if (!CheckGC1Status()) {
        call.Leave();
        ZLOGD("The current camera scene does not support GC1 !!!");
        return;
    }

    PerFrameParam& record = *static_cast<PerFrameParam*>(param);
    const uint64_t reqId = record.reqId;
    switch (cmd) {
        case PERFRAME_CMD_REQUEST: {
            if (reqId < 2) return;
            const uint64_t savedReqId = mSavedAWBParam.reqId;
            ZLOGD("using resultReqId: %d AWB params to update reqId: %d", Low32(savedReqId),
                  Low32(reqId));
            // Until the first save these are the zeros set by the constructor.
            CopyAWB(record, mSavedAWBParam);
            // This flag dates from the last result, not from the query the gate has just made.
            record.isEngineerMode = mIsEngineerMode ? 1 : 0;
            if (reqId <= 3) {
                const int32_t callerSensorMode = record.sensorMode;
                ZLOGD("reqId %d, preSensorMode: %d, pParam->sensorMode %d", Low32(reqId),
                      mPreSensorMode, callerSensorMode);
                // Requests 2 and 3 take over the previous record's mode and DCG flag. After a
                // result with mode 2 and DCG 1, request 2 goes out with 2 and 1 whatever the
                // caller set; request 4 keeps its own values.
                record.sensorMode = mPreSensorMode;
                record.isDCG = mPreDCGValue;
                const uint8_t isDCG = record.isDCG;
                ZLOGD("reqId %d, preDCGValue: %d, pParam->isDCG %d", Low32(reqId), mPreDCGValue,
                      isDCG);
            }
            mPreSensorMode = record.sensorMode;
            mPreDCGValue = record.isDCG;
            table->Update3AParametersCallback(param);
            call.Leave();
            // Engineer mode can pass the gate with another session, and then this withdraws the
            // wish for a watchdog.
            SetWatchdogWanted(mSessionId == kGC1SessionId);
            return;
        }
        case PERFRAME_CMD_SAVE_AWB:
            mSavedAWBParam.reqId = reqId;
            CopyAWB(mSavedAWBParam, record);
            ZLOGD("save AWB params reqId: %d", Low32(reqId));
            return;
        case PERFRAME_CMD_RESULT:
            mIsEngineerMode = queryEngineerType() == zov::kEngineerTypeEngineerMode;
            mPreSensorMode = record.sensorMode;
            mPreDCGValue = record.isDCG;
            ZLOGD("resultReqId: %d update to ASICHAL", Low32(reqId));
            table->Update3AParametersCallback(param);
            call.Leave();
            if (mSessionId != kGC1SessionId) {
                SetWatchdogWanted(false);
                return;
            }
            // Any value but 0, negative ones included, keeps the watchdog enabled.
            if (property_get_int32(kRecoveryEnableProperty, 1) == 0) return;
            ArmWatchdog();
            return;
        default:
            return;
    }
}
