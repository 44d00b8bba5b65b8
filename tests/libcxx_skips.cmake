# Read by CTest in the libc++ build, after the tests were discovered. A thread ended by glibc's
# cancellation or pthread_exit is unwound by libgcc's forced unwind, which calls libc++abi's
# personality routine; Debian's libc++abi runs that routine on LLVM's libunwind, another
# unwinder, and it crashes there before a line of the library runs. These tests end a thread so:
# the plain and sanitizer builds run them, and on the phone bionic's pthread_exit unwinds nothing.
set_tests_properties(DeadlineTest.ADirectCallerCancelledInsideItsWaitLeavesNoPassBehind
                     DeadlineTest.ADirectCallerCancelledBesideAnotherUnlinksItsPassUnderTheMutex
                     DeadlineTest.AWatchdogEndedByItsRecoveryCallbackLeavesTheNextArmingAWatchdog
                     PROPERTIES DISABLED TRUE)
