#!/usr/bin/env bash
# The main job: builds the simulator (the plain build, without tests: ./test.sh completes the same
# build folder) and plays a camera session through the library. First it installs from Debian
# what that build needs and this machine lacks: cmake, ninja, g++, help2man.
#
#   ./sim.sh                              the bundled default scenario
#   ./sim.sh scenarios/stall-recovery.gc1 --trace stall.trace.json
set -euo pipefail
root=$(cd "$(dirname "$0")" && pwd)
source "$root/scripts/ensure-deps.sh"
ensure_deps cxx man >&2
if [ ! -f "$root/build/plain/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$root/build/plain" -G Ninja -DCMAKE_CXX_COMPILER=g++ -DZOV_TESTS=OFF \
        -DZOV_LOG_TOOLS=OFF >/dev/null
fi
cmake --build "$root/build/plain" --target gc1sim -j "$(nproc)" >/dev/null
exec "$root/build/plain/tools/gc1sim/gc1sim" "$@"
