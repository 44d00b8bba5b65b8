// One run at a time writes a store. A run holds an exclusive lock on the file beside the store
// (STORE-lock) for as long as it runs, and writes there who it is, so that another run can say
// whom it waits for. The kernel lets go of the lock when the run ends, however it ends.
//
//   gc1fleet::StoreLock lock;
//   std::string holder;
//   switch (lock.Take("night.db", "pid 12, started ...", /*wait=*/true, onWait, &holder, &error))
#pragma once

#include <functional>
#include <string>

namespace gc1fleet {

class StoreLock {
public:
    enum class Result { kHeld, kBusy, kFailed };

    StoreLock() = default;
    StoreLock(const StoreLock&) = delete;
    StoreLock& operator=(const StoreLock&) = delete;
    ~StoreLock();

    // Takes the lock of storePath and writes self into it. When another run holds it, *holder
    // says who (as that run wrote itself), and either waiting(*holder) is called and the lock
    // waited for, or, with wait false, kBusy is returned.
    Result Take(const std::string& storePath, const std::string& self, bool wait,
                const std::function<void(const std::string&)>& waiting, std::string* holder,
                std::string* error);

private:
    int mFd = -1;
};

// The lock file of the store at storePath.
std::string LockPath(const std::string& storePath);

}  // namespace gc1fleet
