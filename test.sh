#!/usr/bin/env bash
# Builds and runs every test: the format check, then the whole suite in a plain g++ build, an
# AddressSanitizer + UndefinedBehaviorSanitizer build and a ThreadSanitizer build (clang).
#
#   ./test.sh                  everything
#   ZOV_BUILDS="plain" ./test.sh   only the named builds (plain, asan, tsan)
set -euo pipefail
cd "$(dirname "$0")"
source scripts/ensure-deps.sh
ensure_deps

jobs=$(nproc)
builds=${ZOV_BUILDS:-plain asan tsan}
passed=0
failed=0

echo "== clang-format"
files=$(git ls-files '*.cpp' '*.h' 2>/dev/null || find preisp platform tests bench tools fuzz -name '*.cpp' -o -name '*.h')
clang-format --dry-run --Werror $files

run_build() {
    local name=$1
    shift
    echo "== build $name"
    cmake -S . -B "build/$name" -G Ninja "$@" >/dev/null
    cmake --build "build/$name" -j "$jobs"
    echo "== test $name"
    local log="build/$name/ctest.log"
    local status=0
    ctest --test-dir "build/$name" -j "$jobs" --output-on-failure --timeout 300 2>&1 | tee "$log" ||
        status=$?
    local total bad
    total=$(sed -n 's/.*tests failed out of \([0-9]*\).*/\1/p' "$log" | tail -n 1)
    bad=$(sed -n 's/.* \([0-9]*\) tests failed out of.*/\1/p' "$log" | tail -n 1)
    passed=$((passed + ${total:-0} - ${bad:-0}))
    failed=$((failed + ${bad:-0}))
    [ "$status" -eq 0 ] && [ -n "$total" ] || failed=$((failed + 1))
}

for build in $builds; do
    case "$build" in
        plain) run_build plain -DCMAKE_CXX_COMPILER=g++ ;;
        asan) run_build asan -DCMAKE_CXX_COMPILER=clang++ -DZOV_SANITIZER=address ;;
        tsan) run_build tsan -DCMAKE_CXX_COMPILER=clang++ -DZOV_SANITIZER=thread ;;
        *) echo "unknown build: $build" >&2; exit 2 ;;
    esac
done

echo "all: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
