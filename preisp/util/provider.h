#pragma once

#include <aidl/vendor/tesk/hardware/teskcameraprovider/ITeskCameraProvider.h>

#include <atomic>
#include <memory>
#include <mutex>

namespace zov {

constexpr int32_t kEngineerTypeEngineerMode = 5;  // ENGINEER_TYPE_ENGINEER_MODE

// The process-wide provider proxy. Filled by the first successful lookup, never replaced.
struct ProviderCache {
    std::mutex mutex;  // serializes filling
    std::atomic<bool> filled{false};
    std::shared_ptr<aidl::vendor::tesk::hardware::teskcameraprovider::ITeskCameraProvider>
        proxy;  // written once under mutex before filled is set; read freely after
};

// The singleton constructs the cache first, so that the cache outlives it: a watchdog stopped
// by the singleton's destructor may still ask the provider on its way out.
ProviderCache& GetProviderCache();

}  // namespace zov
