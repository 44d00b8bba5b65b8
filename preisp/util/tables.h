// Calls into the registered tables, and their handover.
//
// Every read of a table pointer, every test of a callable and every call of one happens inside a
// TableCall. It takes a free slot of its kind with the generation of the table it reads, and
// its thread, with one compare-and-swap (or, with every slot taken, links itself under
// mTableMutex), then reads the pointer and notes the table in the slot. A registration made
// outside every callback publishes the new table, raises the generation and waits, with no lock
// held and for one second at most, until no call of an older generation is under way; so an
// owner may free a table once such a registration has returned within its bound, or once
// TableInUse says no call is inside it. A registration from a thread that is inside a table call
// only publishes: the thread it would wait for may be waiting for this one.
//
//   ZovAZORora::TableCall<VendorHalFunctions> call(*this, mVendorHalFunctions, mVendorCalls);
//   VendorHalFunctions* table = call.table();
//   if (table == nullptr || !table->RecoveryCallback) { call.Leave(); ...log...; return; }
//   table->RecoveryCallback(arg);
//
// The memory order of each atomic operation here and in core.cpp, what it pairs with and the
// model case that checks it: memory_orders.md.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

#include "ZovAZORora.h"
#include "checkpoints.h"

namespace zov {

// The calling thread's kernel id, read once per thread and kept in a thread-specific value (not
// a thread_local: a sanitizer's scan of a loaded library's thread-locals at exit may crash); a
// child of fork sets its own anew.
int32_t CurrentTid();
void SetCurrentTid(int32_t tid);

}  // namespace zov

template <typename Table>
class ZovAZORora::TableCall {
public:
    TableCall(ZovAZORora& lib, const std::atomic<Table*>& table, TableCalls& calls)
        : mLib(lib), mCalls(calls) {
        const std::thread::id self = std::this_thread::get_id();
        const int32_t tid = zov::CurrentTid();
        // The generation before the table: a registration that raises it after the slot is
        // taken sees this call and waits for it.
        const uint64_t word = calls.generation.load() << 1 | 1;
        zov::Reach(zov::Checkpoint::kCallBeforeSlot);
        for (TableCallSlot& slot : calls.slots) {
            uint64_t free = 0;
            if (slot.word.compare_exchange_strong(free, word)) {
                slot.thread.store(self, std::memory_order_relaxed);
                slot.tid.store(tid, std::memory_order_relaxed);
                zov::Reach(zov::Checkpoint::kCallTakesSlot);
                mTable = table.load();
                slot.table.store(Noted(), std::memory_order_release);
                mSlot = &slot;
                return;
            }
        }
        std::lock_guard<std::mutex> lock(mLib.mTableMutex);
        mNode.prev = nullptr;
        mNode.next = mLib.mTableCallOverflow;
        mNode.thread = self;
        mNode.tid = tid;
        mNode.kind = &mCalls;
        mNode.generation = calls.generation.load();
        if (mNode.next != nullptr) mNode.next->prev = &mNode;
        mLib.mTableCallOverflow = &mNode;
        mTable = table.load();
        mNode.table = Noted();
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
            mSlot->table.store(nullptr, std::memory_order_relaxed);
            mSlot->thread.store(std::thread::id(), std::memory_order_relaxed);
            mSlot->tid.store(0, std::memory_order_relaxed);
            zov::Reach(zov::Checkpoint::kCallFreesSlot);
            mSlot->word.store(0);
            zov::Reach(zov::Checkpoint::kCallLeaves);
            // After the slot is free: a registration that counted itself before this load is
            // woken; one that counts itself later finds the slot free.
            if (mLib.mTableRegistrationsWaiting.load() == 0) return;
            zov::Reach(zov::Checkpoint::kLeaveWakes);
            std::lock_guard<std::mutex> lock(mLib.mTableMutex);
            mLib.mTableCallsDrained.notify_all();
            return;
        }
        std::lock_guard<std::mutex> lock(mLib.mTableMutex);
        if (mNode.prev != nullptr) {
            mNode.prev->next = mNode.next;
        } else {
            mLib.mTableCallOverflow = mNode.next;
        }
        if (mNode.next != nullptr) mNode.next->prev = mNode.prev;
        mLib.mTableCallsDrained.notify_all();
    }

private:
    // What the slot notes as this call's table: never null once read, so that TableInUse tells
    // a call that has not read it yet.
    const void* Noted() const {
        return mTable != nullptr ? static_cast<const void*>(mTable) : &mCalls;
    }

    ZovAZORora& mLib;
    TableCalls& mCalls;
    Table* mTable = nullptr;
    TableCallSlot* mSlot = nullptr;
    TableCallNode mNode;
    bool mLeft = false;
};
