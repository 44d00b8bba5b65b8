#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <vector>

namespace zovtest {

// How long a count of threads may take to come down: a thread just joined may stay listed in
// /proc/self/task for a while (under an emulator, often and for long).
constexpr std::chrono::milliseconds kThreadsSettle(20000);

// The number of threads of this process, and their kernel ids, from /proc/self/task.
size_t ThreadCount();
std::vector<pid_t> ThreadIds();
// The threads of this process before a test starts any: a thread started and joined here first,
// since a sanitizer's helper threads appear with the first thread, and counted once it is no
// longer listed. Every test that counts threads takes its baseline so.
size_t BaselineThreadCount();
// The number of threads, looked at again while it is above most, for up to bound: only a count
// that stays above most is too many. Every test that counts threads compares so.
size_t ThreadCountSettledTo(size_t most, std::chrono::milliseconds bound = kThreadsSettle);
// Waits until the thread of kernel id tid is no longer listed.
void WaitUntilUnlisted(pid_t tid);
// The calling thread's kernel id.
pid_t KernelTid();

}  // namespace zovtest
