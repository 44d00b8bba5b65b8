# A cross build for arm64 with Debian's cross compiler and the arm64 packages of the
# dependencies: GoogleTest's installed (multiarch, under /usr/lib/aarch64-linux-gnu), the tools'
# libraries and the platform's log formatter unpacked by scripts/ensure-deps.sh under
# build/deps/arm64-root (its need arm64_libs says why). Tests run under qemu-user.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
get_filename_component(ZOV_ARM64_ROOT ${CMAKE_CURRENT_LIST_DIR}/../build/deps/arm64-root ABSOLUTE)
list(APPEND CMAKE_PREFIX_PATH ${ZOV_ARM64_ROOT}/usr)
# OpenSSL's headers of the architecture, which the cross compiler does not look for by itself.
set(CMAKE_CXX_STANDARD_INCLUDE_DIRECTORIES ${ZOV_ARM64_ROOT}/usr/include/aarch64-linux-gnu)
# No -L: the emulator then loads the multiarch C library that the arm64 packages were built
# against. Pointing it at the cross compiler's own library folder mixes two C libraries, and
# every program with threads hangs. The unpacked libraries' folder is the library path of the
# emulated programs alone: it also finds what those libraries need in turn, which a program's run
# path does not.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64 -E
    LD_LIBRARY_PATH=${ZOV_ARM64_ROOT}/usr/lib/aarch64-linux-gnu)
