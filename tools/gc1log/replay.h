// A gc1sim scenario that replays one process of a phone's log: the session and UI-mode changes
// its check lines show, its save-AWB commands, requests and results with their request ids, its
// stream-offs, and between them `wait` steps that keep the log's timing. The wait time is the
// one the log is read with (`--wait`), the ASIC HAL table has the callables the log did not miss,
// and what the replay cannot make again (sensor queries, the ABP test, lines this version does
// not know, logd's drop notices) stays in the scenario as `#` comments at its place. Recoveries
// are not commands: the library makes them when the replay stalls as the log did, and a last
// `expect recoveries N` says how many the log showed.
//
//   gc1log::EventRecorder recorder;
//   gc1log::SessionModel model(options, &recorder);
//   ... model.Add(line) ...; model.Finish();
//   const int process = gc1log::BusiestProcess(model);
//   gc1log::WriteReplay(std::cout, model, recorder, process);
#pragma once

#include <ostream>

#include "session.h"

namespace gc1log {

// The process with the most library lines (the first of equals); 0 when there is none.
int BusiestProcess(const SessionModel& model);

// Writes the scenario of process `process` (an id of model.processes()).
void WriteReplay(std::ostream& out, const SessionModel& model, const EventRecorder& recorder,
                 int process);

}  // namespace gc1log
