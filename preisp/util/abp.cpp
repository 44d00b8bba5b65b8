/*
 * Writes the result of the factory ABP self test into camera metadata. In engineer mode, and when
 * the factory test property names this test, the CRC error property is turned into a number and
 * stored under one tag, either as a new entry or over the first item of an existing one. Whatever
 * the mode, the tag is then read back and logged.
 */
#include <cutils/properties.h>
#include <mtkcam/utils/metadata/IMetadata.h>

#include <cstdlib>
#include <cstring>

#include "ZovAZORora.h"
#include "logging.h"
#include "provider.h"

namespace {

constexpr NSCam::IMetadata::Tag_t kGC1CrcToolingTestTag =
    0x900d00bb;  // TESK_FEEDBACK_GC1CRCTOOLINGTEST
constexpr char kFactoryTestItemProperty[] = "debug.camera.factorytestItem";
constexpr char kCrcErrorProperty[] = "vendor.camera.crcError";
constexpr char kABPTestItem[] = "GC1_SELF_TEST_ABP";

// What atoi gives, without its undefined behaviour for a value out of range.
int ToInt(const char* text) { return static_cast<int>(strtol(text, nullptr, 10)); }

}  // namespace

void ZovAZORora::ABPTestForGC1(NSCam::IMetadata* metadata) {
    if (metadata == nullptr) {
        ZLOGD("metadata is nullptr");
        return;
    }
    if (queryEngineerType() == zov::kEngineerTypeEngineerMode) {
        char testItem[128];
        memset(testItem, 0, sizeof(testItem));
        property_get(kFactoryTestItemProperty, testItem, "-1");
        ZLOGD("query debug.camera.factorytestItem value: %s", testItem);

        char crcText[128];
        memset(crcText, 0, sizeof(crcText));
        // With the property missing, the default "-1" is parsed and stored as -1, which keeps it
        // apart from a reported 0.
        property_get(kCrcErrorProperty, crcText, "-1");
        ZLOGD("query vendor.camera.crcError value(char): %s", crcText);
        const int crcError = ToInt(crcText);

        if (strcmp(testItem, kABPTestItem) == 0) {
            ZLOGD("icmode = GC1_SELF_TEST_ABP");
            NSCam::IMetadata::IEntry entry = metadata->entryFor(kGC1CrcToolingTestTag, false);
            // itemAt and replaceItemAt address item 0, so an empty entry takes the setEntry path
            // instead.
            if (entry.isEmpty()) {
                NSCam::IMetadata::setEntry<int>(metadata, kGC1CrcToolingTestTag, crcError);
                ZLOGD("set TESK_FEEDBACK_GC1CRCTOOLINGTEST");
            } else {
                ZLOGD("query gc1crResult:%d", entry.itemAt<int>(0));
                entry.replaceItemAt<int>(0, crcError);
                // The entry may be a copy: write it back, or the tooling reads a stale result.
                metadata->update(kGC1CrcToolingTestTag, entry);
            }
        }
    }

    // Fetched afresh, so the log shows what the metadata holds now and not the local entry edited
    // above.
    const NSCam::IMetadata::IEntry result = metadata->entryFor(kGC1CrcToolingTestTag, false);
    if (result.isEmpty()) {
        ZLOGD("TESK_FEEDBACK_GC1CRCTOOLINGTEST is null");
    } else {
        ZLOGD("query gc1crResult test:%d", result.itemAt<int>(0));
    }
}
