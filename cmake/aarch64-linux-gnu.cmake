# A cross build for arm64 with Debian's cross compiler and the arm64 packages of the
# dependencies (multiarch, under /usr/lib/aarch64-linux-gnu). Tests run under qemu-user.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
# No -L: the emulator then loads the multiarch C library that the arm64 packages were built
# against. Pointing it at the cross compiler's own library folder mixes two C libraries, and
# every program with threads hangs.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64)
