/*
 * Plays the binder runtime, the service manager and the camera provider within one process. A
 * lookup returns the registered binder with one reference added, SpAIBinder takes that reference
 * over, and fromBinder wraps it in a proxy whose calls read the answer straight from the shared
 * ServiceManager state. The host functions at the end change that state and read its counters. The
 * mutex guards the registration and the list of binders, while the settings and counters are
 * atomics, so proxy calls take no lock.
 */
#include <aidl/vendor/tesk/hardware/teskcameraprovider/ITeskCameraProvider.h>
#include <android/binder_auto_utils.h>
#include <android/binder_ibinder.h>
#include <android/binder_manager.h>
#include <android/binder_status.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host_provider.h"

// The host's binders are in-process objects: a strong count and a flag that says whether the
// service behind it still lives. They are never freed, so a proxy that outlives the service
// still has a binder to fail on.
struct AIBinder {
    // Starts at zero because the registry's own pointer is not counted; only references held by
    // callers show up here.
    std::atomic<int64_t> strong{0};
    // Goes from true to false once and never back: registering again after a removal makes a new
    // binder, so old proxies stay dead.
    std::atomic<bool> alive{true};
};

struct AStatus {
    bool ok;
};

namespace {

struct ServiceManager {
    std::mutex mutex;
    AIBinder* provider = nullptr;  // guarded by mutex; registered binder or null
    // Removed binders stay listed, so references still held on them are counted by
    // OutstandingBinderRefs.
    std::vector<AIBinder*> all;    // guarded by mutex; every binder ever made
    std::atomic<int32_t> engineerType{0};
    std::atomic<bool> answers{true};
    std::atomic<uint64_t> lookups{0};
    std::atomic<uint64_t> getServiceCalls{0};
    std::atomic<int64_t> getServicePollMs{5000};
    std::atomic<uint64_t> calls{0};
    std::atomic<int32_t> lastSelector{0};
    std::atomic<int64_t> liveStatuses{0};
};

// Never destroyed: the library's provider cache releases its binder at exit, after us.
ServiceManager& GetServiceManager() {
    static ServiceManager* manager = new ServiceManager;
    return *manager;
}

std::string ProviderInstance() {
    return std::string(
               aidl::vendor::tesk::hardware::teskcameraprovider::ITeskCameraProvider::descriptor) +
           "/default";
}

// Each status made here adds one to liveStatuses and AStatus_delete takes it off, so a count above
// zero means that some status is still owned.
AStatus* NewStatus(bool ok) {
    GetServiceManager().liveStatuses.fetch_add(1);
    return new AStatus{ok};
}

class ProviderProxy : public aidl::vendor::tesk::hardware::teskcameraprovider::ITeskCameraProvider {
public:
    explicit ProviderProxy(const ndk::SpAIBinder& binder) : mBinder(binder) {}

    ndk::ScopedAStatus getEngineerType(int32_t in_selector, int32_t* _aidl_return) override {
        ServiceManager& manager = GetServiceManager();
        // Tested before the counters, so a call on a dead binder leaves calls, lastSelector and
        // the caller's output untouched.
        if (!mBinder.get()->alive.load()) return ndk::ScopedAStatus(NewStatus(false));
        manager.calls.fetch_add(1);
        manager.lastSelector.store(in_selector);
        // By now the call has been counted and its selector kept: a service that fails without an
        // answer was still reached.
        if (!manager.answers.load()) return ndk::ScopedAStatus(NewStatus(false));
        *_aidl_return = manager.engineerType.load();
        return ndk::ScopedAStatus(NewStatus(true));
    }

private:
    ndk::SpAIBinder mBinder;
};

}  // namespace

extern "C" void AIBinder_incStrong(AIBinder* binder) {
    if (binder != nullptr) binder->strong.fetch_add(1);
}

// Reaching zero frees nothing; the count is only for bookkeeping.
extern "C" void AIBinder_decStrong(AIBinder* binder) {
    if (binder != nullptr) binder->strong.fetch_sub(1);
}

extern "C" void AStatus_delete(AStatus* status) {
    if (status == nullptr) return;
    GetServiceManager().liveStatuses.fetch_sub(1);
    delete status;
}

extern "C" AIBinder* AServiceManager_checkService(const char* instance) {
    ServiceManager& manager = GetServiceManager();
    manager.lookups.fetch_add(1);
    std::lock_guard<std::mutex> lock(manager.mutex);
    // The null test on instance must come before the comparison, which would read through the
    // pointer.
    if (manager.provider == nullptr || instance == nullptr || ProviderInstance() != instance) {
        return nullptr;
    }
    // Taken under the lock for the caller, who must release it, usually by handing the pointer to
    // an SpAIBinder.
    AIBinder_incStrong(manager.provider);
    return manager.provider;
}

// As on a phone: an absent service is asked for again once a second until the poll time is out.
extern "C" AIBinder* AServiceManager_getService(const char* instance) {
    ServiceManager& manager = GetServiceManager();
    manager.getServiceCalls.fetch_add(1);
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(manager.getServicePollMs.load());
    for (;;) {
        // The lookup comes before the deadline test, so even a poll time of 0 asks once. The mutex
        // is free between lookups, which lets another thread register the provider during the
        // wait.
        if (AIBinder* binder = AServiceManager_checkService(instance)) return binder;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return nullptr;
        // The last sleep is cut to the time left. With a poll time of 2500 ms the lookups fall at
        // about 0, 1, 2 and 2.5 s, so an absent service adds four to lookups and one to
        // getServiceCalls.
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(std::chrono::seconds(1), deadline - now));
    }
}

namespace ndk {

SpAIBinder::SpAIBinder() : mBinder(nullptr) {}
// No increment here: the reference that came with the pointer becomes this object's, and the
// destructor gives it back.
SpAIBinder::SpAIBinder(AIBinder* binder) : mBinder(binder) {}
SpAIBinder::SpAIBinder(const SpAIBinder& other) : mBinder(other.mBinder) {
    AIBinder_incStrong(mBinder);
}
SpAIBinder& SpAIBinder::operator=(const SpAIBinder& other) {
    if (this != &other) {
        // The new reference is taken before the old one is dropped, so the count does not dip when
        // both objects hold the same binder.
        AIBinder_incStrong(other.mBinder);
        AIBinder_decStrong(mBinder);
        mBinder = other.mBinder;
    }
    return *this;
}
SpAIBinder::~SpAIBinder() { AIBinder_decStrong(mBinder); }
AIBinder* SpAIBinder::get() const { return mBinder; }

ScopedAStatus::ScopedAStatus() : mStatus(nullptr) {}
ScopedAStatus::ScopedAStatus(AStatus* status) : mStatus(status) {}
ScopedAStatus::ScopedAStatus(ScopedAStatus&& other) noexcept : mStatus(other.mStatus) {
    // Leaves the source empty, so its destructor deletes nothing and the status is deleted once.
    other.mStatus = nullptr;
}
ScopedAStatus& ScopedAStatus::operator=(ScopedAStatus&& other) noexcept {
    if (this != &other) {
        AStatus_delete(mStatus);
        mStatus = other.mStatus;
        other.mStatus = nullptr;
    }
    return *this;
}
ScopedAStatus::~ScopedAStatus() { AStatus_delete(mStatus); }
AStatus* ScopedAStatus::get() const { return mStatus; }
// A null status counts as success, so a default-constructed or moved-from object reads as ok.
bool ScopedAStatus::isOk() const { return mStatus == nullptr || mStatus->ok; }

}  // namespace ndk

namespace aidl {
namespace vendor {
namespace tesk {
namespace hardware {
namespace teskcameraprovider {

const char* ITeskCameraProvider::descriptor =
    "vendor.tesk.hardware.teskcameraprovider.ITeskCameraProvider";

std::shared_ptr<ITeskCameraProvider> ITeskCameraProvider::fromBinder(
    const ::ndk::SpAIBinder& binder) {
    if (binder.get() == nullptr) return nullptr;
    // The proxy copies the SpAIBinder and so holds a reference of its own: one lookup wrapped this
    // way counts two until the caller's object goes.
    return std::make_shared<ProviderProxy>(binder);
}

}  // namespace teskcameraprovider
}  // namespace hardware
}  // namespace tesk
}  // namespace vendor
}  // namespace aidl

namespace host {

void RegisterProvider() {
    ServiceManager& manager = GetServiceManager();
    std::lock_guard<std::mutex> lock(manager.mutex);
    // Registering twice keeps the first binder, so proxies already made go on working.
    if (manager.provider != nullptr) return;
    manager.provider = new AIBinder;
    manager.all.push_back(manager.provider);
}

void RemoveProvider() {
    ServiceManager& manager = GetServiceManager();
    std::lock_guard<std::mutex> lock(manager.mutex);
    if (manager.provider == nullptr) return;
    // Proxies share this binder object, so clearing the flag makes their later calls fail; the
    // object itself lives on in the list.
    manager.provider->alive.store(false);
    manager.provider = nullptr;
}

void SetEngineerType(int32_t value) {
    ServiceManager& manager = GetServiceManager();
    // Stored before answers is set, so a call that sees the switch from failing to answering also
    // reads the new value.
    manager.engineerType.store(value);
    manager.answers.store(true);
}

void SetProviderFailsWithoutAnswer() { GetServiceManager().answers.store(false); }

uint64_t ServiceLookups() { return GetServiceManager().lookups.load(); }
uint64_t GetServiceCalls() { return GetServiceManager().getServiceCalls.load(); }
void SetGetServicePollMs(int64_t ms) { GetServiceManager().getServicePollMs.store(ms); }
uint64_t EngineerTypeCalls() { return GetServiceManager().calls.load(); }
int32_t LastEngineerTypeSelector() { return GetServiceManager().lastSelector.load(); }
int64_t LiveStatuses() { return GetServiceManager().liveStatuses.load(); }

int64_t OutstandingBinderRefs() {
    ServiceManager& manager = GetServiceManager();
    std::lock_guard<std::mutex> lock(manager.mutex);
    int64_t total = 0;
    for (AIBinder* binder : manager.all) total += binder->strong.load();
    return total;
}

}  // namespace host
