/*
 * Fills a per-frame record with what depends on the sensor scenario. One path is pure arithmetic:
 * the scenario becomes a word of bits, from the table or directly, and the bits give the mode type
 * and DCG flag. The other asks the sensor driver for virtual channel ids, margins and readout
 * length, and writes the answers into the same record.
 */
#include <mtkcam/drv/IHalSensor.h>

#include <cstddef>

#include "ZovAZORora.h"
#include "logging.h"

using zov::Low32;

namespace {

struct ScenarioBits {
    int scenario;
    uint32_t bits;
};

// Scenario ids not listed give the bits 0.
constexpr ScenarioBits kScenarioTable[] = {
    {1, 0x00000101},   {2, 0x00000210},   {3, 0x00000810},   {4, 0x00000110},   {5, 0x00000202},
    {6, 0x00000102},   {7, 0x00000808},   {8, 0x00000108},   {9, 0x00080101},   {10, 0x00080202},
    {11, 0x00040101},  {12, 0x01000101},  {13, 0x01000102},  {14, 0x01000202},  {15, 0x01000108},
    {16, 0x01000808},  {17, 0x00400101},  {18, 0x00400102},  {19, 0x00800101},  {20, 0x00800102},
    {21, 0x08000101},  {22, 0x02000101},  {23, 0x02000102},  {24, 0x02000202},  {25, 0x10000101},
    {26, 0x04000000},  {257, 0x00200101}, {258, 0x00100101}, {259, 0x00000120}, {260, 0x00000220},
    {261, 0x00000208}, {262, 0x00001001},
};

constexpr uint32_t kModeRuleBits = 0x3080000;  // bits 19, 24 and 25
constexpr int kDCGBit = 25;

constexpr uintptr_t kCmdVcInfo = 0x4025;
constexpr uintptr_t kCmdFrameDuration = 0x404a;
constexpr uintptr_t kCmdExposureMargin = 0x404c;
constexpr uintptr_t kCmdReadoutLength = 0x4039;
constexpr uintptr_t kCmdReadMargin = 0x404b;
// A size in bytes, which is the number of ids only while each id takes one byte.
constexpr size_t kVcIdCount = sizeof(PerFrameParam::VCID);

uint32_t LookUpScenarioBits(int scenario) {
    for (const ScenarioBits& entry : kScenarioTable) {
        if (entry.scenario == scenario) return entry.bits;
    }
    return 0;
}

// Bits 0 and 1 mean different things with and without a rule bit. Scenario 9 (0x80101) has bit 19
// and bit 0 and gives 2, scenario 10 (0x80202) gives 3. Without a rule bit, scenario 5 (0x202)
// gives 1 and scenario 1 (0x101) gives 0; both low bits together also give 0.
int ModeType(uint32_t bits) {
    if ((bits & kModeRuleBits) != 0) {
        if (bits & 0x1) return 2;  // bit 0 wins over bit 1
        if (bits & 0x2) return 3;
        return 0;
    }
    return (bits & 0x3) == 0x2 ? 1 : 0;
}

uintptr_t Arg(const void* address) { return reinterpret_cast<uintptr_t>(address); }

}  // namespace

// With raw set, scenario is itself the word of bits and skips the table. Scenario 22 and raw
// 0x2000101 both give mode 2 and DCG 1. An unlisted scenario still overwrites both fields, with 0.
void ZovAZORora::querySensorModeForASICHAL(PerFrameParam& param, int scenario, bool raw) {
    const uint32_t bits = raw ? static_cast<uint32_t>(scenario) : LookUpScenarioBits(scenario);
    ZLOGD("query scenario:%x", bits);
    const int modeType = ModeType(bits);
    const uint8_t isDCG = static_cast<uint8_t>((bits >> kDCGBit) & 0x1);
    param.sensorMode = modeType;
    param.isDCG = isDCG;
    const uint64_t reqId = param.reqId;
    ZLOGD("query req: %d modeType: %d isDCG: %d", Low32(reqId), modeType, isDCG);
}

// Returns 0 on every path, so the result does not tell whether the sensor was reached. Without a
// sensor list or sensor object the record stays untouched.
int ZovAZORora::querySensorDrvParamForASICHAL(PerFrameParam& param, int scenario) {
    const uint32_t sensorIndex = static_cast<uint32_t>(param.sensorIndex);
    // The commands take the scenario by address, so they get this local copy.
    int sensorScenario = scenario;

    NSCam::IHalSensorList* sensorList = NSCam::IHalSensorList::get();
    if (sensorList == nullptr) {
        ZLOGD("pHalSensorList == NULL");
        return 0;
    }
    NSCam::IHalSensor* sensor = sensorList->createSensor("ZovAZORora", sensorIndex);
    if (sensor == nullptr) {
        ZLOGD("pSensorHalObj is NULL");
        return 0;
    }

    NSCam::SensorVcInfo vcInfo{};  // zero header, no entries
    sensor->sendCommand(sensorList->querySensorDevIdx(sensorIndex), kCmdVcInfo, Arg(&vcInfo),
                        Arg(&sensorScenario), 0);
    // The record has room for 22 ids; the bytes after VCID are never touched by the copy.
    for (size_t i = 0; i < vcInfo.entries.size() && i < kVcIdCount; ++i) {
        const uint16_t vcId = vcInfo.entries[i].vcId;
        // Keeps the low byte only: 0x12b is stored as 0x2b, while the log shows the full value.
        // Slots past the last entry keep what the caller had there.
        param.VCID[i] = static_cast<uint8_t>(vcId);
        ZLOGD("query perframe params -> VCID: idx: %d, value: %d", static_cast<int>(i), vcId);
    }

    // This value is only logged; the record does not receive it.
    int32_t frameDuration = 0;
    sensor->sendCommand(sensorList->querySensorDevIdx(sensorIndex), kCmdFrameDuration,
                        Arg(&frameDuration), 0, 0);
    ZLOGD("query perframe params -> fraduration: %d", frameDuration);

    // The status of sendCommand is not looked at, so a command that writes nothing leaves 0 here,
    // and that 0 goes into the record. The two queries below work alike.
    int32_t exposureMargin = 0;
    sensor->sendCommand(sensorList->querySensorDevIdx(sensorIndex), kCmdExposureMargin,
                        Arg(&sensorScenario), Arg(&exposureMargin), 0);
    ZLOGD("query perframe params -> exposureMarginInUs: %d", exposureMargin);
    param.exposureMarginInUs = exposureMargin;

    int32_t readoutLength = 0;
    sensor->sendCommand(sensorList->querySensorDevIdx(sensorIndex), kCmdReadoutLength,
                        Arg(&sensorScenario), Arg(&readoutLength), 0);
    ZLOGD("query perframe params -> readoutLength: %d", readoutLength);
    param.readoutLength = readoutLength;

    int32_t readMargin = 0;
    sensor->sendCommand(sensorList->querySensorDevIdx(sensorIndex), kCmdReadMargin,
                        Arg(&sensorScenario), Arg(&readMargin), 0);
    ZLOGD("query perframe params -> readMarginInUs: %d", readMargin);
    param.readMarginInUs = readMargin;
    return 0;
}
