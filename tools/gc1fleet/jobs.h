// Reads reports in jobs: each report in a process of its own, up to N at a time, so that a report
// that crashes the reader or needs more memory than a job may have fails alone.
//
//   gc1fleet::RunJobs(paths, 8, [&](gc1fleet::Reading reading) { store.Save(reading); });
//
// A job that ends without a result gives an unreadable reading whose error says how it ended
// (the signal, or the memory limit). Outside sanitizer builds each job's address space is
// limited to kJobMemory; sanitizers reserve far more address space than that up front.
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
