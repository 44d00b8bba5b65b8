/*
 * Checks the host implementations of Android properties, logging and binder service lookup, and of
 * the NSCam sensor list and metadata, through the same calls that device code makes. The host::
 * functions set up or remove state, then the platform-style call is made and its result compared.
 * Properties, log echo, the provider and the sensor list are process-wide, so tests put them into
 * a known state before relying on them. The metadata tests use only local objects.
 */
#include <android/binder_ibinder.h>
#include <android/binder_manager.h>
#include <android/log.h>
#include <cutils/properties.h>
#include <gtest/gtest.h>
#include <mtkcam/drv/IHalSensor.h>
#include <mtkcam/utils/metadata/IMetadata.h>

#include <chrono>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

#include "host_log.h"
#include "host_properties.h"
#include "host_provider.h"
#include "host_sensors.h"

namespace {

class HostPropertiesTest : public ::testing::Test {
protected:
    // The property store outlives a single test, so without this a key set by one test could hide
    // the default expected by the next.
    void SetUp() override { host::ClearAllProperties(); }
};

TEST_F(HostPropertiesTest, GetFollowsAndroid) {
    char value[PROPERTY_VALUE_MAX];
    EXPECT_EQ(property_get("k", value, "dflt"), 4);
    EXPECT_STREQ(value, "dflt");
    // A null default yields an empty string and length 0, and must overwrite the "dflt" still in
    // the buffer.
    EXPECT_EQ(property_get("k", value, nullptr), 0);
    EXPECT_STREQ(value, "");

    host::SetProperty("k", "abc");
    EXPECT_EQ(property_get("k", value, "dflt"), 3);
    EXPECT_STREQ(value, "abc");

    host::SetProperty("k", "");  // empty is the same as unset
    EXPECT_EQ(property_get("k", value, "dflt"), 4);

    const std::string longest(PROPERTY_VALUE_MAX - 1, 'v');
    host::SetProperty("k", longest);
    EXPECT_EQ(property_get("k", value, ""), PROPERTY_VALUE_MAX - 1);
    EXPECT_EQ(std::string(value), longest);

    host::ClearProperty("k");
    const std::string longDefault(200, 'd');
    // A default is cut to fit rather than refused: 200 characters become 91 plus the terminator,
    // and the return value is the cut length.
    EXPECT_EQ(property_get("k", value, longDefault.c_str()), PROPERTY_VALUE_MAX - 1);
}

TEST_F(HostPropertiesTest, ValueTooLongForAPhoneIsRefused) {
    try {
        // This is one character more than the longest value accepted, since the terminator needs
        // the last place in the buffer.
        host::SetProperty("vendor.k", std::string(PROPERTY_VALUE_MAX, 'v'));
        FAIL() << "no error";
    } catch (const std::length_error& e) {
        EXPECT_NE(std::string(e.what()).find("vendor.k"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("91"), std::string::npos) << e.what();
    }
    // SetUp left the key unset, so length 0 shows that the refusal came before any change to the
    // store.
    char value[PROPERTY_VALUE_MAX];
    EXPECT_EQ(property_get("vendor.k", value, ""), 0) << "nothing stored";
}

TEST_F(HostPropertiesTest, Int32ParsesLikeStrtoimaxBaseZero) {
    struct Case {
        const char* text;  // null: unset
        int32_t expected;
    };
    // The default -77 is no row's parsed value, so seeing it means parsing failed. Trailing text
    // is ignored, which is why " 0x" gives 0: the zero parses and the x ends the number. Values
    // outside int32 give the default and are not clamped, as 2147483648 shows.
    const Case cases[] = {
        {nullptr, -77},
        {"0x10", 16},
        {"010", 8},
        {"  -5", -5},
        {"+7", 7},
        {"12abc", 12},
        {"abc", -77},
        {"-", -77},
        {"2147483647", 2147483647},
        {"-2147483648", INT32_MIN},
        {"2147483648", -77},
        {"-2147483649", -77},
        {"99999999999999999999999", -77},
        {"0", 0},
        {" 0x", 0},
    };
    for (const Case& c : cases) {
        if (c.text != nullptr) {
            host::SetProperty("n", c.text);
        } else {
            host::ClearProperty("n");
        }
        EXPECT_EQ(property_get_int32("n", -77), c.expected) << (c.text ? c.text : "(unset)");
    }
}

TEST(HostLogTest, EchoPrintsLogcatStyleLines) {
    host::SetLogEcho(true);
    testing::internal::CaptureStderr();
    // Priority 3 prints as D and 5 as W, and each message gets its own newline.
    __android_log_print(3, "ZovAZORora", "[%s] value %d", "Op", 4);
    __android_log_print(5, "ZovAZORora", "warned");
    const std::string err = testing::internal::GetCapturedStderr();
    host::SetLogEcho(false);
    EXPECT_EQ(err, "D ZovAZORora: [Op] value 4\nW ZovAZORora: warned\n");
}

// getService keeps asking for an absent service, as a phone's does; checkService answers once.
TEST(HostBinderTest, GetServicePollsForAnAbsentServiceAndCheckServiceDoesNot) {
    const char* instance = "vendor.tesk.hardware.teskcameraprovider.ITeskCameraProvider/default";
    host::RemoveProvider();
    EXPECT_EQ(AServiceManager_checkService(instance), nullptr);

    host::SetGetServicePollMs(0);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    EXPECT_EQ(AServiceManager_getService(instance), nullptr) << "a poll time of 0 asks once";

    host::SetGetServicePollMs(5000);
    // The counters run on across tests, so only the growth from here is compared.
    const uint64_t lookups = host::ServiceLookups();
    const uint64_t calls = host::GetServiceCalls();
    // The main thread blocks inside getService, so registration has to come from another thread,
    // well within the 5000 ms limit.
    std::thread provider([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        host::RegisterProvider();
    });
    AIBinder* binder = AServiceManager_getService(instance);
#pragma GCC diagnostic pop
    // Join before the ASSERT, which returns on failure; destroying a thread that is still joinable
    // ends the process.
    provider.join();
    ASSERT_NE(binder, nullptr) << "found by a later poll";
    AIBinder_decStrong(binder);
    EXPECT_EQ(host::GetServiceCalls(), calls + 1);
    // One miss and one later hit make at least two lookups within a single getService call; the
    // exact number depends on timing.
    EXPECT_GE(host::ServiceLookups(), lookups + 2);

    binder = AServiceManager_checkService(instance);
    ASSERT_NE(binder, nullptr);
    AIBinder_decStrong(binder);
    host::RemoveProvider();
}

TEST(HostSensorsTest, TheListOwnsOneSensorPerIndex) {
    EXPECT_EQ(NSCam::IHalSensorList::get(), nullptr);
    host::InstallSensorList();
    host::SetSensor(1, host::SensorConfig{});
    NSCam::IHalSensorList* list = NSCam::IHalSensorList::get();
    ASSERT_NE(list, nullptr);
    NSCam::IHalSensor* sensor = list->createSensor("me", 1);
    EXPECT_NE(sensor, nullptr);
    // Asking again for the same index returns the same pointer, so callers share the sensor and do
    // not delete it.
    EXPECT_EQ(list->createSensor("me", 1), sensor);
    EXPECT_EQ(list->createSensor("me", 2), nullptr);
    host::RemoveSensorList();
    EXPECT_EQ(NSCam::IHalSensorList::get(), nullptr);
}

constexpr NSCam::IMetadata::Tag_t kTag = 0x900d00bb;

TEST(HostMetadataTest, EntriesByValueAreIndependentCopies) {
    NSCam::IMetadata metadata;
    EXPECT_TRUE(metadata.entryFor(kTag, false).isEmpty());
    NSCam::IMetadata::setEntry<int>(&metadata, kTag, 7);

    NSCam::IMetadata::IEntry copy = metadata.entryFor(kTag, false);
    copy.replaceItemAt<int>(0, 3);
    copy.push_back<int>(4);
    EXPECT_EQ(metadata.entryFor(kTag, false).itemAt<int>(0), 7);
    EXPECT_EQ(metadata.entryFor(kTag, false).count(), 1u);

    // update replaces the whole entry, so {7} becomes {3, 4}.
    metadata.update(kTag, copy);
    EXPECT_EQ(metadata.entryFor(kTag, false).itemAt<int>(0), 3);
    EXPECT_EQ(metadata.entryFor(kTag, false).count(), 2u);
}

TEST(HostMetadataTest, EntriesByReferenceWriteThroughWithTheirCopies) {
    NSCam::IMetadata metadata;
    // Binding to an absent tag is allowed; the first push_back then makes the entry visible in the
    // metadata.
    NSCam::IMetadata::IEntry bound = metadata.entryFor(kTag, true);
    EXPECT_TRUE(bound.isEmpty());
    bound.push_back<int>(1);
    EXPECT_EQ(metadata.entryFor(kTag, false).itemAt<int>(0), 1);

    // Copying a bound entry keeps the binding, so the 9 written here shows up in both the metadata
    // and the first entry.
    NSCam::IMetadata::IEntry alsoBound = bound;
    alsoBound.replaceItemAt<int>(0, 9);
    EXPECT_EQ(metadata.entryFor(kTag, false).itemAt<int>(0), 9);
    EXPECT_EQ(bound.itemAt<int>(0), 9);

    NSCam::IMetadata copied = metadata;
    bound.replaceItemAt<int>(0, 2);
    EXPECT_EQ(copied.entryFor(kTag, false).itemAt<int>(0), 9) << "a copied metadata stands alone";
}

}  // namespace
