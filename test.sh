#!/usr/bin/env bash
# Builds and runs every test: the format check, the model check of the watchdog and table
# protocol (Spin, model/check.sh), then the whole suite in a plain g++ build, an
# AddressSanitizer + UndefinedBehaviorSanitizer build and a ThreadSanitizer build (clang), the
# library's tests built as the phone builds it (clang and libc++) and cross-built for arm64 and
# run under qemu-user, then each fuzzer for a bounded time on its corpus.
#
#   ./test.sh                        everything
#   ZOV_BUILDS="plain tsan" ./test.sh  only the named builds (model, plain, asan, tsan, libcxx,
#                                    arm64, fuzz)
#   ZOV_FUZZ_SECONDS=600 ./test.sh   fuzz each target longer (20 s by default)
#   ZOV_SOAK=long ./test.sh          also play the long soak in the plain build
set -euo pipefail
cd "$(dirname "$0")"
source scripts/ensure-deps.sh
ensure_deps

jobs=$(nproc)
builds=${ZOV_BUILDS:-model plain asan tsan libcxx arm64 fuzz}
fuzz_seconds=${ZOV_FUZZ_SECONDS:-20}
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
    # shellcheck disable=SC2086  # ctest_extra holds separate arguments
    ctest --test-dir "build/$name" -j "$jobs" --output-on-failure --timeout 300 ${ctest_extra:-} \
        2>&1 | tee "$log" || status=$?
    local total bad
    total=$(sed -n 's/.*tests failed out of \([0-9]*\).*/\1/p' "$log" | tail -n 1)
    bad=$(sed -n 's/.* \([0-9]*\) tests failed out of.*/\1/p' "$log" | tail -n 1)
    passed=$((passed + ${total:-0} - ${bad:-0}))
    failed=$((failed + ${bad:-0}))
    [ "$status" -eq 0 ] && [ -n "$total" ] || failed=$((failed + 1))
}

# Runs one fuzzer on a scratch copy of its corpus, so the committed seeds stay as they are.
run_fuzzer() {
    local name=$1
    shift
    local scratch
    scratch=$(mktemp -d)
    echo "== fuzz $name (${fuzz_seconds} s)"
    local log="build/fuzz/$name.log"
    if "build/fuzz/fuzz/$name" -max_total_time="$fuzz_seconds" -timeout=10 -print_final_stats=1 \
        -artifact_prefix="build/fuzz/$name-" "$@" "$scratch" "fuzz/corpus/${name%_fuzzer}" \
        >"$log" 2>&1; then
        local runs
        runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
        echo "$name: $runs runs in ${fuzz_seconds} s, $((runs / fuzz_seconds)) per second, no finding"
        passed=$((passed + 1))
    else
        tail -n 40 "$log"
        echo "$name: FAILED, the input is in build/fuzz/$name-*"
        failed=$((failed + 1))
    fi
    rm -rf "$scratch"
}

# Each property and mutant of the model counts as one test.
run_model() {
    echo "== model"
    mkdir -p build/model
    local log="build/model/check.log"
    local status=0
    model/check.sh 2>&1 | tee "$log" || status=$?
    local good bad
    good=$(grep -c ': ok' "$log" || true)
    bad=$(grep -c ': FAILED' "$log" || true)
    passed=$((passed + good))
    failed=$((failed + bad))
    [ "$status" -eq 0 ] || [ "$bad" -gt 0 ] || failed=$((failed + 1))
}

for build in $builds; do
    case "$build" in
        model) run_model ;;
        plain) run_build plain -DCMAKE_CXX_COMPILER=g++ ;;
        asan) run_build asan -DCMAKE_CXX_COMPILER=clang++ -DZOV_SANITIZER=address ;;
        tsan) run_build tsan -DCMAKE_CXX_COMPILER=clang++ -DZOV_SANITIZER=thread ;;
        libcxx)
            run_build libcxx -DCMAKE_TOOLCHAIN_FILE=cmake/libcxx.cmake \
                -DZOV_GTEST_SOURCE=/usr/src/googletest -DZOV_TOOLS=OFF -DZOV_MODULE_CFLAGS=ON
            ;;
        arm64)
            run_build arm64 \
                -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake -DZOV_TOOLS=OFF \
                -DZOV_MODULE_CFLAGS=ON
            ;;
        fuzz)
            echo "== build fuzz"
            cmake -S . -B build/fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DZOV_SANITIZER=address \
                -DZOV_FUZZERS=ON >/dev/null
            cmake --build build/fuzz -j "$jobs" --target api_fuzzer scenario_fuzzer gc1log_fuzzer \
                session_fuzzer
            run_fuzzer api_fuzzer
            run_fuzzer scenario_fuzzer -dict=fuzz/scenario.dict
            run_fuzzer gc1log_fuzzer -dict=fuzz/gc1log.dict
            run_fuzzer session_fuzzer -dict=fuzz/gc1log.dict
            ;;
        *) echo "unknown build: $build" >&2; exit 2 ;;
    esac
done

if [ "${ZOV_SOAK:-}" = long ]; then
    echo "== soak, long form"
    if build/plain/tools/gc1sim/gc1sim --quiet scenarios/soak/soak-long.gc1; then
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
    fi
fi

echo "all: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
