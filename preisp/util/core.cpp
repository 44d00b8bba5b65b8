// The object, the registration of the two tables and their handover, and what a fork leaves of
// them in the child.
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <thread>
#include <utility>

#include "ZovAZORora.h"
#include "checkpoints.h"
#include "clock.h"
#include "logging.h"
#include "provider.h"
#include "tables.h"

namespace {

// How long a registration waits for the calls into the table it replaced.
constexpr int32_t kRegistrationBoundMs = 1000;
// The threads a registration past its bound names; more are counted.
constexpr int kNamedThreads = 8;

// Runs a function when the process exits or the library is unloaded.
struct AtExit {
    void (*run)();
    ~AtExit() { run(); }
};

std::atomic<ZovAZORora*> gInstance{nullptr};

zov::ThreadKeys gKeyStorage;
std::atomic<const zov::ThreadKeys*> gKeys{nullptr};
// Tokens handed out; 0 is none. Where a pointer has 32 bits they wrap after 2^32 threads.
std::atomic<uintptr_t> gLastToken{0};

uintptr_t NewToken() {
    uintptr_t token = gLastToken.fetch_add(1, std::memory_order_relaxed) + 1;
    while (token == 0) token = gLastToken.fetch_add(1, std::memory_order_relaxed) + 1;
    return token;
}

// The table mutex inherits priority: a real-time caller that blocks on it (a call beyond the
// slots, or one that leaves while a registration waits) lends its priority to the holder, a
// registration or a caller at normal priority, which then runs until it releases it instead of
// waiting for its turn among busy threads. Frames take it in no common case, so it costs them
// nothing. The watchdog's mutex does not: every result takes it, and a priority-inheriting lock
// costs more to take. A C library that cannot leaves the mutex as it was.
void InheritPriority(std::mutex& mutex) {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    if (pthread_mutexattr_setprotocol(&attr, PTHREAD_PRIO_INHERIT) == 0) {
        pthread_mutex_init(mutex.native_handle(), &attr);
    }
    pthread_mutexattr_destroy(&attr);
}

}  // namespace

namespace zov {

const ThreadKeys* Keys() { return gKeys.load(std::memory_order_acquire); }

int32_t CurrentTid() {
    const ThreadKeys* keys = Keys();
    if (keys == nullptr) return static_cast<int32_t>(gettid());
    const intptr_t kept = reinterpret_cast<intptr_t>(pthread_getspecific(keys->tid));
    if (kept != 0) return static_cast<int32_t>(kept);
    const int32_t tid = static_cast<int32_t>(gettid());
    SetCurrentTid(tid);
    return tid;
}

void SetCurrentTid(int32_t tid) {
    const ThreadKeys* keys = Keys();
    if (keys == nullptr) return;
    pthread_setspecific(keys->tid, reinterpret_cast<void*>(static_cast<intptr_t>(tid)));
}

uint64_t CurrentThreadToken() {
    const ThreadKeys* keys = Keys();
    if (keys == nullptr) return NewToken();
    const uintptr_t kept = reinterpret_cast<uintptr_t>(pthread_getspecific(keys->token));
    if (kept != 0) return kept;
    const uintptr_t token = NewToken();
    pthread_setspecific(keys->token, reinterpret_cast<void*>(token));
    return token;
}

ThisThread CurrentThread() { return {CurrentThreadToken(), CurrentTid()}; }

uint64_t KnownThreadToken() {
    const ThreadKeys* keys = Keys();
    if (keys == nullptr) return 0;
    return reinterpret_cast<uintptr_t>(pthread_getspecific(keys->token));
}

}  // namespace zov

// A process with no key left to give gets none: the library then works without them.
void ZovAZORora::CreateThreadKeys() {
    if (pthread_key_create(&gKeyStorage.tid, nullptr) != 0) return;
    if (pthread_key_create(&gKeyStorage.token, TableThreadEnded) != 0) {
        pthread_key_delete(gKeyStorage.tid);
        return;
    }
    if (pthread_key_create(&gKeyStorage.run, WatchdogThreadEnded) != 0) {
        pthread_key_delete(gKeyStorage.token);
        pthread_key_delete(gKeyStorage.tid);
        return;
    }
    gKeys.store(&gKeyStorage, std::memory_order_release);
}

ZovAZORora* ZovAZORora::getInstance() {
    alignas(ZovAZORora) static unsigned char storage[sizeof(ZovAZORora)];
    static ZovAZORora* const instance = new (storage) ZovAZORora;
    static const AtExit close{[] { instance->Close(); }};
    // Unregistered when the library is unloaded.
    static const int atFork = [] {
        gInstance.store(instance);
        CreateThreadKeys();  // before any fork, and before any call
        return pthread_atfork(PrepareFork, ParentAfterFork, ChildAfterFork);
    }();
    (void)atFork;
    return instance;
}

ZovAZORora::ZovAZORora()
    : mPreSensorMode(0),
      mPreDCGValue(0),
      mIsEngineerMode(false),
      mSessionId(0),
      mUiMode(0),
      mTimeoutLoopRunning(false),
      mVendorHalFunctions(nullptr),
      mMTKCustomFunctions(nullptr),
      mWatchdogState(WatchdogState::kNone),
      mRearmed(false),
      mShuttingDown(false),
      mWatchdogPasses(nullptr),
      mRefreshChangesNothing(false),
      mTableCallOverflow(nullptr),
      mTableRegistrationsWaiting(0) {
    memset(&mSavedAWBParam, 0, sizeof(mSavedAWBParam));
    InheritPriority(mTableMutex);
    for (TableCalls* calls : {&mVendorCalls, &mPlatformCalls}) {
        calls->generation.store(0);
        calls->replacements = 0;
        for (TableCallSlot& slot : calls->slots) {
            slot.word.store(0);
            slot.owner.store(0);
            slot.tid.store(0);
            slot.table.store(nullptr);
        }
    }
    zov::GetProviderCache();
}

// Runs once, at process exit or library unload. The watchdog must be gone before the library's
// code is unmapped; it wakes at once and asks for no recovery. Calls that come later, from
// threads still running, find every lock alive and start no thread; their registrations wait
// as any other.
//
// The thread-specific keys are deleted last. Neither C library lets the library tell its unload
// from the process's exit (both run this from the same finalizer), and at an unload a key left
// behind is lost to the process and names a destructor whose code is gone. A thread that calls
// in at exit after this works without them: its kernel id is read at each use and each of its
// calls has a token of its own, so none of its registrations is taken for one from inside a
// call, and a thread that ends inside a call then keeps its slot until the process is gone.
void ZovAZORora::Close() {
    std::thread watchdog;
    {
        std::lock_guard<std::mutex> lock(mTimeoutMutex);
        mShuttingDown = true;
        watchdog = std::move(mThread);
        zov::WakeAll(mTimeoutCond);
    }
    if (watchdog.joinable()) {
        // A RecoveryCallback that ends the process runs this on the watchdog itself.
        if (watchdog.get_id() == std::this_thread::get_id()) {
            watchdog.detach();
        } else {
            watchdog.join();
        }
    }
    const zov::ThreadKeys* keys = gKeys.exchange(nullptr);
    if (keys == nullptr) return;
    pthread_key_delete(keys->tid);
    pthread_key_delete(keys->token);
    pthread_key_delete(keys->run);
}

// The child of a fork has only the forking thread. The prepare handler holds every lock of the
// library across the fork, so what the child finds is consistent: it keeps the forking thread's
// own calls (it may fork from a callback, even on the watchdog) and drops the others, which no
// thread will ever leave. Condition variables that the parent's threads waited on are made anew:
// this platform's C library lets a destroy of one wait for those waiters for ever.
void ZovAZORora::PrepareFork() {
    ZovAZORora* lib = gInstance.load();
    lib->mTableMutex.lock();
    lib->mTimeoutMutex.lock();
    zov::GetProviderCache().mutex.lock();
}

void ZovAZORora::ParentAfterFork() {
    ZovAZORora* lib = gInstance.load();
    zov::GetProviderCache().mutex.unlock();
    lib->mTimeoutMutex.unlock();
    lib->mTableMutex.unlock();
}

void ZovAZORora::ChildAfterFork() {
    ZovAZORora* lib = gInstance.load();
    // The forking thread keeps its token in the child, not its kernel id.
    const uint64_t self = zov::KnownThreadToken();
    const int32_t tid = static_cast<int32_t>(gettid());
    zov::SetCurrentTid(tid);
    for (TableCalls* calls : {&lib->mVendorCalls, &lib->mPlatformCalls}) {
        for (TableCallSlot& slot : calls->slots) {
            if ((slot.word.load() & 1) != 0 && self != 0 && slot.owner.load() == self) {
                slot.tid.store(tid);
            } else {
                slot.table.store(nullptr);
                slot.owner.store(0);
                slot.tid.store(0);
                slot.word.store(0);
            }
        }
    }
    // The other threads' nodes are left to the heap: another thread of the parent may have held
    // the allocator's lock as the fork came.
    TableCallNode** link = &lib->mTableCallOverflow;
    TableCallNode* prev = nullptr;
    for (TableCallNode* node = lib->mTableCallOverflow; node != nullptr; node = node->next) {
        if (self == 0 || node->owner != self) continue;
        node->tid = tid;
        node->prev = prev;
        *link = node;
        link = &node->next;
        prev = node;
    }
    *link = nullptr;
    lib->mTableRegistrationsWaiting.store(0);
    new (&lib->mTableCallsDrained) zov::SteadyCondition;

    new (&lib->mTimeoutCond) zov::SteadyCondition;
    lib->mWatchdogPasses = nullptr;  // the passes of the parent's threads
    lib->mRefreshChangesNothing.store(false);
    // The watchdog runs on in the child only if it forked; the parent's thread is forgotten,
    // neither joined nor detached.
    if (!lib->mThread.joinable() || lib->mThread.get_id() != std::this_thread::get_id()) {
        new (&lib->mThread) std::thread;
        lib->mWatchdogState = WatchdogState::kNone;
        lib->mRearmed = false;
    }

    zov::ProviderCache& cache = zov::GetProviderCache();
    cache.copying.store(0);
    cache.mutex.unlock();
    lib->mTimeoutMutex.unlock();
    // Made anew rather than unlocked: a priority-inheriting mutex names its holder by kernel id,
    // which the forking thread has changed, so its unlock would be refused.
    new (&lib->mTableMutex) std::mutex;
    InheritPriority(lib->mTableMutex);
}

bool ZovAZORora::InsideTableCallLocked() const {
    const uint64_t self = zov::KnownThreadToken();
    if (self == 0) return false;
    for (const TableCalls* calls : {&mVendorCalls, &mPlatformCalls}) {
        // A thread reads its own last store to owner, or a later one of another thread: never
        // its own token once it has left the slot.
        for (const TableCallSlot& slot : calls->slots) {
            if ((slot.word.load() & 1) != 0 && slot.owner.load(std::memory_order_relaxed) == self) {
                return true;
            }
        }
    }
    for (const TableCallNode* node = mTableCallOverflow; node != nullptr; node = node->next) {
        if (node->owner == self) return true;
    }
    return false;
}

// A thread that ended inside calls into the tables, without unwinding: by bionic's pthread_exit
// from a callback, or after a longjmp past the library. This runs as the destructor of its
// token's thread-specific value, which every C library runs at a thread's end, after any
// unwinding left the calls it could. Its slots are freed as a leaving call frees them, and its
// calls beyond the slots unlinked: no later thread is taken for it, and no registration waits
// for it.
void ZovAZORora::TableThreadEnded(void* token) {
    ZovAZORora* lib = gInstance.load();
    const uint64_t self = reinterpret_cast<uintptr_t>(token);
    for (TableCalls* calls : {&lib->mVendorCalls, &lib->mPlatformCalls}) {
        for (TableCallSlot& slot : calls->slots) {
            if ((slot.word.load() & 1) != 0 && slot.owner.load(std::memory_order_relaxed) == self) {
                lib->FreeTableCallSlot(slot);
            }
        }
    }
    std::lock_guard<std::mutex> lock(lib->mTableMutex);
    for (TableCallNode* node = lib->mTableCallOverflow; node != nullptr;) {
        TableCallNode* const next = node->next;
        if (node->owner == self) {
            lib->UnlinkTableCallLocked(node);
            delete node;
            lib->mTableCallsDrained.NotifyAll();
        }
        node = next;
    }
}

// The calls of an older generation than the registration's, which it waits for; the threads of
// up to capacity of them go into tids. A slot read as taken with an older generation may have
// been freed and taken again since; waiting for it once more is only cautious. A call that took
// its slot after this read has read the raised generation, and so the new table.
int ZovAZORora::OlderTableCallsLocked(const TableCalls& calls, uint64_t generation, int32_t* tids,
                                      int capacity) const {
    int count = 0;
    for (const TableCallSlot& slot : calls.slots) {
        const uint64_t word = slot.word.load();
        if ((word & 1) == 0 || word >> 1 >= generation) continue;
        if (count < capacity) tids[count] = slot.tid.load(std::memory_order_relaxed);
        ++count;
    }
    for (const TableCallNode* node = mTableCallOverflow; node != nullptr; node = node->next) {
        if (node->kind != &calls || node->generation >= generation) continue;
        if (count < capacity) tids[count] = node->tid;
        ++count;
    }
    return count;
}

template <typename Table>
void ZovAZORora::RegisterTable(const char* operation, const char* kind, std::atomic<Table*>& slot,
                               TableCalls& calls, Table* table) {
    int32_t inside[kNamedThreads];
    int stillInside = 0;
    {
        std::unique_lock<std::mutex> lock(mTableMutex);
        Table* const replaced = slot.exchange(table);
        const uint64_t generation = calls.generation.load() + 1;
        calls.generation.store(generation);
        if (replaced != nullptr && replaced != table) {
            calls.replaced[calls.replacements++ % kReplacedTablesKept] = {replaced, generation};
        }
        if (InsideTableCallLocked()) return;
        // Counted before the first look at the slots: a call that leaves after that look sees
        // the count and wakes this wait.
        mTableRegistrationsWaiting.fetch_add(1);
        // On the monotonic clock whatever the C library: a wall clock set back neither holds
        // the bound back nor, with a callback waiting for this thread, the callback.
        const int64_t deadlineNs =
            zov::SteadyCondition::NowNs() + int64_t{kRegistrationBoundMs} * 1000000;
        while (OlderTableCallsLocked(calls, generation) > 0) {
            zov::Reach(zov::Checkpoint::kRegistrationWaits);
            mTableCallsDrained.WaitUntilNs(lock, deadlineNs);
            if (zov::SteadyCondition::NowNs() >= deadlineNs) {
                zov::Reach(zov::Checkpoint::kRegistrationBound);
                stillInside = OlderTableCallsLocked(calls, generation, inside, kNamedThreads);
                break;
            }
        }
        mTableRegistrationsWaiting.fetch_sub(1);
    }
    if (stillInside == 0) return;
    // Written with no lock held: a logger may call in.
    char threads[kNamedThreads * 12 + 32] = "";
    size_t used = 0;
    for (int i = 0; i < stillInside && i < kNamedThreads; ++i) {
        used += snprintf(threads + used, sizeof(threads) - used, " %d", inside[i]);
    }
    if (stillInside > kNamedThreads) {
        snprintf(threads + used, sizeof(threads) - used, " and %d more",
                 stillInside - kNamedThreads);
    }
    ZOV_LOG(zov::LogLevel::kWarning, operation,
            "%s registration on thread %d gave up after %d ms: calls into the table it replaced "
            "still run on threads%s; free that table only once TableInUse is false",
            kind, zov::CurrentTid(), kRegistrationBoundMs, threads);
}

void ZovAZORora::RegisterASICHalUpdateCallback(void* table) {
    RegisterTable("RegisterASICHalUpdateCallback", "VendorHalFunctions", mVendorHalFunctions,
                  mVendorCalls, static_cast<VendorHalFunctions*>(table));
}

void ZovAZORora::RegisterASICHalPlatformCustomCallback(void* table) {
    RegisterTable("RegisterASICHalPlatformCustomCallback", "MTKCustomFunctions",
                  mMTKCustomFunctions, mPlatformCalls, static_cast<MTKCustomFunctions*>(table));
}

// How long TableInUse waits for a slot that notes no table: a call passes that window in a few
// instructions, or in a scheduler's slice or two when its thread is preempted there; past this it
// still counts.
constexpr auto kUnnotedSlotWait = std::chrono::milliseconds(200);

// Calls of a generation below this may reach table, of its kind's current table and the tables
// it replaced: every call while table is current, the calls before its replacement once it was
// replaced. A table older than those kept was replaced no later than the oldest kept; one never
// registered, none. Under mTableMutex.
uint64_t ZovAZORora::ReachingGenerationLocked(const TableCalls& calls, const void* current,
                                              const void* table) const {
    if (current == table) return UINT64_MAX;
    const uint64_t kept = std::min<uint64_t>(calls.replacements, kReplacedTablesKept);
    for (uint64_t i = 1; i <= kept; ++i) {
        const ReplacedTable& replaced =
            calls.replaced[(calls.replacements - i) % kReplacedTablesKept];
        if (replaced.table == table) return replaced.generation;
    }
    if (calls.replacements <= kReplacedTablesKept) return 0;
    return calls.replaced[calls.replacements % kReplacedTablesKept].generation;
}

// A call inside table, or in a slot that notes no table (just taken, or leaving) and may reach
// it. Such a slot's generation was read before the slot was taken, so a call that read it before a
// replacement may take its slot after it and never reach the replaced table: for a moment, the
// few instructions until it notes its table or frees its slot, this waits to see. Under
// mTableMutex, so that a registration's replacement and its generation are seen together.
bool ZovAZORora::TableInUse(const void* table) {
    if (table == nullptr) return false;
    std::lock_guard<std::mutex> lock(mTableMutex);
    const std::pair<const TableCalls*, const void*> kinds[] = {
        {&mVendorCalls, mVendorHalFunctions.load()}, {&mPlatformCalls, mMTKCustomFunctions.load()}};
    for (const auto& [calls, current] : kinds) {
        const uint64_t reaching = ReachingGenerationLocked(*calls, current, table);
        for (const TableCallSlot& slot : calls->slots) {
            uint64_t word = slot.word.load();
            const void* noted = slot.table.load(std::memory_order_acquire);
            const auto mayReach = [&] {
                return (word & 1) != 0 && noted == nullptr && word >> 1 < reaching;
            };
            const auto deadline = std::chrono::steady_clock::now() + kUnnotedSlotWait;
            while (mayReach() && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::yield();
                word = slot.word.load();
                noted = slot.table.load(std::memory_order_acquire);
            }
            if ((word & 1) != 0 && (noted == table || mayReach())) return true;
        }
    }
    for (const TableCallNode* node = mTableCallOverflow; node != nullptr; node = node->next) {
        if (node->table == table) return true;
    }
    return false;
}
