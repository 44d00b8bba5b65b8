/*
 * Checks how the library looks up the camera provider service, keeps the proxy it gets, and reads
 * the engineer type through it. The tests change a fake host (provider present, removed or
 * failing), call GetITeskCameraProvider and ZovAZORora::queryEngineerType, then compare the host's
 * counts of lookups, binder references and statuses. Both calls use one cache: it stays empty
 * while the service is missing, and once filled it serves later calls without another lookup.
 */
#include <aidl/vendor/tesk/hardware/teskcameraprovider/ITeskCameraProvider.h>
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "world.h"

namespace zovtest {
namespace {

class ProviderTest : public LibraryTest {};

TEST_F(ProviderTest, MissingServiceIsAskedEveryCallUntilItAppears) {
    const uint64_t before = host::ServiceLookups();
    EXPECT_EQ(GetITeskCameraProvider(), nullptr);
    // This asks the host by itself, since the null result above was not kept: one lookup each
    // makes before + 2. Without a provider the type falls back to 0.
    EXPECT_EQ(ZovAZORora::queryEngineerType(), 0);
    EXPECT_EQ(host::ServiceLookups(), before + 2);

    EngineerMode(5);
    auto first = GetITeskCameraProvider();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(host::ServiceLookups(), before + 3);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(GetITeskCameraProvider().get(), first.get());
    EXPECT_EQ(ZovAZORora::queryEngineerType(), 5);
    EXPECT_EQ(host::ServiceLookups(), before + 3) << "a filled cache never asks again";
    EXPECT_TRUE(Logs().empty()) << "provider access logs nothing";
}

// A phone's getService polls for up to five seconds for an absent service; the library asks in
// every GC1 check, so an absent or restarting provider would hold every frame.
TEST_F(ProviderTest, AnAbsentProviderNeverHoldsAFrame) {
    host::SetGetServicePollMs(60000);
    AsicHal asic;
    lib->RegisterASICHalUpdateCallback(&asic.table);
    Gc1Session();
    // Read after the session is set up, so that lookups made by the set-up are not counted.
    const uint64_t lookups = host::ServiceLookups();
    PerFrameParam record = MarkedRecord(4);
    lib->Update3AParametersToASICHAL(&record, PERFRAME_CMD_RESULT);   // two lookups
    lib->Update3AParametersToASICHAL(&record, PERFRAME_CMD_REQUEST);  // one
    lib->NotifyGC1SensorStatus(0);
    // Two for the result, one for the request and none for NotifyGC1SensorStatus(0) make 3.
    EXPECT_EQ(host::ServiceLookups(), lookups + 3) << "each was asked once, and answered";
    EXPECT_EQ(host::GetServiceCalls(), 0u);
    EXPECT_EQ(asic.records().size(), 2u);
    lib->RegisterASICHalUpdateCallback(nullptr);
    host::SetGetServicePollMs(5000);
}

TEST_F(ProviderTest, EngineerTypeIsWhatTheServiceWrote) {
    host::RegisterProvider();
    struct Case {
        bool answers;
        int32_t written;
        int32_t expected;
    };
    // -9 shows that negative values pass unclamped. In the last row the service holds 5 but gives
    // no answer, so the result is 0; it stands last so that the failing provider affects no other
    // row.
    const Case cases[] = {{true, 5, 5}, {true, 3, 3}, {true, -9, -9}, {true, 0, 0}, {false, 5, 0}};
    for (const Case& c : cases) {
        host::SetEngineerType(c.written);
        if (!c.answers) host::SetProviderFailsWithoutAnswer();
        EXPECT_EQ(ZovAZORora::queryEngineerType(), c.expected);
        EXPECT_EQ(host::LastEngineerTypeSelector(), 1);
    }
    EXPECT_EQ(host::LiveStatuses(), 0) << "every status is released at once";
}

TEST_F(ProviderTest, ExactlyOneReferenceStaysOutstandingAfterAnyNumberOfLookups) {
    EngineerMode(5);
    for (int i = 0; i < 50; ++i) {
        ZovAZORora::queryEngineerType();
        GetITeskCameraProvider();
    }
    // The loop made 100 calls, yet one reference remains: the one the cache holds.
    EXPECT_EQ(host::OutstandingBinderRefs(), 1);
    {
        auto held = GetITeskCameraProvider();
        EXPECT_EQ(host::OutstandingBinderRefs(), 1) << "copies share the proxy's reference";
    }
}

TEST_F(ProviderTest, ConcurrentFirstCallsFillTheCacheOnce) {
    EngineerMode(5);
    constexpr int kThreads = 16;
    // Sized before the threads start, so each writes its own element without a lock; the elements
    // are read after the joins.
    std::vector<const void*> seen(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&seen, i] {
            seen[i] = GetITeskCameraProvider().get();
            ZovAZORora::queryEngineerType();
        });
    }
    for (std::thread& t : threads) t.join();
    for (const void* proxy : seen) {
        // Without this check, 16 null pointers would pass as equal.
        ASSERT_NE(proxy, nullptr);
        EXPECT_EQ(proxy, seen[0]);
    }
    EXPECT_EQ(host::OutstandingBinderRefs(), 1);
}

TEST_F(ProviderTest, ConcurrentCallsWhileMissingNeverFillTheCache) {
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([] {
            // A null result must not be stored as the answer, or the query after EngineerMode(3)
            // would still give 0.
            for (int j = 0; j < 50; ++j) EXPECT_EQ(GetITeskCameraProvider(), nullptr);
        });
    }
    for (std::thread& t : threads) t.join();
    EngineerMode(3);
    EXPECT_EQ(ZovAZORora::queryEngineerType(), 3);
}

TEST_F(ProviderTest, ADeadServiceKeepsItsProxyAndAnswersNothing) {
    EngineerMode(5);
    auto proxy = GetITeskCameraProvider();
    host::RemoveProvider();
    const uint64_t lookups = host::ServiceLookups();
    // The cached proxy is not replaced when its service goes; calls through it give 0, with no new
    // lookup.
    EXPECT_EQ(GetITeskCameraProvider().get(), proxy.get());
    EXPECT_EQ(ZovAZORora::queryEngineerType(), 0);
    EXPECT_EQ(host::ServiceLookups(), lookups);
}

}  // namespace
}  // namespace zovtest
