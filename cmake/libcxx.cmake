# clang against libc++, the pair the phone builds vendor modules with. GoogleTest has to be built
# with the same standard library: configure with -DZOV_GTEST_SOURCE=/usr/src/googletest.
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_CXX_FLAGS_INIT "-stdlib=libc++")
