#pragma once

#include <android/binder_auto_utils.h>

#include <cstdint>
#include <memory>

namespace aidl {
namespace vendor {
namespace tesk {
namespace hardware {
namespace teskcameraprovider {

// The phone's interface has eight methods before getEngineerType; nothing here calls them.
class ITeskCameraProvider {
public:
    static const char* descriptor;
    static std::shared_ptr<ITeskCameraProvider> fromBinder(const ::ndk::SpAIBinder& binder);
    virtual ~ITeskCameraProvider() = default;
    virtual ::ndk::ScopedAStatus getEngineerType(int32_t in_selector, int32_t* _aidl_return) = 0;
};

}  // namespace teskcameraprovider
}  // namespace hardware
}  // namespace tesk
}  // namespace vendor
}  // namespace aidl
