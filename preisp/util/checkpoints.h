// Points of the table handover and of the watchdog's end where a test build of the library holds
// a thread, so that a test makes an interleaving happen instead of hoping for it. In the library
// reaching one does nothing; none lies on the path of a frame.
#pragma once

namespace zov {

enum class Checkpoint {
    kRegistrationWaits,  // a registration found an older call under way and is about to wait,
                         // mTableMutex held
    kLeaveWakes,         // a call that left found a registration waiting and is about to wake it
    kWatchdogReturns,    // the watchdog thread has ended its loop and released its mutex
};

void Reach(Checkpoint point);

}  // namespace zov
