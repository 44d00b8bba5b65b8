/*
 * Declares the sensor interfaces: callers get the list, create a sensor by index, and send it
 * commands with the device id queried for that index.
 */
#pragma once

#include <cstdint>
#include <vector>

namespace NSCam {

struct SensorVcEntry {
    uint16_t feature;
    uint16_t vcId;
    // Fills the entry up: 2 + 2 + 44 = 48 bytes.
    uint8_t reserved[44];
};
static_assert(sizeof(SensorVcEntry) == 48, "a virtual-channel entry is 48 bytes");

struct SensorVcInfo {
    uint8_t header[16];
    std::vector<SensorVcEntry> entries;
};

class IHalSensor {
public:
    virtual int sendCommand(uint32_t sensorDevIdx, uintptr_t cmd, uintptr_t arg1, uintptr_t arg2,
                            uintptr_t arg3) = 0;

protected:
    // Protected, so callers cannot delete a sensor through this interface.
    virtual ~IHalSensor() = default;
};

class IHalSensorList {
public:
    static IHalSensorList* get();
    virtual IHalSensor* createSensor(const char* callerName, uint32_t index) = 0;
    virtual uint32_t querySensorDevIdx(uint32_t index) = 0;

protected:
    virtual ~IHalSensorList() = default;
};

}  // namespace NSCam
