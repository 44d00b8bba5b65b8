#pragma once

#include <sys/types.h>

#include <cstddef>

namespace zovtest {

// The number of threads of this process, from /proc/self/task.
size_t ThreadCount();
// Waits until the thread of kernel id tid is no longer listed: a joined thread may stay listed a
// moment (under an emulator, often).
void WaitUntilUnlisted(pid_t tid);
// The calling thread's kernel id.
pid_t KernelTid();

}  // namespace zovtest
