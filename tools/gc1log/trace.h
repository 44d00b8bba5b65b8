// A phone's log as Chrome Trace Event JSON, with the tracks gc1sim's traces have: one trace
// process per process of the log, its frames on the camera session track (a slice from the
// frame's save-AWB or request to its result), the records the ASIC HAL received, the watchdog's
// waits (from the sign of life that began each to the refresh, stop or recovery that ended it,
// with stops and recoveries as instants), every library line on the library log track, and the
// findings as instants on a findings track.
//
//   gc1log::EventRecorder recorder;
//   gc1log::SessionModel model(options, &recorder);
//   ... model.Add(line) ...; model.Finish();
//   gc1log::WriteLogTrace(file, model, recorder);
//
// Times are the log's, in µs since its first timed line. A log without times gets one
// millisecond per line number, so that the order still shows.
#pragma once

#include <cstdio>

#include "session.h"

namespace gc1log {

// false when the stream had an error.
bool WriteLogTrace(FILE* out, const SessionModel& model, const EventRecorder& recorder);

}  // namespace gc1log
