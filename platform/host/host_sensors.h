// Controls of the host sensor HAL: a sensor list that tests and host programs install or leave
// out, with sensors that answer each command as configured and record every call.
//
// The list owns every sensor object it hands out; they stay valid until the list is removed.
// A value left empty (std::nullopt) makes its command write nothing, like a driver that does not
// know the command.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace host {

struct SensorConfig {
    uint32_t devIdx = 0;          // what querySensorDevIdx answers for this index
    std::vector<uint16_t> vcIds;  // one 48-byte entry each, in this order
    std::optional<int32_t> frameDuration;
    std::optional<int32_t> exposureMargin;
    std::optional<int32_t> readoutLength;
    std::optional<int32_t> readMargin;
};

struct SensorCall {
    uint32_t index;   // the sensor's index in the list
    uint32_t devIdx;  // the device id the command was sent with
    uint32_t cmd;
    uintptr_t arg1, arg2, arg3;
    int32_t scenario;      // read through the command's scenario argument; -1 when it takes none
    bool headerZeroed;     // 0x4025 only: the 16-byte header was all zero
    size_t entriesBefore;  // 0x4025 only: entries the vector held before the sensor filled it
};

void InstallSensorList();
void RemoveSensorList();  // also forgets the sensors and the record
void SetSensor(uint32_t index, const SensorConfig& config);
void RemoveSensor(uint32_t index);  // createSensor then answers null for it

void SetSensorRecording(bool enabled);  // on by default
std::vector<SensorCall> SensorCalls();
std::vector<uint32_t> DevIdxQueries();
std::vector<std::string> CreateSensorCallers();
void ClearSensorRecord();

}  // namespace host
