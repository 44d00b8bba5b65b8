# Read by CTest in a build whose tests run under qemu-user, after the tests were discovered.
# qemu-user (Debian's 7.2) aborts on its own assertions in the child of a fork made while other
# threads run, and the next fork fails: these tests fork from a threaded process on purpose.
set_tests_properties(HandoverTest.AChildOfForkKeepsOnlyItsOwnThreadsCalls
                     WatchdogTest.AChildOfForkArmsAWatchdogOfItsOwn PROPERTIES DISABLED TRUE)
