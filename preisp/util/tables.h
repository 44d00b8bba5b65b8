// Calls into the registered tables, and their handover.
//
// Every read of a table pointer, every test of a callable and every call of one happens inside a
// TableCall. It takes a free slot of its kind with the generation of the table it reads, and
// its thread, without a lock (or, with every slot taken, links itself under mTableMutex). A
// registration made outside every callback publishes the new table, raises the generation and
// waits, with no lock held, until no call of an older generation is under way; so an owner may
// free a table once such a registration has returned. A registration from a thread that is
// inside a table call only publishes: the thread it would wait for may be waiting for this one.
//
//   ZovAZORora::TableCall<VendorHalFunctions> call(*this, mVendorHalFunctions, mVendorCalls);
//   VendorHalFunctions* table = call.table();
//   if (table == nullptr || !table->RecoveryCallback) { call.Leave(); ...log...; return; }
//   table->RecoveryCallback(arg);
#pragma once

#include <atomic>
#include <mutex>
#include <thread>

#include "ZovAZORora.h"

template <typename Table>
class ZovAZORora::TableCall {
public:
    TableCall(ZovAZORora& lib, const std::atomic<Table*>& table, TableCalls& calls)
        : mLib(lib), mCalls(calls) {
        const std::thread::id self = std::this_thread::get_id();
        // The generation before the table: a registration that raises it after the slot is
        // taken sees this call and waits for it.
        const uint64_t word = calls.generation.load() << 1 | 1;
        for (TableCallSlot& slot : calls.slots) {
            uint64_t free = 0;
            if (slot.word.compare_exchange_strong(free, word)) {
                slot.thread.store(self, std::memory_order_relaxed);
                mTable = table.load();
                mSlot = &slot;
                return;
            }
        }
        std::lock_guard<std::mutex> lock(mLib.mTableMutex);
        mNode.prev = nullptr;
        mNode.next = mLib.mTableCallOverflow;
        mNode.thread = self;
        mNode.kind = &mCalls;
        mNode.generation = calls.generation.load();
        if (mNode.next != nullptr) mNode.next->prev = &mNode;
        mLib.mTableCallOverflow = &mNode;
        mTable = table.load();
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
            mSlot->thread.store(std::thread::id(), std::memory_order_relaxed);
            mSlot->word.store(0);
            if (mLib.mTableRegistrationsWaiting.load() == 0) return;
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
    ZovAZORora& mLib;
    TableCalls& mCalls;
    Table* mTable = nullptr;
    TableCallSlot* mSlot = nullptr;
    TableCallNode mNode;
    bool mLeft = false;
};
