// Drives the library through random sequences of its public operations and of what the
// platform may do meanwhile, and checks after every step what must never break: the caller's
// own bytes of a record never change, each operation writes only the fields it owns, and at
// most one watchdog thread lives. Crashes, leaks and undefined behaviour are the sanitizers'.
#include <cutils/properties.h>
#include <fuzzer/FuzzedDataProvider.h>
#include <mtkcam/utils/metadata/IMetadata.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "ZovAZORora.h"
#include "host_log.h"
#include "host_properties.h"
#include "host_provider.h"
#include "host_sensors.h"
#include "threads.h"

namespace {

using NSCam::Utils::ULog::ULogger;

// Case 8 of the fuzz loop adds ints under this tag, and case 17 hands the metadata holding them to
// ABPTestForGC1.
constexpr NSCam::IMetadata::Tag_t kTag = 0x900d00bb;

// Case 5 installs it as ULogger::sULogger or takes it away again, so the steps run both with a
// logger and without one.
class CountingLogger : public ULogger {
public:
    // strnlen stops after 1024 bytes, so a text with no terminator is caught without reading
    // further. A text of 1023 characters and its NUL passes; 1024 characters without a NUL trap.
    int logMessage(uint32_t, const char*, int, const char* text, int32_t length) override {
        // The gate hands over a NUL-terminated text within its 1024-byte buffer.
        if (strnlen(text, 1024) >= 1024 || length < 0) __builtin_trap();
        messages.fetch_add(1, std::memory_order_relaxed);
        return 0;
    }
    std::atomic<uint64_t> messages{0};
};

// Global because ULogger::sULogger keeps a bare pointer to it, which may stay set from one input
// to the next.
CountingLogger gLogger;
// Atomic because the watchdog thread may run a callback while the fuzzing thread runs another.
std::atomic<uint64_t> gCalls{0};
// Set once, at the first input; CheckWatchdogs allows one thread more than this.
size_t gThreadBaseline = 0;

// Tables with every combination of empty callables; never freed, since a watchdog may call
// into whichever was registered last.
VendorHalFunctions gAsic[8];
MTKCustomFunctions gPlatform[8];

// The three low bits of the index choose which callables are set: index 0 leaves all three empty
// and index 7 sets all three. Index 5 (binary 101) sets Update3AParametersCallback and
// NotifySrteamStatus but leaves RecoveryCallback empty.
void BuildTables() {
    for (int i = 0; i < 8; ++i) {
        if (i & 1) gAsic[i].Update3AParametersCallback = [](void*) { gCalls++; };
        if (i & 2) gAsic[i].RecoveryCallback = [](void*) { gCalls++; };
        if (i & 4) gAsic[i].NotifySrteamStatus = [](uint8_t) { gCalls++; };
        if (i & 1) gPlatform[i].notifyFrameDrop = [](int64_t) { gCalls++; };
        if (i & 2) gPlatform[i].notifyTX2StartUp = [] { gCalls++; };
        if (i & 4) gPlatform[i].notifyWaitLocked = [] { gCalls++; };
    }
}

// Which bytes an operation may write in the caller's record.
enum Fields : uint32_t {
    kNone = 0,
    kSensorModeAndDCG = 1 << 0,
    kDriverFields = 1 << 1,  // VCID, the margins and the readout length
    kAWBAndEngineer = 1 << 2,
};

// Offsets count from the start of PerFrameParam, and the upper bounds are exclusive: 39 to 42, 43
// to 76 and 19 to 34. The groups do not overlap, and a byte in none of them, such as 2 or 77, may
// never change. A change to the record's layout needs these numbers changed with it.
bool MayWrite(size_t byte, uint32_t fields) {
    if ((fields & kSensorModeAndDCG) && (byte == 0 || (byte >= 39 && byte < 43))) return true;
    if ((fields & kDriverFields) && byte >= 43 && byte < 77) return true;
    if ((fields & kAWBAndEngineer) && (byte == 1 || (byte >= 19 && byte < 35))) return true;
    return false;
}

// Compares the record byte by byte, so it notices a changed value, not a write that stores the
// same one. The fields are a permission only: an operation may leave its own bytes as they were.
void CheckRecord(const PerFrameParam& before, const PerFrameParam& after, uint32_t fields,
                 const char* operation) {
    const auto* a = reinterpret_cast<const uint8_t*>(&before);
    const auto* b = reinterpret_cast<const uint8_t*>(&after);
    for (size_t i = 0; i < sizeof(PerFrameParam); ++i) {
        if (a[i] != b[i] && !MayWrite(i, fields)) {
            fprintf(stderr, "%s wrote byte %zu of the caller's record\n", operation, i);
            __builtin_trap();
        }
    }
}

// A watchdog thread joined to start the next one may stay listed a moment: only a count that
// stays too high is a second watchdog.
void CheckWatchdogs() {
    const size_t threads = zovtest::ThreadCountSettledTo(gThreadBaseline + 1);
    // With a baseline of 3, a count of 4 passes and 5 traps. Fewer is fine too, as no watchdog
    // need be running. The subtraction below cannot wrap, since the count is above the baseline
    // here.
    if (threads > gThreadBaseline + 1) {
        fprintf(stderr, "%zu threads beyond the %zu at start:\n", threads - gThreadBaseline,
                gThreadBaseline);
        // The shell's parent is this process, so the command lists the names of its threads. It
        // has to come before the trap, which ends the process.
        system("cat /proc/$PPID/task/*/comm >&2");
        __builtin_trap();
    }
}

// Mixes values a number parser finds hard with plain ones, since random bytes alone would seldom
// form a number.
std::string PropertyValue(FuzzedDataProvider& fdp) {
    switch (fdp.ConsumeIntegralInRange(0, 6)) {
        case 0:
            return "";
        case 1:
            return std::to_string(fdp.ConsumeIntegralInRange<int32_t>(-5, 30));  // short waits
        case 2:
            // Mostly beyond the range of 32 bits.
            return std::to_string(fdp.ConsumeIntegral<int64_t>());
        case 3:
            // Reaches below the smallest int32_t: 4294967295 becomes "-4294967295".
            return "-" + std::to_string(fdp.ConsumeIntegral<uint32_t>());
        case 4:
            return "GC1_SELF_TEST_ABP";
        case 5:
            // 91 characters is the longest value that fits PROP_VALUE_MAX, 92 with the NUL; as a
            // number, any digit but 0 overflows every integer type.
            return std::string(91, static_cast<char>('0' + fdp.ConsumeIntegralInRange(0, 9)));
        default:
            return fdp.ConsumeRandomLengthString(91);
    }
}

const char* PropertyName(FuzzedDataProvider& fdp) {
    static const char* const kNames[] = {
        "vendor.debug.gc1recovery.enable", "vendor.debug.gc1recovery.milliseconds",
        "debug.camera.factorytestItem", "vendor.camera.crcError", "unrelated.property"};
    // The upper bound is the last index of kNames; a name added there is not drawn until this
    // grows too.
    return kNames[fdp.ConsumeIntegralInRange<size_t>(0, 4)];
}

void SetProperty(FuzzedDataProvider& fdp) {
    const char* name = PropertyName(fdp);
    std::string value = PropertyValue(fdp);
    // Cuts the value at its first NUL, which the random string may contain: "ab", NUL, "cd"
    // becomes "ab".
    value.resize(strnlen(value.c_str(), value.size()));  // a property holds no NUL
    host::SetProperty(name, value);
    // Long waits only slow the fuzzer down: the watchdog's passes want very short ones.
    constexpr char kWait[] = "vendor.debug.gc1recovery.milliseconds";
    // Reads the wait back whichever property was set. Text that does not parse gives the default
    // of 2000 and so is replaced as well: "5000" and "" both become "5", while "30" and "-3" stay.
    if (property_get_int32(kWait, 2000) > 30) host::SetProperty(kWait, "5");
}

// A field whose coin falls false keeps SensorConfig's own default, so sensors with only some of
// the values set come up too. The list of channels may be empty.
void SetSensor(FuzzedDataProvider& fdp) {
    host::SensorConfig config;
    config.devIdx = fdp.ConsumeIntegral<uint32_t>();
    const size_t count = fdp.ConsumeIntegralInRange<size_t>(0, 40);
    for (size_t i = 0; i < count; ++i) config.vcIds.push_back(fdp.ConsumeIntegral<uint16_t>());
    if (fdp.ConsumeBool()) config.frameDuration = fdp.ConsumeIntegral<int32_t>();
    if (fdp.ConsumeBool()) config.exposureMargin = fdp.ConsumeIntegral<int32_t>();
    if (fdp.ConsumeBool()) config.readoutLength = fdp.ConsumeIntegral<int32_t>();
    if (fdp.ConsumeBool()) config.readMargin = fdp.ConsumeIntegral<int32_t>();
    host::SetSensor(fdp.ConsumeIntegralInRange<uint32_t>(0, 3), config);
}

}  // namespace

// libFuzzer calls this once before the first input. The tables must be filled before a step
// registers one, and the short wait must be set before a watchdog can read it.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    BuildTables();
    host::SetLogCapture(false);
    host::SetSensorRecording(false);
    host::SetProperty("vendor.debug.gc1recovery.milliseconds", "5");
    return 0;
}

// Each input starts with a zeroed record and fresh metadata, but properties, provider, sensors and
// logger settings stay as the inputs before left them. A failure may therefore need more than its
// last input to show again.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The baseline is taken at the first input, once the fuzzer has started its own threads
    // (its memory watcher) and before the library has started any.
    static const bool counted = [] {
        gThreadBaseline = zovtest::BaselineThreadCount();
        return true;
    }();
    (void)counted;
    FuzzedDataProvider fdp(data, size);
    ZovAZORora* lib = ZovAZORora::getInstance();
    NSCam::IMetadata metadata;
    PerFrameParam record;
    memset(&record, 0, sizeof(record));
    // Ends when the data is used up, or after 64 steps, which bounds the time an input takes with
    // its sleeps and thread counts.
    for (int step = 0; step < 64 && fdp.remaining_bytes() > 0; ++step) {
        const PerFrameParam before = record;
        // Stays kNone unless a case grants more, so a step that does not name its fields must
        // leave the record unchanged.
        uint32_t fields = kNone;  // what the step may write in the record
        const char* operation = "a step without the record";
        // A new case needs this upper bound raised, or it is never reached; 19 falls to the
        // default.
        switch (fdp.ConsumeIntegralInRange(0, 19)) {
            case 0:
                SetProperty(fdp);
                break;
            case 1:
                switch (fdp.ConsumeIntegralInRange(0, 2)) {
                    case 0:
                        host::RemoveProvider();
                        break;
                    case 1:
                        host::RegisterProvider();
                        // A draw over all of int32_t would hardly ever give 5, so a coin picks it
                        // half the time. Cases 4, 12 and 14 favour certain values in the same way.
                        host::SetEngineerType(fdp.ConsumeBool() ? 5
                                                                : fdp.ConsumeIntegral<int32_t>());
                        break;
                    default:
                        host::RegisterProvider();
                        host::SetProviderFailsWithoutAnswer();
                }
                break;
            case 2: {
                // -1 stands for a null table, 0 to 7 for an entry of gAsic.
                const int i = fdp.ConsumeIntegralInRange(-1, 7);
                lib->RegisterASICHalUpdateCallback(i < 0 ? nullptr : &gAsic[i]);
                break;
            }
            case 3: {
                const int i = fdp.ConsumeIntegralInRange(-1, 7);
                lib->RegisterASICHalPlatformCustomCallback(i < 0 ? nullptr : &gPlatform[i]);
                break;
            }
            case 4:
                lib->mSessionId = fdp.ConsumeBool() ? 3 : fdp.ConsumeIntegral<int32_t>();
                lib->mUiMode = fdp.ConsumeBool() ? 31 : fdp.ConsumeIntegral<int32_t>();
                break;
            case 5:
                ULogger::sDetailsLevel = fdp.ConsumeIntegralInRange<uint32_t>(0, 7);
                ULogger::sNormalDetailsMask =
                    fdp.ConsumeBool() ? 0x101000 : fdp.ConsumeIntegral<uint32_t>();
                ULogger::sMode =
                    fdp.ConsumeIntegral<uint32_t>() & 0x4A;  // the Android log stays quiet
                ULogger::sULogger = fdp.ConsumeBool() ? &gLogger : nullptr;
                break;
            case 6:
                if (fdp.ConsumeBool()) {
                    host::InstallSensorList();
                    host::SetSensorRecording(false);
                } else {
                    host::RemoveSensorList();
                }
                break;
            case 7:
                SetSensor(fdp);
                break;
            case 8:
                if (fdp.ConsumeBool()) {
                    metadata = NSCam::IMetadata();
                } else {
                    NSCam::IMetadata::IEntry entry = metadata.entryFor(kTag, true);
                    entry.push_back<int>(fdp.ConsumeIntegral<int>());
                }
                break;
            case 9: {  // the caller writes into its own record, any bytes
                const size_t offset = fdp.ConsumeIntegralInRange<size_t>(0, sizeof(record) - 1);
                // The length is limited to what lies between offset and the end of the record: at
                // the last byte, exactly 1. ConsumeBytes returns fewer bytes, or none, when the
                // data runs short, hence the check for empty.
                const std::vector<uint8_t> bytes = fdp.ConsumeBytes<uint8_t>(
                    fdp.ConsumeIntegralInRange<size_t>(1, sizeof(record) - offset));
                if (!bytes.empty()) {
                    memcpy(reinterpret_cast<uint8_t*>(&record) + offset, bytes.data(),
                           bytes.size());
                }
                // Small ids fall around the limits of 2 and 3 that case 12 tests; random bytes
                // would rarely land there.
                if (fdp.ConsumeBool()) record.reqId = fdp.ConsumeIntegralInRange<uint64_t>(0, 5);
                // Goes to the next step of the for loop, which takes a new copy of the record, so
                // these bytes count as the caller's from then on.
                continue;  // the caller's own write is not checked
            }
            case 10:
                lib->querySensorModeForASICHAL(record, fdp.ConsumeIntegral<int>(),
                                               fdp.ConsumeBool());
                fields = kSensorModeAndDCG;
                operation = "querySensorModeForASICHAL";
                break;
            case 11:
                // The query must return 0 for any id, whether or not a sensor list is installed
                // and whatever the sensor's values.
                if (lib->querySensorDrvParamForASICHAL(record, fdp.ConsumeIntegral<int>()) != 0) {
                    __builtin_trap();
                }
                fields = kDriverFields;
                operation = "querySensorDrvParamForASICHAL";
                break;
            case 12: {
                const int32_t cmd = fdp.ConsumeBool() ? fdp.ConsumeIntegralInRange(0, 2)
                                                      : fdp.ConsumeIntegral<int32_t>();
                // Taken before the call, because the id the library was given decides what it may
                // write.
                const uint64_t reqId = record.reqId;
                lib->Update3AParametersToASICHAL(&record, static_cast<PerFrame_CMD>(cmd));
                // A request with id 1 may write nothing, ids 2 and 3 may write both groups, and id
                // 4 only the AWB and engineer bytes. Any other command may write nothing, whatever
                // the id.
                if (cmd == PERFRAME_CMD_REQUEST && reqId >= 2) {
                    fields = kAWBAndEngineer | (reqId <= 3 ? kSensorModeAndDCG : kNone);
                }
                operation = "Update3AParametersToASICHAL";
                break;
            }
            case 13:
                // A null record must be survived with any command, known or not.
                lib->Update3AParametersToASICHAL(
                    nullptr, static_cast<PerFrame_CMD>(fdp.ConsumeIntegral<int32_t>()));
                break;
            case 14:
                lib->NotifyGC1SensorStatus(fdp.ConsumeBool() ? 0 : fdp.ConsumeIntegral<int>());
                break;
            case 15: {
                // The value lives only until the end of this case, so the pointer is good for the
                // length of the call and no longer.
                int32_t value = fdp.ConsumeIntegral<int32_t>();
                lib->NotifyGC1Recovery(fdp.ConsumeBool() ? &value : nullptr);
                break;
            }
            case 16:
                // These meet whatever case 3 left behind: no table, or one whose callable for this
                // call is empty.
                switch (fdp.ConsumeIntegralInRange(0, 2)) {
                    case 0:
                        lib->NotifyMTKFrameDropFunc(fdp.ConsumeIntegral<long>());
                        break;
                    case 1:
                        lib->NotifyMTKTX2StartUp();
                        break;
                    default:
                        lib->NotifyMTKWaitLocked();
                }
                break;
            case 17:
                lib->ABPTestForGC1(fdp.ConsumeBool() ? &metadata : nullptr);
                break;
            case 18:
                // The results are dropped: these calls only have to return without a crash in
                // whatever state the earlier steps left.
                lib->CheckGC1Status();
                ZovAZORora::queryEngineerType();
                GetITeskCameraProvider();
                break;
            default:  // let the watchdog run a pass or two
                std::this_thread::sleep_for(
                    std::chrono::microseconds(fdp.ConsumeIntegralInRange(0, 500)));
                break;
        }
        CheckRecord(before, record, fields, operation);
        CheckWatchdogs();
    }
    return 0;
}
