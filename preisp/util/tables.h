// Calls into the registered tables, and their handover.
//
// Every read of a table pointer, every test of a callable and every call of one happens inside a
// TableCall. It takes a free slot of its kind with the generation of the table it reads, and
// its thread's token, with one compare-and-swap (or, with every slot taken, links itself under
// mTableMutex), then reads the pointer and notes the table in the slot. A registration made
// outside every callback publishes the new table, raises the generation and waits, with no lock
// held and for one second at most, until no call of an older generation is under way; so an
// owner may free a table once such a registration has returned within its bound, or once
// TableInUse says no call is inside it. A registration from a thread that is inside a table call
// only publishes: the thread it would wait for may be waiting for this one. A thread that ends
// inside a call, without unwinding (bionic's pthread_exit, a longjmp past the library), leaves
// it when its token's thread-specific value is destroyed (TableThreadEnded).
//
//   ZovAZORora::TableCall<VendorHalFunctions> call(*this, mVendorHalFunctions, mVendorCalls);
//   VendorHalFunctions* table = call.table();
//   if (table == nullptr || !table->RecoveryCallback) { call.Leave(); ...log...; return; }
//   table->RecoveryCallback(arg);
//
// The memory order of each atomic operation here and in core.cpp, what it pairs with and the
// model case that checks it: memory_orders.md.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

#include "ZovAZORora.h"
#include "checkpoints.h"

namespace zov {

// The library's thread-specific keys, made with the instance and deleted when it closes, at exit
// or unload (a key left behind by an unloaded library is lost to the process for good, and its
// destructor's code is gone). Null once deleted: a thread that calls in after that works without
// them, as CurrentTid and CurrentThreadToken say.
struct ThreadKeys {
    pthread_key_t tid;    // the kernel id, as a number
    pthread_key_t token;  // the token, as a number; destroyed by ZovAZORora::TableThreadEnded
    pthread_key_t run;    // the watchdog runs under way; destroyed by WatchdogThreadEnded
};
const ThreadKeys* Keys();

// The calling thread's kernel id, read once per thread and kept in a thread-specific value (not
// a thread_local: a sanitizer's scan of a loaded library's thread-locals at exit may crash); a
// child of fork sets its own anew. Without the keys, read each time.
int32_t CurrentTid();
void SetCurrentTid(int32_t tid);

// The calling thread's token: a number given to no other thread of the process, before or after
// (a thread id is not one: the C library hands an ended thread's id to a later thread). Given at
// the thread's first call and kept in a thread-specific value whose destructor frees, when the
// thread ends, the calls it never left. Without the keys, a new one each time: such a thread is
// never taken for one inside a call, so its registrations wait (for their bound at most).
uint64_t CurrentThreadToken();
// The token the calling thread has, or 0 if it has none yet (so it never took a slot).
uint64_t KnownThreadToken();
// Both, for a table call: its token and its kernel id.
struct ThisThread {
    uint64_t token;
    int32_t tid;
};
ThisThread CurrentThread();

}  // namespace zov

template <typename Table>
class ZovAZORora::TableCall {
public:
    TableCall(ZovAZORora& lib, const std::atomic<Table*>& table, TableCalls& calls)
        : mLib(lib), mCalls(calls) {
        const zov::ThisThread self = zov::CurrentThread();
        // The generation before the table: a registration that raises it after the slot is
        // taken sees this call and waits for it.
        const uint64_t word = calls.generation.load() << 1 | 1;
        zov::Reach(zov::Checkpoint::kCallBeforeSlot);
        for (TableCallSlot& slot : calls.slots) {
            uint64_t free = 0;
            if (slot.word.compare_exchange_strong(free, word)) {
                slot.owner.store(self.token, std::memory_order_relaxed);
                slot.tid.store(self.tid, std::memory_order_relaxed);
                zov::Reach(zov::Checkpoint::kCallTakesSlot);
                mTable = table.load();
                slot.table.store(Noted(), std::memory_order_release);
                mSlot = &slot;
                return;
            }
        }
        TakeOverflow(table, self);
    }
    ~TableCall() { Leave(); }
    TableCall(const TableCall&) = delete;
    TableCall& operator=(const TableCall&) = delete;

    Table* table() const { return mTable; }

    // Ends the call early; the table must not be used afterwards.
    void Leave() {
        if (mLeft) return;
        mLeft = true;
        if (mSlot != nullptr) {
            mLib.FreeTableCallSlot(*mSlot);
            return;
        }
        LeaveOverflow();
    }

private:
    // Out of line, so that the common path stays small enough to inline.
    __attribute__((noinline)) void TakeOverflow(const std::atomic<Table*>& table,
                                                zov::ThisThread self) {
        std::lock_guard<std::mutex> lock(mLib.mTableMutex);
        // A failed allocation ends the process, as a failed threading primitive does.
        mNode = new TableCallNode{nullptr, mLib.mTableCallOverflow,  self.token, self.tid,
                                  &mCalls, mCalls.generation.load(), nullptr};
        if (mNode->next != nullptr) mNode->next->prev = mNode;
        mLib.mTableCallOverflow = mNode;
        mTable = table.load();
        mNode->table = Noted();
    }
    __attribute__((noinline)) void LeaveOverflow() {
        {
            std::lock_guard<std::mutex> lock(mLib.mTableMutex);
            mLib.UnlinkTableCallLocked(mNode);
            mLib.mTableCallsDrained.NotifyAll();
        }
        delete mNode;
    }

    // What the slot notes as this call's table: never null once read, so that TableInUse tells
    // a call that has not read it yet.
    const void* Noted() const {
        return mTable != nullptr ? static_cast<const void*>(mTable) : &mCalls;
    }

    ZovAZORora& mLib;
    TableCalls& mCalls;
    Table* mTable = nullptr;
    TableCallSlot* mSlot = nullptr;
    TableCallNode* mNode = nullptr;
    bool mLeft = false;
};

// Frees a slot, the clearings before the word, and wakes a registration that waits.
inline void ZovAZORora::FreeTableCallSlot(TableCallSlot& slot) {
    slot.table.store(nullptr, std::memory_order_relaxed);
    slot.owner.store(0, std::memory_order_relaxed);
    slot.tid.store(0, std::memory_order_relaxed);
    zov::Reach(zov::Checkpoint::kCallFreesSlot);
    slot.word.store(0);
    zov::Reach(zov::Checkpoint::kCallLeaves);
    // After the slot is free: a registration that counted itself before this load is woken; one
    // that counts itself later finds the slot free.
    const bool registrationWaits = mTableRegistrationsWaiting.load() != 0;
    zov::Reach(zov::Checkpoint::kCallSawWaiting);
    if (!registrationWaits) return;
    zov::Reach(zov::Checkpoint::kLeaveWakes);
    std::lock_guard<std::mutex> lock(mTableMutex);
    mTableCallsDrained.NotifyAll();
}

inline void ZovAZORora::UnlinkTableCallLocked(TableCallNode* node) {
    if (node->prev != nullptr) {
        node->prev->next = node->next;
    } else {
        mTableCallOverflow = node->next;
    }
    if (node->next != nullptr) node->next->prev = node->prev;
}
