#pragma once

#include <cstdint>

// Heap allocations made by this process since it started (operator new and malloc alike).
uint64_t AllocationCount();
