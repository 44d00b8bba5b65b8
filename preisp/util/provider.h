#pragma once

#include <aidl/vendor/tesk/hardware/teskcameraprovider/ITeskCameraProvider.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

namespace zov {

constexpr int32_t kEngineerTypeEngineerMode = 5;  // ENGINEER_TYPE_ENGINEER_MODE

// The process-wide provider proxy. Filled by the first successful lookup, never replaced, and
// released at exit or unload. Its storage is never destroyed, so a call racing the exit finds
// an empty cache rather than a destroyed one.
struct ProviderCache {
    std::mutex mutex;                  // serializes filling and the release
    std::atomic<bool> filled{false};   // proxy may be copied without the mutex
    std::atomic<uint32_t> copying{0};  // copies under way without the mutex
    std::shared_ptr<aidl::vendor::tesk::hardware::teskcameraprovider::ITeskCameraProvider>
        proxy;              // written under mutex, while filled is false and nobody copies
    bool released = false;  // guarded by mutex
};

// The singleton constructs the cache first, so that the cache is released after it: a watchdog
// stopped at exit may still ask the provider on its way out.
ProviderCache& GetProviderCache();

}  // namespace zov
