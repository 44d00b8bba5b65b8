#pragma once

#include <android/binder_ibinder.h>
#include <android/binder_status.h>

namespace ndk {

// Owns one strong reference.
class SpAIBinder {
public:
    SpAIBinder();
    explicit SpAIBinder(AIBinder* binder);  // takes over the reference it is given
    SpAIBinder(const SpAIBinder& other);
    SpAIBinder& operator=(const SpAIBinder& other);
    ~SpAIBinder();
    AIBinder* get() const;

private:
    AIBinder* mBinder;
};

// Owns one status; the destructor calls AStatus_delete.
class ScopedAStatus {
public:
    ScopedAStatus();
    explicit ScopedAStatus(AStatus* status);
    ScopedAStatus(ScopedAStatus&& other) noexcept;
    ScopedAStatus& operator=(ScopedAStatus&& other) noexcept;
    ~ScopedAStatus();
    AStatus* get() const;
    bool isOk() const;

private:
    AStatus* mStatus;
};

}  // namespace ndk
