#include "provider.h"

#include <android/binder_auto_utils.h>
#include <android/binder_manager.h>

#include <string>

#include "ZovAZORora.h"

using aidl::vendor::tesk::hardware::teskcameraprovider::ITeskCameraProvider;

namespace zov {

ProviderCache& GetProviderCache() {
    static ProviderCache cache;
    return cache;
}

}  // namespace zov

std::shared_ptr<ITeskCameraProvider> GetITeskCameraProvider() {
    zov::ProviderCache& cache = zov::GetProviderCache();
    if (cache.filled.load(std::memory_order_acquire)) return cache.proxy;

    std::shared_ptr<ITeskCameraProvider> proxy;
    {
        const std::string instance = std::string(ITeskCameraProvider::descriptor) + "/default";
        ndk::SpAIBinder binder(AServiceManager_getService(instance.c_str()));
        proxy = ITeskCameraProvider::fromBinder(binder);
    }
    std::lock_guard<std::mutex> lock(cache.mutex);
    if (!cache.filled.load(std::memory_order_relaxed) && proxy) {
        cache.proxy = std::move(proxy);
        cache.filled.store(true, std::memory_order_release);
    }
    return cache.proxy;
}

int32_t ZovAZORora::queryEngineerType() {
    int32_t engineerType = 0;
    std::shared_ptr<ITeskCameraProvider> provider = GetITeskCameraProvider();
    // The status is released at once; a failed call leaves whatever the service wrote, or 0.
    if (provider) (void)provider->getEngineerType(1, &engineerType);
    return engineerType;
}
