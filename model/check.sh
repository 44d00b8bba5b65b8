#!/usr/bin/env bash
# Checks model/watchdog.pml with Spin: every property of the watchdog and the table handover by
# an exhaustive search, and every mutant of the first design, which must break the property it
# names. Prints one line per run (ok or FAILED, the states stored and the time; a mutant is ok
# when the model caught its planted fault) and exits non-zero if any run fails. The verifiers and
# trail files go under build/model/<run>/.
#
#   model/check.sh              all runs, two at a time
#   model/check.sh NAME...      only the runs named (the first word of each line of the table)
#   ZOV_MODEL_JOBS=1 model/check.sh
#
# To replay a failing run's trail: cd build/model/<run> && spin -t -p -g <defines> watchdog.pml
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${ZOV_MODEL_JOBS:-2}
out=build/model
mkdir -p "$out"

# name | kind | spin defines | pan flags | what a mutant's error must say. The longest runs first,
# so that the others share the second core with them. Each property runs in the smallest
# configuration that still has every thread and switch that can touch what it checks. Mutants of
# the watchdog's properties and of the bound run in their property's configuration, which shows
# that it still catches them; mutants of the table properties in the plain one (no callable but
# the recovery callback re-enters), a part of their property's, where they show sooner.
#
# The platform thread whose callable does not call back (NRELAY=1 without PLATFORM_CALLS_BACK)
# is left out where a property looks only at the watchdog's state or at registrations of the
# ASIC HAL's table: it never touches the watchdog's mutex or state, takes no ASIC slot, holds
# the table mutex for no step (its wake-up is one step), and is busy through its call, so the
# clock cannot pass a registration's bound while it is inside one. All it can do to the others
# is keep the clock from ticking for a while, make a registration of the platform table return
# some ticks after it published, or wake a waiting registration that then finds older calls
# still under way and waits again; each is a run without it in which the other threads wait
# those ticks. Without it the state space is some 13 times smaller. It stays in the run of the
# table, TableInUse and deadlock properties, where its calls and its re-entering callable are what
# the properties are about.
runs=(
    # The table properties, TableInUse and no deadlock, in one search: the platform's callable
    # re-enters (registers either kind, ends the process, or calls nothing, as in a plain run);
    # two slots a kind; the owner frees tables TableInUse says are unused, and a call reads the
    # table and notes it in two steps. Each of those parts only adds to what the others may do,
    # so the one search covers what a search of each property's own configuration would, in
    # fewer states than two of them (38 million against 34 and 28).
    "tables-in-use-deadlock|property|-DPROP_TABLES -DPROP_INUSE -DPROP_DEADLOCK -DPLATFORM_CALLS_BACK||"
    # A direct caller of TimeoutLoop beside the managed watchdog; two commands (three with the
    # direct caller are more than 170 million states).
    "in-time-direct|property|-DPROP_IN_TIME -DDIRECT -DNCMD=2 -DNRELAY=0|-E|"
    # One slot a kind, so calls take the overflow list; the session's forward re-enters.
    "tables-overflow|property|-DPROP_TABLES -DSESSION_CALLS_BACK -DNSLOTS=1 -DNCMD=2|-E|"
    # Liveness under weak fairness: the watchdog and the session (the platform thread, which
    # ends its relay under fairness, could only delay them).
    "recovery|property|-DPROP_RECOVERY -DMAXLATE=1 -DNRELAY=0|-a -f -E|"
    # The owner's worker registering the ASIC HAL's table while a callback waits for it.
    "bound|property|-DPROP_BOUND -DWORKER -DNRELAY=0||"
    # The watchdog's own properties: the session, the watchdog and its callback.
    "one-watchdog|property|-DPROP_ONE_WATCHDOG -DNRELAY=0|-E|"
    "in-time|property|-DPROP_IN_TIME -DNRELAY=0|-E|"
    "exit|property|-DPROP_EXIT -DNRELAY=0|-E|"
    "inuse-noted|mutant|-DPROP_INUSE -DMUTANT_INUSE_NOTED|-E|assertion violated  !((freed"
    "vendor-only|mutant|-DPROP_DEADLOCK -DPLATFORM_CALLS_BACK -DMUTANT_VENDOR_ONLY||assertion violated 0"
    "detached-thread|mutant|-DPROP_ONE_WATCHDOG -DNRELAY=0 -DMUTANT_DETACH|-E|assertion violated (wdLive<=1)"
    "unlocked-stop|mutant|-DPROP_IN_TIME -DNRELAY=0 -DMUTANT_UNLOCKED_STOP|-E|assertion violated  !(passSignaled"
    "elapsed-only|mutant|-DPROP_IN_TIME -DNRELAY=0 -DMUTANT_ELAPSED_ONLY|-E|assertion violated  !(passSignaled"
    "last-stamp|mutant|-DPROP_IN_TIME -DNRELAY=0 -DMUTANT_LAST_STAMP|-E|assertion violated  !(passSignaled"
    "noop-kept|mutant|-DPROP_IN_TIME -DNRELAY=0 -DMUTANT_NOOP_KEPT|-E|assertion violated  !(passSignaled"
    "noop-late|mutant|-DPROP_IN_TIME -DNRELAY=0 -DMUTANT_NOOP_LATE|-E|assertion violated  !(passSignaled"
    "wake-refreshes|mutant|-DPROP_IN_TIME -DNRELAY=0 -DMUTANT_WAKE_REFRESHES|-E|assertion violated (((passSignOfLife"
    "stop-no-stamp|mutant|-DPROP_IN_TIME -DNRELAY=0 -DMUTANT_STOP_NO_STAMP|-E|assertion violated  !(passSignaled"
    "shared-stamp|mutant|-DPROP_IN_TIME -DDIRECT -DNCMD=2 -DNRELAY=0 -DMUTANT_SHARED_STAMP|-E|assertion violated  !(passSignaled"
    "plain-store|mutant|-DPROP_TABLES -DMUTANT_PLAIN_STORE|-E|assertion violated  !(((freed"
    "same-returns|mutant|-DPROP_TABLES -DMUTANT_SAME_RETURNS|-E|assertion violated  !(((freed"
    "exit-publishes|mutant|-DPROP_TABLES -DMUTANT_EXIT_PUBLISHES|-E|assertion violated  !(((freed"
    "load-store|mutant|-DPROP_TABLES -DMUTANT_LOAD_STORE|-E|assertion violated  !(((freed"
    "table-first|mutant|-DPROP_TABLES -DMUTANT_TABLE_FIRST|-E|assertion violated  !((freed[0]&(1<<tbl)))"
    "no-join|mutant|-DPROP_EXIT -DNRELAY=0 -DMUTANT_NO_JOIN|-E|assertion violated"
    "callback-waits|mutant|-DPROP_DEADLOCK -DMUTANT_CALLBACK_WAITS||assertion violated 0"
    "newer-too|mutant|-DPROP_DEADLOCK -DMUTANT_NEWER_TOO||assertion violated 0"
    "no-bound|mutant|-DPROP_BOUND -DWORKER -DNRELAY=0 -DMUTANT_NO_BOUND||invalid end state"
    "no-rearm|mutant|-DPROP_RECOVERY -DMAXLATE=1 -DNRELAY=0 -DMUTANT_NO_REARM|-a -f -E|acceptance cycle"
    # Orders weaker than sequential consistency, each as the reordering it allows.
    "slots-first|mutant|-DPROP_TABLES -DMUTANT_SLOTS_FIRST|-E|assertion violated  !(((freed"
    "stale-noop|mutant|-DPROP_IN_TIME -DNRELAY=0 -DMUTANT_STALE_NOOP|-E|assertion violated  !(passSignaled"
    "count-first|mutant|-DPROP_DEADLOCK -DMUTANT_COUNT_FIRST||assertion violated ((((((slotOwner"
)

if [ $# -gt 0 ]; then
    chosen=()
    for name in "$@"; do
        run=$(printf '%s\n' "${runs[@]}" | grep "^$name|") || {
            echo "model/check.sh: no run named $name" >&2
            exit 2
        }
        chosen+=("$run")
    done
    runs=("${chosen[@]}")
fi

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
            verdict="ok, the planted fault was caught: $expect"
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
