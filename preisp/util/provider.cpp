#include "provider.h"

#include <android/binder_auto_utils.h>
#include <android/binder_manager.h>

#include <new>
#include <string>
#include <thread>

#include "ZovAZORora.h"

using aidl::vendor::tesk::hardware::teskcameraprovider::ITeskCameraProvider;

namespace zov {

namespace {

void ReleaseProviderCache() {
    ProviderCache& cache = GetProviderCache();
    std::lock_guard<std::mutex> lock(cache.mutex);
    cache.released = true;
    cache.filled.store(false);
    while (cache.copying.load() != 0) std::this_thread::yield();
    cache.proxy.reset();
}

struct ReleaseAtExit {
    ~ReleaseAtExit() { ReleaseProviderCache(); }
};

}  // namespace

ProviderCache& GetProviderCache() {
    alignas(ProviderCache) static unsigned char storage[sizeof(ProviderCache)];
    static ProviderCache* const cache = new (storage) ProviderCache;
    static const ReleaseAtExit release;
    return *cache;
}

}  // namespace zov

std::shared_ptr<ITeskCameraProvider> GetITeskCameraProvider() {
    zov::ProviderCache& cache = zov::GetProviderCache();
    // The count before the test, the release's store before its wait: either this sees the
    // cache emptied, or the release waits for this copy.
    cache.copying.fetch_add(1);
    if (cache.filled.load()) {
        std::shared_ptr<ITeskCameraProvider> copy = cache.proxy;
        cache.copying.fetch_sub(1);
        return copy;
    }
    cache.copying.fetch_sub(1);

    std::shared_ptr<ITeskCameraProvider> proxy;
    {
        // Answers at once: an absent or restarting provider never holds a frame.
        const std::string instance = std::string(ITeskCameraProvider::descriptor) + "/default";
        ndk::SpAIBinder binder(AServiceManager_checkService(instance.c_str()));
        proxy = ITeskCameraProvider::fromBinder(binder);
    }
    std::lock_guard<std::mutex> lock(cache.mutex);
    if (cache.released) return proxy;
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
