/*
 * Checks the two queries that fill a PerFrameParam for the ASIC HAL. querySensorModeForASICHAL
 * turns a scenario into bits and derives sensorMode and isDCG from them;
 * querySensorDrvParamForASICHAL asks a fake sensor for its ids and timing values and writes them
 * into the record. The tests start from a marked record and compare whole records where they can,
 * so that a write to a wrong byte shows. The log is compared too, since some values, such as the
 * scenario's bits and the frame duration, appear nowhere else.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "world.h"

namespace zovtest {
namespace {

const std::string kMode = "[querySensorModeForASICHAL] [querySensorModeForASICHAL] ";
const std::string kDrv = "[querySensorDrvParamForASICHAL] [querySensorDrvParamForASICHAL] ";

class SensorModeTest : public LibraryTest {
protected:
    // Runs the query on a marked record and checks that only sensorMode and isDCG changed.
    void Query(int scenario, bool raw, int32_t expectedMode, uint8_t expectedDCG,
               const std::string& what) {
        const PerFrameParam before = MarkedRecord(77);
        PerFrameParam after = before;
        lib->querySensorModeForASICHAL(after, scenario, raw);
        // Copied out first because EXPECT_EQ takes its arguments by reference, and sensorMode lies
        // at byte 39 of a packed record, where an int32_t reference would be misaligned.
        const int32_t mode = after.sensorMode;
        EXPECT_EQ(mode, expectedMode) << what;
        EXPECT_EQ(after.isDCG, expectedDCG) << what;
        PerFrameParam rest = after;
        // With the two fields the query may write put back, one memcmp covers the whole record.
        rest.sensorMode = before.sensorMode;
        rest.isDCG = before.isDCG;
        EXPECT_EQ(memcmp(&rest, &before, sizeof(before)), 0) << what << ": other bytes changed";
    }
};

TEST_F(SensorModeTest, TheWholeScenarioTable) {
    struct Row {
        int scenario;
        // Not visible in the record; checked through the first log line.
        uint32_t bits;
        int32_t mode;
        uint8_t dcg;
    };
    // The rows follow one rule. Bit 0 gives mode 0, otherwise bit 1 gives mode 1, otherwise the
    // mode is 0; if 0x80000, 0x1000000 or 0x2000000 is set as well, modes from bit 0 or bit 1 rise
    // by 2. Scenario 13 has 0x1000000 and bit 1, so 1 + 2 = 3; scenario 15 has neither low bit and
    // stays 0. isDCG is 1 just with 0x2000000. The unlisted rows include the neighbours of the
    // ranges 1 to 26 and 257 to 262.
    const Row rows[] = {
        {1, 0x00000101, 0, 0},
        {2, 0x00000210, 0, 0},
        {3, 0x00000810, 0, 0},
        {4, 0x00000110, 0, 0},
        {5, 0x00000202, 1, 0},
        {6, 0x00000102, 1, 0},
        {7, 0x00000808, 0, 0},
        {8, 0x00000108, 0, 0},
        {9, 0x00080101, 2, 0},
        {10, 0x00080202, 3, 0},
        {11, 0x00040101, 0, 0},
        {12, 0x01000101, 2, 0},
        {13, 0x01000102, 3, 0},
        {14, 0x01000202, 3, 0},
        {15, 0x01000108, 0, 0},
        {16, 0x01000808, 0, 0},
        {17, 0x00400101, 0, 0},
        {18, 0x00400102, 1, 0},
        {19, 0x00800101, 0, 0},
        {20, 0x00800102, 1, 0},
        {21, 0x08000101, 0, 0},
        {22, 0x02000101, 2, 1},
        {23, 0x02000102, 3, 1},
        {24, 0x02000202, 3, 1},
        {25, 0x10000101, 0, 0},
        {26, 0x04000000, 0, 0},
        {257, 0x00200101, 0, 0},
        {258, 0x00100101, 0, 0},
        {259, 0x00000120, 0, 0},
        {260, 0x00000220, 0, 0},
        {261, 0x00000208, 0, 0},
        {262, 0x00001001, 0, 0},
        // Not listed: the bits are 0.
        {0, 0, 0, 0},
        {27, 0, 0, 0},
        {256, 0, 0, 0},
        {263, 0, 0, 0},
        {-5, 0, 0, 0},
    };
    for (const Row& row : rows) {
        // The comparison below takes the entire log, so lines of the previous row must go.
        host::ClearCapturedLogs();
        Query(row.scenario, false, row.mode, row.dcg, "scenario " + std::to_string(row.scenario));
        char bits[16];
        // Hex without leading zeros: the bits of scenario 22 are shown as 2000101.
        snprintf(bits, sizeof(bits), "%x", row.bits);
        EXPECT_EQ(Logs(), (std::vector<std::string>{
                              kMode + "query scenario:" + bits,
                              kMode + "query req: 77 modeType: " + std::to_string(row.mode) +
                                  " isDCG: " + std::to_string(row.dcg)}))
            << row.scenario;
    }
}

TEST_F(SensorModeTest, RawIdsAreTheBitsThemselves) {
    struct Case {
        int id;
        int32_t mode;
        uint8_t dcg;
        const char* shown;
    };
    // Raw 22 is 0x16, with bit 1 set, bit 0 clear and no rule bit, so the mode is 1; through the
    // table, scenario 22 gives mode 2 and isDCG 1. Raw -1 sets every bit: bit 0 with a rule bit
    // gives 2, isDCG is 1, and the log shows the id as unsigned.
    const Case cases[] = {
        {22, 1, 0, "16"},          // not the table's 0x2000101
        {3, 0, 0, "3"},            // bits 0 and 1 without the rule bits: 0, not 1
        {0x80003, 2, 0, "80003"},  // bit 0 wins over bit 1
        {0x80002, 3, 0, "80002"}, {0x80000, 0, 0, "80000"}, {0x2000000, 0, 1, "2000000"},
        {-1, 2, 1, "ffffffff"},   {2, 1, 0, "2"},
    };
    for (const Case& c : cases) {
        host::ClearCapturedLogs();
        Query(c.id, true, c.mode, c.dcg, "raw " + std::to_string(c.id));
        EXPECT_EQ(Logs().at(0), kMode + "query scenario:" + c.shown);
    }
}

TEST_F(SensorModeTest, RequestIdIsShownAsItsLow32BitsSigned) {
    // (1 << 32) + 1 loses its upper half and shows as 1; 0xFFFFFFFF has all 32 low bits set and
    // reads as -1.
    for (const auto& [reqId, shown] : std::vector<std::pair<uint64_t, std::string>>{
             {(1ull << 32) + 1, "1"}, {0x7FFFFFFFull, "2147483647"}, {0xFFFFFFFFull, "-1"}}) {
        host::ClearCapturedLogs();
        PerFrameParam record = MarkedRecord(reqId);
        lib->querySensorModeForASICHAL(record, 22, false);
        EXPECT_EQ(Logs().at(1), kMode + "query req: " + shown + " modeType: 2 isDCG: 1");
    }
}

// A sensor list with sensor 4 at device id 0x40.
class SensorDrvTest : public LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        // Installs the list alone. Sensor 4 joins it in Query, so a test can still change config
        // before its query.
        host::InstallSensorList();
        config.devIdx = 0x40;
        config.frameDuration = 33333;
        config.exposureMargin = 1200;
        config.readoutLength = 3000;
        config.readMargin = 450;
    }
    // Hands the current config to the host, then queries a fresh record. Set config before the
    // call; later changes do not reach the returned record.
    PerFrameParam Query(int scenario = 6) {
        host::SetSensor(4, config);
        PerFrameParam record = MarkedRecord(9);
        record.sensorIndex = 4;
        EXPECT_EQ(lib->querySensorDrvParamForASICHAL(record, scenario), 0);
        return record;
    }
    // Must build the same record as Query does before its call, since the tests compare the two
    // byte by byte.
    static PerFrameParam Before() {
        PerFrameParam record = MarkedRecord(9);
        record.sensorIndex = 4;
        return record;
    }
    host::SensorConfig config;
};

TEST_F(SensorDrvTest, MissingListOrSensorLeavesTheRecordAndLogsOnce) {
    struct Case {
        bool list;
        const char* message;
    };
    for (const Case& c :
         {Case{false, "pHalSensorList == NULL"}, Case{true, "pSensorHalObj is NULL"}}) {
        // Both cases start without a list. The second installs one but never calls SetSensor, so
        // the list is there and sensor 4 is not.
        host::RemoveSensorList();
        if (c.list) host::InstallSensorList();
        host::ClearCapturedLogs();
        const PerFrameParam before = Before();
        PerFrameParam record = before;
        // The return value is 0 here as on success, so a caller cannot tell from it that nothing
        // was written.
        EXPECT_EQ(lib->querySensorDrvParamForASICHAL(record, 1), 0);
        EXPECT_EQ(memcmp(&record, &before, sizeof(record)), 0);
        EXPECT_EQ(Logs(), std::vector<std::string>{kDrv + c.message});
    }
    // Two queries but one entry: without a list the query ends before it asks for a sensor.
    EXPECT_EQ(host::CreateSensorCallers(), std::vector<std::string>{"ZovAZORora"});
}

TEST_F(SensorDrvTest, WritesIdsAndValuesAndNothingElse) {
    // The third id does not fit a byte. 0x102 is logged in full as 258, while the record keeps its
    // low byte, 2.
    config.vcIds = {0, 1, 0x102};
    const PerFrameParam before = Before();
    const PerFrameParam record = Query();

    PerFrameParam expected = before;
    expected.VCID[0] = 0;
    expected.VCID[1] = 1;
    expected.VCID[2] = 2;
    expected.exposureMarginInUs = 1200;
    expected.readoutLength = 3000;
    expected.readMarginInUs = 450;
    EXPECT_EQ(memcmp(&record, &expected, sizeof(record)), 0) << "VCID 3 on kept, duration unstored";
    EXPECT_EQ(Logs(), (std::vector<std::string>{
                          kDrv + "query perframe params -> VCID: idx: 0, value: 0",
                          kDrv + "query perframe params -> VCID: idx: 1, value: 1",
                          kDrv + "query perframe params -> VCID: idx: 2, value: 258",
                          kDrv + "query perframe params -> fraduration: 33333",
                          kDrv + "query perframe params -> exposureMarginInUs: 1200",
                          kDrv + "query perframe params -> readoutLength: 3000",
                          kDrv + "query perframe params -> readMarginInUs: 450",
                      }));
}

TEST_F(SensorDrvTest, AtMost22IdsAreCopied) {
    // The ids run from 0x10 to 0x28. VCID has room for 22, so 0x10 to 0x25 are stored and the last
    // three are neither stored nor logged; a 23rd byte would fall into exposureMarginInUs at byte
    // 65.
    for (uint16_t i = 0; i < 25; ++i) config.vcIds.push_back(0x10 + i);
    const PerFrameParam before = Before();
    const PerFrameParam record = Query();
    for (int i = 0; i < 22; ++i) EXPECT_EQ(record.VCID[i], 0x10 + i) << i;
    const int32_t exposure = record.exposureMarginInUs;
    EXPECT_EQ(exposure, 1200);
    EXPECT_TRUE(CallerBytesEqual(record, before));
    EXPECT_EQ(CountLogged("VCID: idx:"), 22u);
}

TEST_F(SensorDrvTest, ADriverThatWritesNothingGivesZeros) {
    // Drops the timing values from SetUp, which leaves the device id as the one setting the test
    // makes.
    config = host::SensorConfig{};
    config.devIdx = 0x40;
    const PerFrameParam before = Before();
    const PerFrameParam record = Query();
    const int32_t exposure = record.exposureMarginInUs, readout = record.readoutLength,
                  margin = record.readMarginInUs;
    // The three values come out as 0 and not as leftovers of an earlier query, whereas VCID keeps
    // its old bytes.
    EXPECT_EQ(exposure, 0);
    EXPECT_EQ(readout, 0);
    EXPECT_EQ(margin, 0);
    EXPECT_EQ(memcmp(record.VCID, before.VCID, sizeof(record.VCID)), 0) << "no entries, no change";
    EXPECT_EQ(CountLogged("VCID"), 0u);
}

TEST_F(SensorDrvTest, TheSensorSeesFiveCommandsInOrderWithTheirArguments) {
    config.vcIds = {3};
    Query(17);
    // Five elements of value 4: the device id is looked up by sensor index once per command, and
    // the 0x40 it yields goes with each call.
    EXPECT_EQ(host::DevIdxQueries(), std::vector<uint32_t>(5, 4));
    const std::vector<host::SensorCall> calls = host::SensorCalls();
    ASSERT_EQ(calls.size(), 5u);
    const uint32_t order[] = {0x4025, 0x404a, 0x404c, 0x4039, 0x404b};
    for (size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(calls[i].cmd, order[i]);
        EXPECT_EQ(calls[i].devIdx, 0x40u);
        EXPECT_EQ(calls[i].arg3, 0u);
        // 0x404a is recorded with scenario -1, the others with the 17 given to Query.
        EXPECT_EQ(calls[i].scenario, calls[i].cmd == 0x404a ? -1 : 17) << std::hex << calls[i].cmd;
    }
    // The id buffer arrives cleared and with a count of 0, so a driver that leaves it alone yields
    // no ids.
    EXPECT_TRUE(calls[0].headerZeroed);
    EXPECT_EQ(calls[0].entriesBefore, 0u);
    EXPECT_EQ(calls[1].arg2, 0u) << "the frame duration takes no scenario";
    EXPECT_NE(calls[1].arg1, 0u);
    // The value commands share the scenario's address and each gets an out-value of its own.
    EXPECT_EQ(calls[2].arg1, calls[0].arg2);
    EXPECT_NE(calls[2].arg2, 0u);
    EXPECT_EQ(host::CreateSensorCallers(), std::vector<std::string>{"ZovAZORora"});
}

}  // namespace
}  // namespace zovtest
