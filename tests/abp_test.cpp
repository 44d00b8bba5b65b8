/*
 * Checks ABPTestForGC1, which in engineer mode, with the ABP test item set, converts the text of
 * vendor.camera.crcError to a number and stores it under one tag of the caller's metadata. The
 * fixture sets up the mode and the item, and the tests then vary the pointer, the tag already
 * present, the text, the item or the engineer type. Results are read back through TagValue, the
 * captured log or both. The log is compared as a whole vector, so an extra, missing or reordered
 * message fails as well.
 */
#include <gtest/gtest.h>
#include <mtkcam/utils/metadata/IMetadata.h>

#include <optional>
#include <string>
#include <vector>

#include "world.h"

namespace zovtest {
namespace {

constexpr NSCam::IMetadata::Tag_t kTag = 0x900d00bb;
const std::string kAbp = "[ABPTestForGC1] [ABPTestForGC1] ";

// Engineer mode with the ABP test item set, unless a test says otherwise.
class ABPTest : public LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        EngineerMode(5);
        host::SetProperty("debug.camera.factorytestItem", "GC1_SELF_TEST_ABP");
    }
    // Keeps an absent tag apart from a stored -1, which is a real result here: an unset property
    // is written as -1.
    static std::optional<int> TagValue(const NSCam::IMetadata& metadata) {
        const NSCam::IMetadata::IEntry entry = metadata.entryFor(kTag, false);
        if (entry.isEmpty()) return std::nullopt;
        return entry.itemAt<int>(0);
    }
    // Empty at the start of each test, because gtest builds a new fixture object for every TEST_F.
    NSCam::IMetadata metadata;
};

TEST_F(ABPTest, NullMetadataIsRefusedBeforeAnything) {
    // Both counters are read before the call and must be unchanged after it, which shows that the
    // null check precedes the engineer type query and the property reads.
    const uint64_t calls = host::EngineerTypeCalls();
    const uint64_t reads = host::PropertyReads();
    lib->ABPTestForGC1(nullptr);
    EXPECT_EQ(Logs(), std::vector<std::string>{kAbp + "metadata is nullptr"});
    EXPECT_EQ(host::EngineerTypeCalls(), calls);
    EXPECT_EQ(host::PropertyReads(), reads);
}

TEST_F(ABPTest, AbsentTagIsSet) {
    host::SetProperty("vendor.camera.crcError", "3");
    lib->ABPTestForGC1(&metadata);
    EXPECT_EQ(TagValue(metadata), 3);
    EXPECT_EQ(Logs(), (std::vector<std::string>{
                          kAbp + "query debug.camera.factorytestItem value: GC1_SELF_TEST_ABP",
                          kAbp + "query vendor.camera.crcError value(char): 3",
                          kAbp + "icmode = GC1_SELF_TEST_ABP",
                          kAbp + "set TESK_FEEDBACK_GC1CRCTOOLINGTEST",
                          kAbp + "query gc1crResult test:3",
                      }));
}

// The old value 7 is logged first, then the final read logs 3, so the second message proves that
// the write reached the metadata.
TEST_F(ABPTest, PresentTagIsReplacedInTheCallersMetadata) {
    NSCam::IMetadata::setEntry<int>(&metadata, kTag, 7);
    host::SetProperty("vendor.camera.crcError", "3");
    lib->ABPTestForGC1(&metadata);
    EXPECT_EQ(TagValue(metadata), 3) << "the factory tooling must read the new result";
    EXPECT_EQ(Logs(), (std::vector<std::string>{
                          kAbp + "query debug.camera.factorytestItem value: GC1_SELF_TEST_ABP",
                          kAbp + "query vendor.camera.crcError value(char): 3",
                          kAbp + "icmode = GC1_SELF_TEST_ABP",
                          kAbp + "query gc1crResult:7",
                          kAbp + "query gc1crResult test:3",
                      }));
}

TEST_F(ABPTest, CrcTextConvertsAsAtoiDoes) {
    struct Case {
        const char* text;  // null: unset
        int expected;
    };
    // Leading blanks are skipped and conversion stops at the first character that is no digit: "
    // 12a" gives 12, "0x10" stops at the x and gives 0. Text with no number gives 0, unlike an
    // unset property, which gives -1.
    const Case cases[] = {{nullptr, -1}, {"abc", 0},   {" 12a", 12},
                          {"-7", -7},    {"+4", 4},    {"2147483647", 2147483647},
                          {"0x10", 0},   {"\t 5 6", 5}};
    for (const Case& c : cases) {
        if (c.text != nullptr) {
            host::SetProperty("vendor.camera.crcError", c.text);
        } else {
            host::ClearProperty("vendor.camera.crcError");
        }
        NSCam::IMetadata fresh;
        lib->ABPTestForGC1(&fresh);
        EXPECT_EQ(TagValue(fresh), c.expected) << (c.text ? c.text : "(unset)");
    }
}

TEST_F(ABPTest, OnlyTheExactTestItemWrites) {
    // The near misses are one character too long, one too short and the wrong case, so a prefix or
    // case-blind comparison would fail here.
    for (const char* item : {"GC1_SELF_TEST_ABPX", "GC1_SELF_TEST_AB", "gc1_self_test_abp", "-1"}) {
        host::ClearCapturedLogs();
        host::SetProperty("debug.camera.factorytestItem", item);
        lib->ABPTestForGC1(&metadata);
        EXPECT_EQ(TagValue(metadata), std::nullopt) << item;
        EXPECT_EQ(Logs(), (std::vector<std::string>{
                              kAbp + "query debug.camera.factorytestItem value: " + item,
                              kAbp + "query vendor.camera.crcError value(char): -1",
                              kAbp + "TESK_FEEDBACK_GC1CRCTOOLINGTEST is null",
                          }));
    }
}

TEST_F(ABPTest, OutsideEngineerModeOnlyTheFinalReadRuns) {
    NSCam::IMetadata::setEntry<int>(&metadata, kTag, 7);
    // 4 and 6 lie on either side of the accepted 5, so a range test in place of equality would be
    // caught.
    for (int32_t type : {0, 4, 6}) {
        host::ClearCapturedLogs();
        host::SetEngineerType(type);
        const uint64_t reads = host::PropertyReads();
        lib->ABPTestForGC1(&metadata);
        EXPECT_EQ(host::PropertyReads(), reads);
        EXPECT_EQ(Logs(), std::vector<std::string>{kAbp + "query gc1crResult test:7"});
    }
    // A provider that gives no answer must count as outside engineer mode; the fresh metadata also
    // takes the final read through its absent-tag message.
    host::SetProviderFailsWithoutAnswer();
    NSCam::IMetadata empty;
    host::ClearCapturedLogs();
    lib->ABPTestForGC1(&empty);
    EXPECT_EQ(Logs(), std::vector<std::string>{kAbp + "TESK_FEEDBACK_GC1CRCTOOLINGTEST is null"});
}

}  // namespace
}  // namespace zovtest
