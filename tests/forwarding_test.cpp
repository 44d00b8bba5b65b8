/*
 * Drives CheckGC1Status and Update3AParametersToASICHAL through a fake host and a fake ASIC HAL,
 * and compares decisions, record bytes and log lines. A command passes from a helper such as
 * SaveAWB, Result or Request through Send into the library, which edits the record in place and
 * may forward it to asic. The library keeps AWB values, sensor mode, DCG and the engineer flag
 * between calls, so the order of commands within a test decides what a later request carries.
 * SetUp has to register the HAL and enter a GC1 session before any of them.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "world.h"

namespace zovtest {
namespace {

// The method name stands twice in each logged line, and the tests compare whole lines, so both
// copies belong to the expected text.
const std::string kCheck = "[CheckGC1Status] [CheckGC1Status] ";
const std::string kUpdate = "[Update3AParametersToASICHAL] [Update3AParametersToASICHAL] ";

class CheckGC1StatusTest : public LibraryTest {};

TEST_F(CheckGC1StatusTest, DecidesFromOverrideOrSessionAndLogsBoth) {
    struct Case {
        const char* name;
        // Of the types tried here only 5 makes the property an override; 4 leaves egStatus at 0.
        // With no override the answer is true for session 3 together with UI mode 31, and false
        // for either alone or for the two swapped.
        int provider;          // -1 missing, -2 fails without answer, else the engineer type
        const char* testItem;  // null: unset
        int32_t session;
        int32_t uiMode;
        bool expected;
        int egStatus;
    };
    // The service stays missing until the first case that has it: the cache keeps it for good.
    const Case cases[] = {
        {"service missing, GC1 session", -1, "x", 3, 31, true, 0},
        {"service missing, other session", -1, "x", 0, 31, false, 0},
        {"override", 5, "GC1_SELF_TEST_ABP", 0, 0, true, 1},
        {"override with any text", 5, "-1", 7, 1, true, 1},
        {"engineer without item, GC1 session", 5, nullptr, 3, 31, true, 0},
        {"engineer without item, other session", 5, nullptr, 0, 0, false, 0},
        {"service silent", -2, "x", 0, 0, false, 0},
        {"engineer type 4", 4, "x", 0, 0, false, 0},
        {"UI mode 30", 0, nullptr, 3, 30, false, 0},
        {"swapped values", 0, nullptr, 31, 3, false, 0},
    };
    for (const Case& c : cases) {
        host::ClearCapturedLogs();
        // A provider of -1 takes neither branch, so the service stays absent for the first two
        // cases.
        if (c.provider >= 0) EngineerMode(c.provider);
        if (c.provider == -2) host::SetProviderFailsWithoutAnswer();
        if (c.testItem != nullptr) {
            host::SetProperty("debug.camera.factorytestItem", c.testItem);
        } else {
            // Cases share one process, so an item left from the case before would turn "engineer
            // without item" into an override.
            host::ClearProperty("debug.camera.factorytestItem");
        }
        lib->mSessionId = c.session;
        lib->mUiMode = c.uiMode;
        EXPECT_EQ(lib->CheckGC1Status(), c.expected) << c.name;
        // The list is compared whole: exactly two lines, the property first and the decision
        // second. An unset item is logged as empty text, and the conditional also keeps a null
        // pointer out of the string concatenation.
        EXPECT_EQ(Logs(),
                  (std::vector<std::string>{
                      kCheck + "query debug.camera.factorytestItem value: " +
                          (c.testItem ? c.testItem : ""),
                      kCheck + "egStatus value: " + std::to_string(c.egStatus) + ", mSessionId " +
                          std::to_string(c.session) + ", mUiMode " + std::to_string(c.uiMode)}))
            << c.name;
    }
}

// A GC1 session with the ASIC HAL registered and a watchdog that would wait a minute.
class ForwardingTest : public LibraryTest {
protected:
    // The wait time is set before any record can start the watchdog. A short wait could run out in
    // the middle of a slow test and bring in a recovery that the test did not ask for.
    void SetUp() override {
        LibraryTest::SetUp();
        host::SetProperty("vendor.debug.gc1recovery.milliseconds", "60000");
        lib->RegisterASICHalUpdateCallback(&asic.table);
        Gc1Session();
    }
    // The sensor status goes to 0 before the base class tears down, so that a watchdog still in
    // its minute of waiting is stopped first.
    void TearDown() override {
        lib->NotifyGC1SensorStatus(0);
        LibraryTest::TearDown();
    }

    // The record is taken by value and the copy the library worked on is returned. The caller's
    // own record stays as it was, which lets a test compare the bytes before and after.
    PerFrameParam Send(PerFrameParam record, PerFrame_CMD cmd) {
        lib->Update3AParametersToASICHAL(&record, cmd);
        return record;
    }
    PerFrameParam SaveAWB(uint64_t reqId, float a, float b, float c, int32_t d) {
        PerFrameParam record = MarkedRecord(reqId);
        record.awbParam1 = a;
        record.awbParam2 = b;
        record.awbParam3 = c;
        record.awbParam4 = d;
        return Send(record, PERFRAME_CMD_SAVE_AWB);
    }
    PerFrameParam Result(uint64_t reqId, int32_t sensorMode, uint8_t isDCG) {
        PerFrameParam record = MarkedRecord(reqId);
        record.sensorMode = sensorMode;
        record.isDCG = isDCG;
        return Send(record, PERFRAME_CMD_RESULT);
    }
    // The default 9 is a sensor mode and DCG value that no test here stores, so a different value
    // in the returned record must have come from the library.
    PerFrameParam Request(uint64_t reqId, int32_t sensorMode = 9, uint8_t isDCG = 9) {
        PerFrameParam record = MarkedRecord(reqId);
        record.sensorMode = sensorMode;
        record.isDCG = isDCG;
        return Send(record, PERFRAME_CMD_REQUEST);
    }
    // The messages of Update3AParametersToASICHAL alone, without the GC1 check's or a
    // waiting watchdog's.
    static std::vector<std::string> UpdateLogs() {
        std::vector<std::string> texts;
        for (const std::string& line : Logs()) {
            // rfind with position 0 can match only at the start of the line, so this is a prefix
            // test that does not search the rest.
            if (line.rfind(kUpdate, 0) == 0) texts.push_back(line);
        }
        return texts;
    }

    // SetUp registers the table inside this object by address. As a member it lives until TearDown
    // has finished, which a local of SetUp would not.
    AsicHal asic;
};

// With a null record and no HAL registered, the one expected line is the null message. No GC1
// check line and no service lookup may come with it, which proves that the null test runs before
// both.
TEST_F(ForwardingTest, NullRecordIsTheVeryFirstCheck) {
    lib->RegisterASICHalUpdateCallback(nullptr);
    const uint64_t lookups = host::ServiceLookups();
    lib->Update3AParametersToASICHAL(nullptr, PERFRAME_CMD_RESULT);
    EXPECT_EQ(Logs(), std::vector<std::string>{kUpdate + "pParam is nullptr"});
    EXPECT_EQ(host::ServiceLookups(), lookups);
}

// Leaving GC1 by UI mode 0 rejects all three commands with the same message and leaves the
// record's bytes alone. The rejected SAVE_AWB and RESULT must not overwrite the stored values
// either, so request 2 still gets AWB 1.0 and mode 2 afterwards.
TEST_F(ForwardingTest, CommandOutsideGC1ChangesNothing) {
    SaveAWB(10, 1, 2, 3, 4);
    Result(11, 2, 1);
    lib->mUiMode = 0;
    host::ClearCapturedLogs();
    for (PerFrame_CMD cmd : {PERFRAME_CMD_RESULT, PERFRAME_CMD_SAVE_AWB, PERFRAME_CMD_REQUEST}) {
        PerFrameParam sent = MarkedRecord(50);
        EXPECT_EQ(memcmp(&sent, &(const PerFrameParam&)Send(sent, cmd), sizeof(sent)), 0);
    }
    EXPECT_EQ(UpdateLogs(), std::vector<std::string>(
                                3, kUpdate + "The current camera scene does not support GC1 !!!"));
    // The one record is result 11, sent while still in GC1; SAVE_AWB is stored and not forwarded.
    EXPECT_EQ(asic.records().size(), 1u);

    // What was stored before still stands.
    lib->mUiMode = 31;
    PerFrameParam request = Request(2);
    const float awb1 = request.awbParam1;
    const int32_t mode = request.sensorMode;
    EXPECT_EQ(awb1, 1.0f);
    EXPECT_EQ(mode, 2);
}

TEST_F(ForwardingTest, RequestsCompleteTheRecordFromWhatWasStored) {
    SaveAWB(40, 1.5f, 2.5f, 3.5f, 77);
    // Engineer mode has to be set before the result, because a result is what refreshes the flag
    // that later requests carry.
    EngineerMode(5);
    Result(41, 2, 1);
    host::ClearCapturedLogs();

    struct Case {
        uint64_t reqId;
        int32_t callerMode;
        uint8_t callerDCG;
        int32_t expectedMode;
        uint8_t expectedDCG;
    };
    // The order matters, since each row runs on the state the rows before it left. Ids 2 and 3
    // take mode 2 and DCG 1 from result 41; from id 4 on the caller's values pass.
    const Case cases[] = {
        {2, 0, 0, 2, 1},  // carried over from the result
        {3, 3, 0, 2, 1},  // still carried over: the caller's values are ignored
        {4, 1, 0, 1, 0},  // the caller's values pass and become the stored ones
        {5, 3, 1, 3, 1}, {1ull << 63, 0, 1, 0, 1},  // a huge unsigned id: no carry-over
    };
    // Starts at 1 because result 41 has already reached the HAL; the saved AWB record has not.
    size_t forwarded = 1;
    for (const Case& c : cases) {
        const PerFrameParam before = [&] {
            PerFrameParam r = MarkedRecord(c.reqId);
            r.sensorMode = c.callerMode;
            r.isDCG = c.callerDCG;
            return r;
        }();
        const PerFrameParam after = Send(before, PERFRAME_CMD_REQUEST);
        const float a = after.awbParam1, b = after.awbParam2, cc = after.awbParam3;
        const int32_t d = after.awbParam4, mode = after.sensorMode;
        EXPECT_EQ(a, 1.5f);
        EXPECT_EQ(b, 2.5f);
        EXPECT_EQ(cc, 3.5f);
        EXPECT_EQ(d, 77);
        EXPECT_EQ(after.isEngineerMode, 1);
        EXPECT_EQ(mode, c.expectedMode) << c.reqId;
        EXPECT_EQ(after.isDCG, c.expectedDCG) << c.reqId;
        EXPECT_TRUE(CallerBytesEqual(before, after));
        // The count must hold before back() is used on the next line, so a failure here ends the
        // test.
        ASSERT_EQ(asic.records().size(), ++forwarded);
        EXPECT_EQ(memcmp(&asic.records().back(), &after, sizeof(after)), 0)
            << "the ASIC HAL sees the completed record";
    }
    // The two carry-over lines differ in when they read the record: for request 3 the mode is
    // printed as the caller's 3, while DCG is printed as 1, the value already replaced, though the
    // caller sent 0. The last id, 1 << 63, prints as 0 because its low 32 bits are zero.
    EXPECT_EQ(UpdateLogs(), (std::vector<std::string>{
                                kUpdate + "using resultReqId: 40 AWB params to update reqId: 2",
                                kUpdate + "reqId 2, preSensorMode: 2, pParam->sensorMode 0",
                                kUpdate + "reqId 2, preDCGValue: 1, pParam->isDCG 1",
                                kUpdate + "using resultReqId: 40 AWB params to update reqId: 3",
                                kUpdate + "reqId 3, preSensorMode: 2, pParam->sensorMode 3",
                                kUpdate + "reqId 3, preDCGValue: 1, pParam->isDCG 1",
                                kUpdate + "using resultReqId: 40 AWB params to update reqId: 4",
                                kUpdate + "using resultReqId: 40 AWB params to update reqId: 5",
                                kUpdate + "using resultReqId: 40 AWB params to update reqId: 0",
                            }));
}

TEST_F(ForwardingTest, RequestsBelowTwoAreDroppedSilently) {
    for (uint64_t reqId : {0ull, 1ull}) {
        const PerFrameParam before = MarkedRecord(reqId);
        const PerFrameParam after = Send(before, PERFRAME_CMD_REQUEST);
        EXPECT_EQ(memcmp(&before, &after, sizeof(before)), 0);
    }
    EXPECT_TRUE(asic.records().empty());
    EXPECT_TRUE(UpdateLogs().empty());
    // Nothing was stored either: the first forwarded request carries zeros.
    const PerFrameParam first = Request(2, 5, 5);
    const int32_t mode = first.sensorMode;
    EXPECT_EQ(mode, 0);
    EXPECT_EQ(first.isDCG, 0);
}

// Request 2 takes the carry-over path even when no result came before it, so the caller's mode 3
// and DCG 1 are replaced by the initial zeros.
TEST_F(ForwardingTest, FirstRequestAfterStartCarriesZerosAndResultReqIdZero) {
    const PerFrameParam record = Request(2, 3, 1);
    const float a = record.awbParam1;
    const int32_t d = record.awbParam4, mode = record.sensorMode;
    EXPECT_EQ(a, 0.0f);
    EXPECT_EQ(d, 0);
    EXPECT_EQ(mode, 0);
    EXPECT_EQ(record.isDCG, 0);
    EXPECT_EQ(record.isEngineerMode, 0);
    EXPECT_EQ(UpdateLogs()[0], kUpdate + "using resultReqId: 0 AWB params to update reqId: 2");
}

// Id 0 is accepted here although a request with that id is dropped. The logged resultReqId 0 would
// look the same with nothing saved, so the value 9.25 is what proves the store.
TEST_F(ForwardingTest, SaveAWBStoresAnyReqIdAndLeavesTheRecord) {
    const PerFrameParam before = [] {
        PerFrameParam r = MarkedRecord(0);
        r.awbParam1 = 9.25f;
        return r;
    }();
    EXPECT_EQ(
        memcmp(&before, &(const PerFrameParam&)Send(before, PERFRAME_CMD_SAVE_AWB), sizeof(before)),
        0);
    EXPECT_TRUE(asic.records().empty());
    const PerFrameParam request = Request(4);
    const float a = request.awbParam1;
    EXPECT_EQ(a, 9.25f);
    EXPECT_EQ(UpdateLogs(), (std::vector<std::string>{
                                kUpdate + "save AWB params reqId: 0",
                                kUpdate + "using resultReqId: 0 AWB params to update reqId: 4",
                            }));
}

// The type goes 5, 3, 5 so that the flag must both clear and come back: each result reads it anew.
// Request 10 makes the flag visible, as the result itself is forwarded without a change.
TEST_F(ForwardingTest, ResultIsForwardedUnchangedAndRefreshesTheEngineerFlag) {
    struct Case {
        int32_t engineerType;
        uint8_t expectedFlag;
    };
    EngineerMode(0);
    for (const Case& c : {Case{5, 1}, Case{3, 0}, Case{5, 1}}) {
        host::SetEngineerType(c.engineerType);
        const PerFrameParam before = MarkedRecord(100);
        const PerFrameParam after = Send(before, PERFRAME_CMD_RESULT);
        EXPECT_EQ(memcmp(&before, &after, sizeof(before)), 0);
        EXPECT_EQ(memcmp(&asic.records().back(), &before, sizeof(before)), 0);
        EXPECT_EQ(Request(10).isEngineerMode, c.expectedFlag);
    }
    EXPECT_EQ(CountLogged(kUpdate + "resultReqId: 100 update to ASICHAL"), 3u);
}

// Id 0x180000005 keeps 0x80000005, which is -2147483643 as a signed number. Request 0x100000003
// prints as 3 yet logs no carry-over lines, so that decision uses the full 64-bit id and not the
// printed one.
TEST_F(ForwardingTest, RequestIdsArePrintedAsTheirLow32BitsSigned) {
    SaveAWB(0x180000005ull, 0, 0, 0, 0);
    Result(0xFFFFFFFFull, 0, 0);
    Request(0x100000003ull);
    EXPECT_EQ(UpdateLogs(), (std::vector<std::string>{
                                kUpdate + "save AWB params reqId: -2147483643",
                                kUpdate + "resultReqId: -1 update to ASICHAL",
                                kUpdate + "using resultReqId: -2147483643 AWB params to update "
                                          "reqId: 3",
                            }));
}

// Values outside the three commands still pass through the GC1 check, one status line per call,
// but nothing is stored in the log under the update prefix, forwarded or written to the record.
TEST_F(ForwardingTest, UnknownCommandRunsOnlyTheChecks) {
    const PerFrameParam before = MarkedRecord(7);
    for (int32_t cmd : {3, -1, 1000}) {
        const PerFrameParam after = Send(before, static_cast<PerFrame_CMD>(cmd));
        EXPECT_EQ(memcmp(&before, &after, sizeof(before)), 0);
    }
    EXPECT_TRUE(asic.records().empty());
    EXPECT_TRUE(UpdateLogs().empty());
    EXPECT_EQ(CountLogged(kCheck + "egStatus value"), 3u) << "the GC1 check still runs";
}

}  // namespace
}  // namespace zovtest
