#!/usr/bin/env bash
# The main job: builds the project (plain build) and plays a camera session through the library.
#
#   ./sim.sh                              the bundled default scenario
#   ./sim.sh scenarios/stall-recovery.gc1 --trace stall.trace.json
set -euo pipefail
root=$(cd "$(dirname "$0")" && pwd)
source "$root/scripts/ensure-deps.sh"
ensure_deps >&2
cmake -S "$root" -B "$root/build/plain" -G Ninja -DCMAKE_CXX_COMPILER=g++ >/dev/null
cmake --build "$root/build/plain" --target gc1sim -j "$(nproc)" >/dev/null
exec "$root/build/plain/tools/gc1sim/gc1sim" "$@"
