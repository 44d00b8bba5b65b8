/*
 * Pins the memory layout of PerFrameParam and the values of PerFrame_CMD, which the ASIC HAL reads
 * as raw bytes. The static assertions stop the build when a size or offset moves; the tests then
 * write fields by name and look at the bytes that changed. A field added or resized has to keep
 * the later offsets, or these checks fail.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

#include "ZovAZORora.h"

namespace {

static_assert(sizeof(PerFrameParam) == 85, "the ASIC HAL reads 85 bytes");
// With natural alignment reqId would move from byte 7 to byte 8, and everything behind it would
// shift.
static_assert(alignof(PerFrameParam) == 1, "the record is packed");
static_assert(offsetof(PerFrameParam, isDCG) == 0);
static_assert(offsetof(PerFrameParam, isEngineerMode) == 1);
static_assert(offsetof(PerFrameParam, reserved0) == 2);
// reserved0 fills bytes 2 to 6, so reqId starts at an odd address and must not be bound to a plain
// uint64_t reference.
static_assert(offsetof(PerFrameParam, reqId) == 7);
static_assert(offsetof(PerFrameParam, sensorIndex) == 15);
static_assert(offsetof(PerFrameParam, awbParam1) == 19);
static_assert(offsetof(PerFrameParam, awbParam2) == 23);
static_assert(offsetof(PerFrameParam, awbParam3) == 27);
static_assert(offsetof(PerFrameParam, awbParam4) == 31);
static_assert(offsetof(PerFrameParam, reserved1) == 35);
static_assert(offsetof(PerFrameParam, sensorMode) == 39);
static_assert(offsetof(PerFrameParam, VCID) == 43);
// VCID holds 22 bytes: 43 + 22 = 65.
static_assert(offsetof(PerFrameParam, exposureMarginInUs) == 65);
static_assert(offsetof(PerFrameParam, readMarginInUs) == 69);
static_assert(offsetof(PerFrameParam, readoutLength) == 73);
// The reserved tail runs from byte 77 to the end of the record, 85 - 77 = 8 bytes.
static_assert(offsetof(PerFrameParam, reserved2) == 77);
static_assert(sizeof(PerFrame_CMD) == 4);

// Each field written through its name lands at the byte the ASIC HAL reads it from.
TEST(PerFrameParamTest, FieldsLandAtTheirBytes) {
    struct Case {
        const char* field;
        size_t offset;
        size_t width;
        // The lambdas below capture nothing, so they convert to this plain function pointer.
        void (*write)(PerFrameParam&);
    };
    // Each write sets all bits of its field: -1 in four bytes is FF FF FF FF, and memset does the
    // same whatever the field's type. The reserved ranges have no row.
    const Case cases[] = {
        {"isDCG", 0, 1, [](PerFrameParam& r) { r.isDCG = 0xFF; }},
        {"isEngineerMode", 1, 1, [](PerFrameParam& r) { r.isEngineerMode = 0xFF; }},
        {"reqId", 7, 8, [](PerFrameParam& r) { r.reqId = ~0ull; }},
        {"sensorIndex", 15, 4, [](PerFrameParam& r) { r.sensorIndex = -1; }},
        {"awbParam1", 19, 4, [](PerFrameParam& r) { memset(&r.awbParam1, 0xFF, 4); }},
        {"awbParam2", 23, 4, [](PerFrameParam& r) { memset(&r.awbParam2, 0xFF, 4); }},
        {"awbParam3", 27, 4, [](PerFrameParam& r) { memset(&r.awbParam3, 0xFF, 4); }},
        {"awbParam4", 31, 4, [](PerFrameParam& r) { r.awbParam4 = -1; }},
        {"sensorMode", 39, 4, [](PerFrameParam& r) { r.sensorMode = -1; }},
        {"VCID", 43, 22, [](PerFrameParam& r) { memset(r.VCID, 0xFF, sizeof(r.VCID)); }},
        {"exposureMarginInUs", 65, 4, [](PerFrameParam& r) { r.exposureMarginInUs = -1; }},
        {"readMarginInUs", 69, 4, [](PerFrameParam& r) { r.readMarginInUs = -1; }},
        {"readoutLength", 73, 4, [](PerFrameParam& r) { r.readoutLength = -1; }},
    };
    for (const Case& c : cases) {
        PerFrameParam record;
        memset(&record, 0, sizeof(record));
        c.write(record);
        const auto* bytes = reinterpret_cast<const uint8_t*>(&record);
        for (size_t i = 0; i < sizeof(record); ++i) {
            // For sensorIndex, bytes 15 to 18 must be FF, and 14 and 19 must stay 0, so a wrong
            // width fails as well as a wrong offset.
            const bool inField = i >= c.offset && i < c.offset + c.width;
            EXPECT_EQ(bytes[i], inField ? 0xFF : 0x00) << c.field << " byte " << i;
        }
    }
}

TEST(PerFrameParamTest, ReqIdIsLittleEndianAndRecordsFollowWithoutGap) {
    PerFrameParam records[2];
    memset(records, 0, sizeof(records));
    records[1].reqId = 1;
    const auto* bytes = reinterpret_cast<const uint8_t*>(records);
    EXPECT_EQ(sizeof(records), 170u);
    // The second record begins at byte 85 and its reqId at byte 92, where the lowest byte of the
    // value 1 must lie.
    EXPECT_EQ(bytes[85 + 7], 1);
    for (int i = 8; i < 15; ++i) EXPECT_EQ(bytes[85 + i], 0) << i;
}

TEST(PerFrameCmdTest, ValuesAndAnyValueIsValid) {
    EXPECT_EQ(static_cast<int32_t>(PERFRAME_CMD_RESULT), 0);
    EXPECT_EQ(static_cast<int32_t>(PERFRAME_CMD_SAVE_AWB), 1);
    EXPECT_EQ(static_cast<int32_t>(PERFRAME_CMD_REQUEST), 2);
    // No enumerator has the value -7; the cast is defined for it because the enum has a fixed
    // underlying type.
    const PerFrame_CMD other = static_cast<PerFrame_CMD>(-7);
    EXPECT_EQ(static_cast<int32_t>(other), -7);
}

}  // namespace
