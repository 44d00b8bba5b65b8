// Calls into the registered tables, and their handover.
//
// Every read of a table pointer, every test of a callable and every call of one happens inside a
// TableCall, which counts itself in the calls under way into that kind of table and links itself,
// with its thread, into the calls in flight. A registration made outside every callback waits,
// with no lock held, until the calls into the tables it replaced have left; so an owner may free
// a table once such a registration has returned. A registration from a thread that is inside a
// table call only publishes: the thread it would wait for may be waiting for this one.
//
//   ZovAZORora::TableCall<VendorHalFunctions> call(*this, mVendorHalFunctions, mVendorCalls);
//   VendorHalFunctions* table = call.table();
//   if (table == nullptr || !table->RecoveryCallback) { call.Leave(); ...log...; return; }
//   table->RecoveryCallback(arg);
#pragma once

#include <mutex>
#include <thread>

#include "ZovAZORora.h"

template <typename Table>
class ZovAZORora::TableCall {
public:
    TableCall(ZovAZORora& lib, Table* const& slot, TableCalls& calls) : mLib(lib), mCalls(calls) {
        mNode.prev = nullptr;
        mNode.thread = std::this_thread::get_id();
        std::lock_guard<std::mutex> lock(mLib.mTableMutex);
        mTable = slot;
        mGeneration = mCalls.generation;
        ++mCalls.onCurrent;
        mNode.next = mLib.mTableCallsInFlight;
        if (mNode.next != nullptr) mNode.next->prev = &mNode;
        mLib.mTableCallsInFlight = &mNode;
    }
    ~TableCall() { Leave(); }
    TableCall(const TableCall&) = delete;
    TableCall& operator=(const TableCall&) = delete;

    Table* table() const { return mTable; }

    // Ends the call early; the table must not be used afterwards.
    void Leave() {
        if (mLeft) return;
        mLeft = true;
        std::lock_guard<std::mutex> lock(mLib.mTableMutex);
        if (mNode.prev != nullptr) {
            mNode.prev->next = mNode.next;
        } else {
            mLib.mTableCallsInFlight = mNode.next;
        }
        if (mNode.next != nullptr) mNode.next->prev = mNode.prev;
        if (mGeneration == mCalls.generation) {
            --mCalls.onCurrent;
        } else if (--mCalls.onOlder == 0) {
            mLib.mTableCallsDrained.notify_all();
        }
    }

private:
    ZovAZORora& mLib;
    TableCalls& mCalls;
    Table* mTable = nullptr;
    uint64_t mGeneration = 0;
    TableCallNode mNode;
    bool mLeft = false;
};
