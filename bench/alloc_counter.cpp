// Counts every heap allocation of the benchmark process by replacing the global allocation
// functions and wrapping malloc. Plain build only: the sanitizers replace them themselves.
#include "alloc_counter.h"

#include <atomic>
#include <cstdlib>
#include <new>

extern "C" void* __libc_malloc(size_t size);

namespace {
std::atomic<uint64_t> gAllocations{0};
}

uint64_t AllocationCount() { return gAllocations.load(std::memory_order_relaxed); }

void* operator new(size_t size) {
    gAllocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = __libc_malloc(size != 0 ? size : 1)) return p;  // counted once
    throw std::bad_alloc();
}
void* operator new[](size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }

// malloc itself, for C code and the parts of the C++ library that call it directly.
extern "C" void* malloc(size_t size) {
    gAllocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(size);
}
