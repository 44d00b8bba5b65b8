// Tests that fork a process with threads running: ThreadSanitizer cannot follow the child, so
// they skip themselves there; every other build runs them. A test that forks while another
// thread may be allocating (a thread just started) skips under AddressSanitizer too: its
// allocator (clang 14's) is not held across a fork, and the child can find its lock taken.
//
//   TEST_F(SomeTest, AChildOfForkDoesSomething) {
//       SKIP_FORK_UNDER_TSAN();
//       ...
#pragma once

#include <gtest/gtest.h>

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ZOV_UNDER_TSAN 1
#endif
#if __has_feature(address_sanitizer)
#define ZOV_UNDER_ASAN 1
#endif
#endif

#ifdef ZOV_UNDER_TSAN
#define SKIP_FORK_UNDER_TSAN() GTEST_SKIP() << "fork in a threaded process"
#else
#define SKIP_FORK_UNDER_TSAN() (void)0
#endif

#if defined(ZOV_UNDER_TSAN) || defined(ZOV_UNDER_ASAN)
#define SKIP_FORK_WHILE_ALLOCATING_UNDER_SANITIZER() \
    GTEST_SKIP() << "fork while a thread may allocate, under a sanitizer"
#else
#define SKIP_FORK_WHILE_ALLOCATING_UNDER_SANITIZER() (void)0
#endif
