// Calls into the registered tables, and their handover.
//
// Every read of a table pointer, every test of a callable and every call of one happens inside a
// TableCall, which counts itself in the calls under way into that kind of table. A registration
// made outside every callback waits, with no lock held, until the calls into the tables it
// replaced have left; so an owner may free a table once such a registration has returned.
//
//   ZovAZORora::TableCall<VendorHalFunctions> call(*this, mVendorHalFunctions, mVendorCalls);
//   VendorHalFunctions* table = call.table();
//   if (table == nullptr || !table->RecoveryCallback) { call.Leave(); ...log...; return; }
//   table->RecoveryCallback(arg);
#pragma once

#include <mutex>

#include "ZovAZORora.h"

namespace zov {

// How many table calls the current thread is inside. A registration from inside one publishes
// and returns: the thread it would wait for may be waiting for this one.
int& TableCallDepth();

}  // namespace zov

template <typename Table>
class ZovAZORora::TableCall {
public:
    TableCall(ZovAZORora& lib, Table* const& slot, TableCalls& calls) : mLib(lib), mCalls(calls) {
        {
            std::lock_guard<std::mutex> lock(mLib.mTableMutex);
            mTable = slot;
            mGeneration = mCalls.generation;
            ++mCalls.onCurrent;
        }
        ++zov::TableCallDepth();
    }
    ~TableCall() { Leave(); }
    TableCall(const TableCall&) = delete;
    TableCall& operator=(const TableCall&) = delete;

    Table* table() const { return mTable; }

    // Ends the call early; the table must not be used afterwards.
    void Leave() {
        if (mLeft) return;
        mLeft = true;
        --zov::TableCallDepth();
        std::lock_guard<std::mutex> lock(mLib.mTableMutex);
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
    bool mLeft = false;
};
