// Tests that fork a process with threads running: ThreadSanitizer cannot follow the child, so
// they skip themselves there; every other build runs them.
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
#endif

#ifdef ZOV_UNDER_TSAN
#define SKIP_FORK_UNDER_TSAN() GTEST_SKIP() << "fork in a threaded process"
#else
#define SKIP_FORK_UNDER_TSAN() (void)0
#endif
