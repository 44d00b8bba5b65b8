/*
 * Simulates the camera sensor driver from configurations set by the host functions, and records
 * what callers ask of it. Callers take the list from IHalSensorList::get(), create a sensor by
 * index and send it commands; answers come from that index's configuration. The list,
 * configurations and records live in one SensorWorld behind a single mutex, which each entry point
 * takes for itself. InstallSensorList must come first, or get() returns null, and sensor pointers
 * stay valid until RemoveSensorList.
 */
#include <mtkcam/drv/IHalSensor.h>

#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "host_sensors.h"

namespace {

constexpr uint32_t kCmdVcInfo = 0x4025;
constexpr uint32_t kCmdFrameDuration = 0x404a;
constexpr uint32_t kCmdExposureMargin = 0x404c;
constexpr uint32_t kCmdReadoutLength = 0x4039;
constexpr uint32_t kCmdReadMargin = 0x404b;

class HostSensorList;

struct SensorWorld {
    std::mutex mutex;
    std::unique_ptr<HostSensorList> list;            // guarded by mutex
    std::map<uint32_t, host::SensorConfig> configs;  // guarded by mutex
    bool recording = true;                           // guarded by mutex
    std::vector<host::SensorCall> calls;             // guarded by mutex
    std::vector<uint32_t> devIdxQueries;             // guarded by mutex
    std::vector<std::string> callers;                // guarded by mutex
};

SensorWorld& GetWorld() {
    // Allocated once and not destroyed, so threads still running at process exit find the mutex
    // and records alive.
    static SensorWorld* world = new SensorWorld;
    return *world;
}

// Holds just its index and looks up the configuration on each command, so SetSensor and
// RemoveSensor take effect on sensors already created.
class HostSensor : public NSCam::IHalSensor {
public:
    explicit HostSensor(uint32_t index) : mIndex(index) {}
    ~HostSensor() override = default;

    // Returns 0 even for an unknown command or an index without configuration. In those cases the
    // caller's output stays as it was, so a caller tells "no answer" by presetting the output.
    int sendCommand(uint32_t sensorDevIdx, uintptr_t cmd, uintptr_t arg1, uintptr_t arg2,
                    uintptr_t arg3) override {
        SensorWorld& world = GetWorld();
        std::lock_guard<std::mutex> lock(world.mutex);
        // Starts with scenario -1, a header not known to be zeroed and no earlier entries; the
        // cases below fill in what their command carries.
        host::SensorCall call{
            mIndex, sensorDevIdx, static_cast<uint32_t>(cmd), arg1, arg2, arg3, -1, false, 0};
        auto it = world.configs.find(mIndex);
        const host::SensorConfig* config = it != world.configs.end() ? &it->second : nullptr;
        switch (cmd) {
            case kCmdVcInfo: {
                auto* info = reinterpret_cast<NSCam::SensorVcInfo*>(arg1);
                // Here the scenario comes through arg2 and the result goes to arg1; the margin and
                // readout commands use them the other way round.
                if (arg2 != 0) call.scenario = *reinterpret_cast<const int32_t*>(arg2);
                static const uint8_t kZero[sizeof(info->header)] = {};
                // Header and entry count are noted before anything is appended, so the record
                // shows the state in which the caller passed the structure.
                call.headerZeroed = memcmp(info->header, kZero, sizeof(kZero)) == 0;
                call.entriesBefore = info->entries.size();
                if (config != nullptr) {
                    // Entries are appended, not replaced: a structure that arrives with 2 entries
                    // and meets 3 configured ids leaves with 5, and entriesBefore records 2.
                    info->entries.reserve(info->entries.size() + config->vcIds.size());
                    for (uint16_t id : config->vcIds) {
                        NSCam::SensorVcEntry entry{};
                        entry.vcId = id;
                        info->entries.push_back(entry);
                    }
                }
                break;
            }
            case kCmdFrameDuration:
                // An unset duration leaves the caller's value untouched. This command carries no
                // scenario, so the record keeps -1.
                if (config != nullptr && config->frameDuration) {
                    *reinterpret_cast<int32_t*>(arg1) = *config->frameDuration;
                }
                break;
            case kCmdExposureMargin:
            case kCmdReadoutLength:
            case kCmdReadMargin: {
                // Read before the configuration check, so the scenario is recorded even for a
                // sensor that has been removed.
                if (arg1 != 0) call.scenario = *reinterpret_cast<const int32_t*>(arg1);
                if (config == nullptr) break;
                const std::optional<int32_t>& value =
                    cmd == kCmdExposureMargin  ? config->exposureMargin
                    : cmd == kCmdReadoutLength ? config->readoutLength
                                               : config->readMargin;
                if (value) *reinterpret_cast<int32_t*>(arg2) = *value;
                break;
            }
            default:
                break;
        }
        if (world.recording) world.calls.push_back(call);
        return 0;
    }

private:
    uint32_t mIndex;
};

class HostSensorList : public NSCam::IHalSensorList {
public:
    ~HostSensorList() override = default;

    // Repeated calls for one index return the same object, which the list owns; the caller must
    // not delete it.
    NSCam::IHalSensor* createSensor(const char* callerName, uint32_t index) override {
        SensorWorld& world = GetWorld();
        std::lock_guard<std::mutex> lock(world.mutex);
        // Recorded before the index is checked, so failed attempts show up as well.
        if (world.recording) world.callers.push_back(callerName != nullptr ? callerName : "");
        if (world.configs.count(index) == 0) return nullptr;
        std::unique_ptr<HostSensor>& sensor = mSensors[index];
        if (!sensor) sensor = std::make_unique<HostSensor>(index);
        return sensor.get();
    }

    uint32_t querySensorDevIdx(uint32_t index) override {
        SensorWorld& world = GetWorld();
        std::lock_guard<std::mutex> lock(world.mutex);
        if (world.recording) world.devIdxQueries.push_back(index);
        auto it = world.configs.find(index);
        // An unconfigured index gives 0, which looks the same as a configured devIdx of 0.
        return it != world.configs.end() ? it->second.devIdx : 0;
    }

private:
    std::map<uint32_t, std::unique_ptr<HostSensor>> mSensors;  // guarded by the world's mutex
};

}  // namespace

namespace NSCam {

IHalSensorList* IHalSensorList::get() {
    SensorWorld& world = GetWorld();
    std::lock_guard<std::mutex> lock(world.mutex);
    // The raw pointer outlives the lock, so RemoveSensorList must not run while a caller still
    // uses the list.
    return world.list.get();
}

}  // namespace NSCam

namespace host {

void InstallSensorList() {
    SensorWorld& world = GetWorld();
    std::lock_guard<std::mutex> lock(world.mutex);
    if (!world.list) world.list = std::make_unique<HostSensorList>();
}

// Destroys the list with its sensors and empties configurations and records, but leaves the
// recording switch as it was.
void RemoveSensorList() {
    SensorWorld& world = GetWorld();
    std::lock_guard<std::mutex> lock(world.mutex);
    world.list.reset();
    world.configs.clear();
    world.calls.clear();
    world.devIdxQueries.clear();
    world.callers.clear();
}

void SetSensor(uint32_t index, const SensorConfig& config) {
    SensorWorld& world = GetWorld();
    std::lock_guard<std::mutex> lock(world.mutex);
    world.configs[index] = config;
}

// Drops the configuration but not the sensor object: pointers already handed out stay valid, and
// createSensor returns null for this index until it is configured again.
void RemoveSensor(uint32_t index) {
    SensorWorld& world = GetWorld();
    std::lock_guard<std::mutex> lock(world.mutex);
    world.configs.erase(index);
}

// Stops or resumes recording without touching what is already stored; commands are answered either
// way.
void SetSensorRecording(bool enabled) {
    SensorWorld& world = GetWorld();
    std::lock_guard<std::mutex> lock(world.mutex);
    world.recording = enabled;
}

// Returns a copy made under the lock, so the caller can inspect it while other threads go on
// recording.
std::vector<SensorCall> SensorCalls() {
    SensorWorld& world = GetWorld();
    std::lock_guard<std::mutex> lock(world.mutex);
    return world.calls;
}

std::vector<uint32_t> DevIdxQueries() {
    SensorWorld& world = GetWorld();
    std::lock_guard<std::mutex> lock(world.mutex);
    return world.devIdxQueries;
}

std::vector<std::string> CreateSensorCallers() {
    SensorWorld& world = GetWorld();
    std::lock_guard<std::mutex> lock(world.mutex);
    return world.callers;
}

// Empties the three records together and keeps configurations and the list, so sensors remain
// usable.
void ClearSensorRecord() {
    SensorWorld& world = GetWorld();
    std::lock_guard<std::mutex> lock(world.mutex);
    world.calls.clear();
    world.devIdxQueries.clear();
    world.callers.clear();
}

}  // namespace host
