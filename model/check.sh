#!/usr/bin/env bash
# Checks model/watchdog.pml with Spin: every property of the watchdog and the table handover by
# an exhaustive search, and every mutant of the first design, which must break the property it
# names. Prints one line per run (ok or FAILED, the states stored and the time) and exits non-zero
# if any run fails. The verifiers and trail files go under build/model/<run>/.
#
#   model/check.sh              all runs, two at a time
#   ZOV_MODEL_JOBS=1 model/check.sh
#
# To replay a failing run's trail: cd build/model/<run> && spin -t -p -g <defines> watchdog.pml
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${ZOV_MODEL_JOBS:-2}
out=build/model
mkdir -p "$out"

# name | kind | spin defines | pan flags | what a mutant's error must say. The longest run first,
# so that the others share the second core with it.
runs=(
    "recovery|property|-DPROP_RECOVERY -DMAXLATE=1|-a -f -E|"
    "tables|property|-DPROP_TABLES -DPLATFORM_CALLS_BACK|-E|"
    "deadlock|property|-DPROP_DEADLOCK -DPLATFORM_CALLS_BACK||"
    "tables-overflow|property|-DPROP_TABLES -DSESSION_CALLS_BACK -DNSLOTS=1 -DNCMD=2|-E|"
    "in-use|property|-DPROP_INUSE|-E|"
    "in-time-direct|property|-DPROP_IN_TIME -DDIRECT -DNCMD=2 -DNRELAY=0|-E|"
    "one-watchdog|property|-DPROP_ONE_WATCHDOG|-E|"
    "in-time|property|-DPROP_IN_TIME|-E|"
    "exit|property|-DPROP_EXIT|-E|"
    "bound|property|-DPROP_BOUND -DWORKER||"
    "detached-thread|mutant|-DPROP_ONE_WATCHDOG -DMUTANT_DETACH|-E|assertion violated (wdLive<=1)"
    "unlocked-stop|mutant|-DPROP_IN_TIME -DMUTANT_UNLOCKED_STOP|-E|assertion violated  !(passSignaled"
    "elapsed-only|mutant|-DPROP_IN_TIME -DMUTANT_ELAPSED_ONLY|-E|assertion violated  !(passSignaled"
    "last-stamp|mutant|-DPROP_IN_TIME -DMUTANT_LAST_STAMP|-E|assertion violated  !(passSignaled"
    "stop-no-stamp|mutant|-DPROP_IN_TIME -DMUTANT_STOP_NO_STAMP|-E|assertion violated  !(passSignaled"
    "shared-stamp|mutant|-DPROP_IN_TIME -DDIRECT -DNCMD=2 -DNRELAY=0 -DMUTANT_SHARED_STAMP|-E|assertion violated  !(passSignaled"
    "plain-store|mutant|-DPROP_TABLES -DMUTANT_PLAIN_STORE|-E|assertion violated  !(((freed"
    "same-returns|mutant|-DPROP_TABLES -DMUTANT_SAME_RETURNS|-E|assertion violated  !(((freed"
    "exit-publishes|mutant|-DPROP_TABLES -DMUTANT_EXIT_PUBLISHES|-E|assertion violated  !(((freed"
    "load-store|mutant|-DPROP_TABLES -DMUTANT_LOAD_STORE|-E|assertion violated  !(((freed"
    "inuse-noted|mutant|-DPROP_INUSE -DMUTANT_INUSE_NOTED|-E|assertion violated  !((freed"
    "no-join|mutant|-DPROP_EXIT -DMUTANT_NO_JOIN|-E|assertion violated"
    "callback-waits|mutant|-DPROP_DEADLOCK -DMUTANT_CALLBACK_WAITS||assertion violated 0"
    "vendor-only|mutant|-DPROP_DEADLOCK -DPLATFORM_CALLS_BACK -DMUTANT_VENDOR_ONLY||assertion violated 0"
    "no-bound|mutant|-DPROP_BOUND -DWORKER -DMUTANT_NO_BOUND||invalid end state"
    "no-rearm|mutant|-DPROP_RECOVERY -DMAXLATE=1 -DMUTANT_NO_REARM|-a -f -E|acceptance cycle"
)

# Runs one line of the table in build/model/<name>/ and writes its verdict to result. It runs in
# the shells that xargs starts.
# shellcheck disable=SC2317
check_one() {
    local name kind defines panflags expect
    IFS='|' read -r name kind defines panflags expect <<<"$1"
    local dir="$out/$name"
    rm -rf "$dir"
    mkdir -p "$dir"
    cp model/watchdog.pml "$dir/"
    local start end
    start=$(date +%s.%N)
    # A mutant's search stops at its first error: a quick compile beats a quick verifier. A
    # property's verifier is optimised (-O2) and keeps the default hash table of 2^24 slots from
    # chaining two states a slot: 2^26 slots (512 MB) for its tens of millions of states.
    # COLLAPSE compresses each state without losing any: the search stays exhaustive.
    local cflags="-O2 -DCOLLAPSE" hashflags="-w26"
    [ "$kind" = mutant ] && cflags="-O0" && hashflags=""
    case "$panflags" in *-a*) ;; *) cflags="$cflags -DSAFETY" ;; esac
    # shellcheck disable=SC2086
    if ! (cd "$dir" && spin -a $defines watchdog.pml >spin.log 2>&1 && gcc $cflags -o pan pan.c \
        >>spin.log 2>&1); then
        echo "$kind $name: FAILED, the model does not build (build/model/$name/spin.log)" \
            >"$dir/result"
        return
    fi
    # No run goes deeper than some 500 steps; a deeper one would say "max search depth too
    # small", which fails it below, rather than cut the search short unseen.
    # shellcheck disable=SC2086
    (cd "$dir" && ./pan -m100000 $hashflags $panflags >pan.log 2>&1) || true
    end=$(date +%s.%N)
    local errors stored secs verdict
    errors=$(sed -n 's/.*errors: \([0-9]*\).*/\1/p' "$dir/pan.log" | tail -n 1)
    stored=$(sed -n 's/^ *\([0-9.e+]*\) states, stored.*/\1/p' "$dir/pan.log" | tail -n 1)
    secs=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.1f", b - a }')
    if [ -z "$errors" ]; then
        verdict="FAILED, no verdict from the verifier (build/model/$name/pan.log)"
    elif [ "$kind" = property ]; then
        if [ "$errors" -ne 0 ]; then
            verdict="FAILED, $(grep -m 1 -E '^pan:1:' "$dir/pan.log" || echo "errors: $errors")"
            verdict="$verdict; trail in build/model/$name/"
        elif grep -q 'max search depth too small' "$dir/pan.log"; then
            verdict="FAILED, max search depth too small"
        else
            verdict="ok"
        fi
    else
        if [ "$errors" -eq 0 ]; then
            verdict="FAILED, the mutant breaks nothing"
        elif ! grep -qF "$expect" "$dir/pan.log"; then
            verdict="FAILED, broke something else: $(grep -m 1 -E '^pan:1:' "$dir/pan.log")"
        else
            verdict="ok (broken: $expect)"
        fi
    fi
    echo "$kind $name: $verdict, ${stored:-?} states stored, $secs s" >"$dir/result"
}

export out
export -f check_one
total_start=$(date +%s.%N)
# shellcheck disable=SC2016
printf '%s\n' "${runs[@]}" | tr '\n' '\0' | xargs -0 -P "$jobs" -I{} bash -c 'check_one "$1"' _ {}
total_end=$(date +%s.%N)

status=0
for run in "${runs[@]}"; do
    name=${run%%|*}
    cat "$out/$name/result"
    grep -q FAILED "$out/$name/result" && status=1
done
awk -v a="$total_start" -v b="$total_end" -v j="$jobs" \
    'BEGIN { printf "model: all runs in %.1f s, %d at a time\n", b - a, j }'
exit "$status"
