#pragma once

#include <sys/types.h>

#include <cstddef>
#include <vector>

namespace zovtest {

// The number of threads of this process, and their kernel ids, from /proc/self/task.
size_t ThreadCount();
std::vector<pid_t> ThreadIds();
// The number of threads, looked at again for up to 50 ms while it is above most: a thread just
// joined may stay listed a moment, so only a count that stays above most is too many.
size_t ThreadCountSettledTo(size_t most);
// Waits until the thread of kernel id tid is no longer listed: a joined thread may stay listed a
// moment (under an emulator, often).
void WaitUntilUnlisted(pid_t tid);
// The calling thread's kernel id.
pid_t KernelTid();

}  // namespace zovtest
