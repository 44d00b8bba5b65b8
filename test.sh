#!/usr/bin/env bash
# Builds and runs every test: the format check, the model check of the watchdog and table
# protocol (Spin, model/check.sh), then the whole suite in a plain g++ build, an
# AddressSanitizer + UndefinedBehaviorSanitizer build and a ThreadSanitizer build (clang), the
# library's tests built as the phone builds it (clang and libc++), the suite but the benchmarks
# cross-built for arm64 and run under qemu-user, then each fuzzer for a bounded time on its
# corpus. First it installs from Debian what the builds asked for need and this machine lacks
# (scripts/ensure-deps.sh).
#
#   ./test.sh                        every build
#   ./test.sh plain tsan             only the builds named: model plain asan tsan libcxx arm64 fuzz
#   ZOV_BUILDS="plain tsan" ./test.sh  the same
#   ZOV_FUZZ_SECONDS=600 ./test.sh   fuzz each target longer (20 s by default)
#   ZOV_SOAK=long ./test.sh          also play the long soak in the plain build
#   ./test.sh --help                 this text
#
# The summary at the end counts tests (each model run and fuzzer is one) and lists every failed
# check last: the build it failed in and the command that runs it again.
set -uo pipefail
cd "$(dirname "$0")" || exit

all_builds="model plain asan tsan libcxx arm64 fuzz"
for arg in "$@"; do
    if [ "$arg" = --help ] || [ "$arg" = -h ]; then
        sed -n '2,/^$/s/^# \{0,1\}//p' "$0"
        exit 0
    fi
done
builds=${*:-${ZOV_BUILDS:-$all_builds}}
for build in $builds; do
    if [[ " $all_builds " != *" $build "* ]]; then
        echo "test.sh: '$build' is no build; the builds: $all_builds (see ./test.sh --help)" >&2
        exit 2
    fi
done

# What each build needs working on this machine (scripts/ensure-deps.sh).
declare -A needs=(
    [model]="model"
    [plain]="cxx man tools tests clang formatter page package"
    [asan]="cxx tools tests asan formatter"
    [tsan]="cxx tools tests tsan formatter"
    [libcxx]="cxx libcxx"
    [arm64]="cxx clang tools tests arm64 arm64_libs"
    [fuzz]="cxx tools fuzz"
)
wanted="format"
for build in $builds; do wanted="$wanted ${needs[$build]}"; done
source scripts/ensure-deps.sh
# shellcheck disable=SC2046  # one need a word
ensure_deps $(tr ' ' '\n' <<<"$wanted" | awk 'NF && !seen[$0]++') || exit 1

jobs=$(nproc)
fuzz_seconds=${ZOV_FUZZ_SECONDS:-20}
passed=0
failed=0
skipped=0
failures=()  # "WHERE<TAB>WHAT<TAB>COMMAND", listed last
times=()

# A failed check: where (a build), what failed, the command that runs it again.
fail() { failures+=("$1"$'\t'"$2"$'\t'"$3"); }

echo "== clang-format"
mkdir -p build
files=$(git ls-files '*.cpp' '*.h' 2>/dev/null ||
    find preisp platform tests bench tools fuzz -name '*.cpp' -o -name '*.h')
# shellcheck disable=SC2086  # one file a word
if ! clang-format --dry-run --Werror $files 2>build/format.log; then
    cat build/format.log
    unformatted=$(sed -n 's/^\([^:]*\):[0-9]*:[0-9]*: error:.*/\1/p' build/format.log | sort -u)
    fail format "not formatted by .clang-format" \
        "clang-format -i $(paste -sd ' ' <<<"$unformatted")"
fi

# Configures and builds one build (only the targets in $targets, if any); a step that fails is
# reported, and the next build goes on.
make_build() {
    local name=$1
    shift
    echo "== build $name"
    if ! cmake -S . -B "build/$name" -G Ninja "$@" >"build/$name.configure.log" 2>&1; then
        cat "build/$name.configure.log"
        fail "$name" "configure failed" "cmake -S . -B build/$name -G Ninja $*"
        return 1
    fi
    # shellcheck disable=SC2086  # one target a word
    cmake --build "build/$name" -j "$jobs" ${targets:+--target $targets} && return
    fail "$name" "build failed" "cmake --build build/$name${targets:+ --target $targets}"
    return 1
}

# Configures, builds and tests one build.
run_build() {
    local name=$1
    make_build "$@" || return
    echo "== test $name"
    local log="build/$name/ctest.log"
    # shellcheck disable=SC2086  # ctest_extra holds separate arguments
    ctest --test-dir "build/$name" -j "$jobs" --output-on-failure --timeout 300 ${ctest_extra:-} \
        2>&1 | tee "$log"
    local total test
    total=$(sed -n 's/.*tests failed out of \([0-9]*\).*/\1/p' "$log" | tail -n 1)
    if [ -z "$total" ]; then
        fail "$name" "ctest gave no result (build/$name/ctest.log)" "ctest --test-dir build/$name"
        return
    fi
    local bad=0
    # ctest's list at the end: "  12 - Suite.Name (Failed)", its last line perhaps followed by
    # ctest's "Errors while running CTest" on standard error.
    local pattern names
    names='/^The following tests FAILED:/,$ s/^\s*[0-9]* - \(.*\) ([A-Za-z_ ]*).*/\1/p'
    while IFS= read -r test; do
        bad=$((bad + 1))
        pattern=$(sed 's/[]*.^$+?(){}|[]/\\&/g' <<<"$test")
        fail "$name" "$test" "ctest --test-dir build/$name -R '^$pattern\$' --output-on-failure"
    done < <(sed -n "$names" "$log")
    # Listed apart: "  73 - Suite.Name (Disabled)", which ctest leaves out of its total, and
    # "(Skipped)", which it counts there as passed.
    local not_run disabled skips
    not_run=$(sed -n '/^The following tests did not run:/,/^$/p' "$log")
    disabled=$(grep -c ' (Disabled)' <<<"$not_run")
    skips=$(grep -c ' (Skipped)' <<<"$not_run")
    failed=$((failed + bad))
    passed=$((passed + total - bad - skips))
    skipped=$((skipped + disabled + skips))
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
        echo "$name: $runs runs in ${fuzz_seconds} s, $((runs / fuzz_seconds)) a second, no finding"
        passed=$((passed + 1))
    else
        tail -n 40 "$log"
        echo "$name: FAILED, the input is in build/fuzz/$name-*"
        failed=$((failed + 1))
        fail fuzz "$name found an input that fails (build/fuzz/$name.log)" \
            "build/fuzz/fuzz/$name build/fuzz/$name-*"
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
    local good run
    good=$(grep -c -E '^(property|mutant) [^ ]*: ok' "$log")
    passed=$((passed + good))
    while IFS= read -r run; do
        failed=$((failed + 1))
        fail model "$run" "model/check.sh $run"
    done < <(sed -n 's/^\(property\|mutant\) \([^ ]*\): FAILED.*/\2/p' "$log")
    if [ "$status" -ne 0 ] && ! grep -q ': FAILED' "$log"; then
        fail model "model/check.sh ended with status $status" "model/check.sh"
    fi
}

for build in $builds; do
    start=$SECONDS
    case "$build" in
        model) run_model ;;
        plain) run_build plain -DCMAKE_CXX_COMPILER=g++ -DZOV_TESTS=ON -DZOV_LOG_TOOLS=ON ;;
        asan) run_build asan -DCMAKE_CXX_COMPILER=clang++ -DZOV_SANITIZER=address ;;
        tsan) run_build tsan -DCMAKE_CXX_COMPILER=clang++ -DZOV_SANITIZER=thread ;;
        libcxx)
            run_build libcxx -DCMAKE_TOOLCHAIN_FILE=cmake/libcxx.cmake \
                -DZOV_GTEST_SOURCE=/usr/src/googletest -DZOV_TOOLS=OFF -DZOV_MODULE_CFLAGS=ON
            ;;
        arm64)
            # ZOV_TOOLS given: a folder configured when the build left the tools out keeps that.
            run_build arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake -DZOV_TOOLS=ON \
                -DZOV_MODULE_CFLAGS=ON
            ;;
        fuzz)
            if targets="api_fuzzer scenario_fuzzer gc1log_fuzzer session_fuzzer" make_build fuzz \
                -DCMAKE_CXX_COMPILER=clang++ -DZOV_SANITIZER=address -DZOV_FUZZERS=ON \
                -DZOV_TESTS=OFF; then
                run_fuzzer api_fuzzer
                run_fuzzer scenario_fuzzer -dict=fuzz/scenario.dict
                run_fuzzer gc1log_fuzzer -dict=fuzz/gc1log.dict
                run_fuzzer session_fuzzer -dict=fuzz/gc1log.dict
            fi
            ;;
    esac
    times+=("$build $((SECONDS - start)) s")
done

if [ "${ZOV_SOAK:-}" = long ]; then
    echo "== soak, long form"
    soak="build/plain/tools/gc1sim/gc1sim --quiet scenarios/soak/soak-long.gc1"
    if $soak; then
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
        fail plain "the long soak" "$soak"
    fi
fi

echo "== summary"
[ ${#times[@]} -gt 0 ] && echo "time: $(printf '%s, ' "${times[@]}" | sed 's/, $//')"
[ "$skipped" -gt 0 ] && echo "skipped: tests disabled, or skipped where they cannot run"
echo "tests: $passed passed, $failed failed, $skipped skipped"
if [ ${#failures[@]} -gt 0 ]; then
    echo "failed (build, what, the command that runs it again):"
    printf '%s\n' "${failures[@]}" |
        awk -F '\t' '{ printf "  %-7s %s\n          %s\n", $1, $2, $3 }'
    exit 1
fi
