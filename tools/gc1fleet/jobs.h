// Reads reports in jobs: up to N worker processes, each reading the reports it is sent one at a
// time, so that a report that crashes the reader or needs more memory than a job may have fails
// alone (its worker ends, and another takes its place) and a report costs no fork of its own.
//
//   gc1fleet::RunJobs(paths, 8, [&](gc1fleet::Reading reading) { store.Save(reading); });
//
// A report whose worker ends without its result gives an unreadable reading whose error says how
// it ended (the signal, or the memory limit). Outside sanitizer builds each worker's address space
// is limited to kJobMemory; sanitizers reserve far more address space than that up front.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "reading.h"

namespace gc1fleet {

constexpr uint64_t kJobMemory = 64ull << 20;

// Whether jobs run under the memory limit in this build.
bool JobMemoryLimited();

// Calls done in this process, in the order the jobs end, once for each path. The largest files
// are started first; a finished job's place is taken before done is called for its reading.
void RunJobs(const std::vector<std::string>& paths, int jobs,
             const std::function<void(Reading)>& done);

}  // namespace gc1fleet
