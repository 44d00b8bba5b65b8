#pragma once

#include <cstddef>

namespace zovtest {

// The number of threads of this process, from /proc/self/task.
size_t ThreadCount();

}  // namespace zovtest
