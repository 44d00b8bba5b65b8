// Points of the table handover and of the watchdog where a test build of the library holds
// a thread, so that a test makes an interleaving happen instead of hoping for it. In the library
// reaching one does nothing: a call of an empty function, five of them on a table call's path.
#pragma once

namespace zov {

enum class Checkpoint {
    kCallTakesSlot,      // a table call has taken its slot and is about to read the pointer
    kCallLeaves,         // a table call has freed its slot and is about to look for a waiting
                         // registration
    kRegistrationWaits,  // a registration found an older call under way and is about to wait,
                         // mTableMutex held
    kLeaveWakes,         // a call that left found a registration waiting and is about to wake it
    kRegistrationBound,  // a registration's wait reached its bound
    kWatchdogReturns,    // the watchdog thread has ended its loop and released its mutex
    kCallBeforeSlot,     // a table call has read the generation and is about to take a slot
    kCallFreesSlot,      // a table call is about to free its slot
    kPassBegins,         // a watchdog pass has read its start time and not yet begun to wait,
                         // mTimeoutMutex held
    kStoreLocks,         // a refresh or stop found it must store and is about to take
                         // mTimeoutMutex
    kCallSawWaiting,     // a leaving call has read whether a registration waits, and is about
                         // to wake it if one does
    kCount,  // how many points there are, not one itself; stays last (a test build sizes by it)
};

void Reach(Checkpoint point);

}  // namespace zov
