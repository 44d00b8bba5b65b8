#!/usr/bin/env bash
# gc1fleet's benchmark (not run by the test command): a lab of REPORTS bugreport zips of
# TEXT_MB MB of text each, generated once by gen_lab into the build directory and kept; then
# the median time of 3 runs into an empty store with every number of jobs from 1 to the
# machine's physical cores (in 3 rounds of one run of each, the second in reverse), the rate of
# each against jobs x the one-job rate, the cost of --history 7 to a run, the time of a rerun
# with nothing new, and the peak resident set of a run (gc1fleet's or its largest job's).
#
#   bench/gc1fleet/run.sh [REPORTS [TEXT_MB]]     500 reports of 20 MB by default
#
# Each timed run waits until the machine's one-minute load average is below 1 (up to 10
# minutes; a run started above it has its load marked *), since other work on the machine takes
# the cores the jobs need; GC1FLEET_QUIET=0 starts each at once. GC1FLEET_JOBS="1 4 15" measures
# those numbers of jobs only (1 always among them). GC1FLEET_BUILD names the build directory
# (build/plain). The figures are printed, not judged: the aims are a rate of at least 0.9 x jobs
# x the one-job rate at every number of jobs, a history that costs at most 5 %, a rerun with
# nothing new in under 2 s for 500 reports, and under 64 MB for each job.
set -euo pipefail
cd "$(dirname "$0")/../.."
reports=${1:-500}
text_mb=${2:-20}
build=${GC1FLEET_BUILD:-build/plain}
runs=3
fleet="$build/tools/gc1fleet/gc1fleet"
gen="$build/tools/gc1fleet/gc1fleet_gen_lab"
for program in "$fleet" "$gen"; do
    [ -x "$program" ] || { echo "run.sh: $program is not built" >&2; exit 2; }
done

cores=$(lscpu -p=CORE,SOCKET | grep -v '^#' | sort -u | wc -l)
lab="$build/gc1fleet-bench-lab-${reports}x${text_mb}MB"
# Generated again only when the generator changed since; in parts, one per core.
if [ ! -f "$lab/.complete" ] || [ "$gen" -nt "$lab/.complete" ]; then
    rm -rf "$lab"
    mkdir -p "$lab"
    echo "generating $reports reports of $text_mb MB of text into $lab"
    per=$(((reports + cores - 1) / cores))
    for ((first = 0; first < reports; first += per)); do
        "$gen" --text-kb $((text_mb * 1000)) --only "$first-$((first + per - 1))" 1 "$reports" \
            "$lab" &
    done
    wait
    touch "$lab/.complete"
fi
files=$(find "$lab" -type f ! -name '.*' | wc -l)
echo "lab: $files files ($reports reports of $text_mb MB of text), $(du -sh "$lab" | cut -f1) on disk"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
now() { date +%s%N; }
# The ns a command takes, its output and status aside.
elapsed() {
    local start
    start=$(now)
    "$@" >/dev/null || true
    echo $(($(now) - start))
}
median() { sort -n | sed -n "$(((runs + 1) / 2))p"; }
median_of() { tr ' ' '\n' <<<"$1" | grep -v '^$' | median; }

if [ -n "${GC1FLEET_JOBS:-}" ]; then
    jobs_list=(1)
    for j in $GC1FLEET_JOBS; do [ "$j" != 1 ] && jobs_list+=("$j"); done
else
    mapfile -t jobs_list < <(seq "$cores")
fi

# Waits for the one-minute load average to fall below 1; prints it, with a * when it did not.
load() { cut -d' ' -f1 /proc/loadavg; }
quiet() {
    local waited=0
    if [ "${GC1FLEET_QUIET:-1}" != 0 ]; then
        while awk -v l="$(load)" 'BEGIN { exit !(l >= 1) }' && [ "$waited" -lt 600 ]; do
            sleep 5
            waited=$((waited + 5))
        done
    fi
    local now_load
    now_load=$(load)
    awk -v l="$now_load" 'BEGIN { exit !(l >= 1) }' && echo "$now_load*" || echo "$now_load"
}

# One run into an empty store with the given options: its wall time in ns into $run_ns, the CPU
# time of gc1fleet and its jobs in s into $run_cpu, the load average before it into $run_load.
# The lab is read through just before each run: this machine may page out what was not touched
# for a while, and the figures are of reading, not of the disk.
timed_run() {
    local status kb
    rm -f "$scratch"/fleet.db*
    run_load=$(quiet)
    cat "$lab"/* >/dev/null
    start=$(now)
    status=0
    /usr/bin/time -f '%M %U %S' -o "$scratch/rss" "$fleet" "$@" --db "$scratch/fleet.db" \
        "$lab" >/dev/null || status=$?
    run_ns=$(($(now) - start))
    run_cpu=$(tail -n 1 "$scratch/rss" | awk '{ printf "%.2f", $2 + $3 }')
    if [ "$status" -eq 2 ]; then
        echo "run.sh: gc1fleet failed" >&2
        exit 1
    fi
    kb=$(tail -n 1 "$scratch/rss" | cut -d' ' -f1)
    [ "$kb" -gt "$peak_kb" ] && peak_kb=$kb
    return 0
}

echo "machine: $cores physical cores, $(nproc) CPUs online"
peak_kb=0
# The runs go in rounds, each round one run of every number of jobs, so that the machine's speed,
# which drifts over minutes here, weighs on every number of jobs alike rather than on the one-job
# runs alone; each figure is the median of its 3 runs. Every other round goes from the most jobs
# down, so that no number of jobs always runs the longest after the one-job run of its round.
declare -A times cpus each
for round in $(seq "$runs"); do
    order=("${jobs_list[@]}")
    if ((round % 2 == 0)); then
        order=()
        for ((i = ${#jobs_list[@]} - 1; i >= 0; i--)); do order+=("${jobs_list[i]}"); done
    fi
    for jobs in "${order[@]}"; do
        timed_run --jobs "$jobs"
        times[$jobs]+="$run_ns "
        cpus[$jobs]+="$run_cpu "
        each[$jobs]+="$(awk -v ns="$run_ns" 'BEGIN { printf "%.2f", ns / 1e9 }') s, CPU $run_cpu s"
        each[$jobs]+=" ($run_load); "
    done
    echo "round $round of $runs done" >&2
done

# vs ideal is the product of the two columns after it (and of the one-job run's own busy share,
# near 1): how busy the jobs kept the cores they were given (CPU time over jobs x wall time),
# which is gc1fleet's part, and how fast those cores ran against the one-job run (its CPU time
# per report over this one's), which is the machine's.
printf '%6s %10s %12s %9s %6s %11s   %s\n' jobs "median s" "reports/s" "vs ideal" busy \
    "core speed" "each run: wall, CPU (the load average before it)"
one_rate=""
for jobs in "${jobs_list[@]}"; do
    ns=$(median_of "${times[$jobs]}")
    median_cpu=$(median_of "${cpus[$jobs]}")
    rate=$(awk -v n="$files" -v ns="$ns" 'BEGIN { printf "%.3f", n / (ns / 1e9) }')
    [ -z "$one_rate" ] && one_rate=$rate && one_cpu=$median_cpu
    runs_text=${each[$jobs]}
    awk -v j="$jobs" -v ns="$ns" -v r="$rate" -v one="$one_rate" -v cpu="$median_cpu" \
        -v one_cpu="$one_cpu" -v each="${runs_text%; }" 'BEGIN {
        printf "%6d %10.2f %12.1f %9.2f %6.2f %11.2f   %s\n", j, ns / 1e9, r, r / (j * one),
            cpu / (j * ns / 1e9), one_cpu / cpu, each
    }'
    last_ns=$ns
    last_jobs=$jobs
done

# What --history 7 costs is read and written by this process alone, once a run's jobs are done:
# reruns with nothing new, with and without it, on a store of 7 nights, against the run above.
for night in 1 2 3 4 5 6; do
    "$fleet" --db "$scratch/fleet.db" --night "bench-$night" "$lab" >/dev/null || true
done
rerun=()
with_history=()
for _ in $(seq "$runs"); do
    rerun+=("$(elapsed "$fleet" --db "$scratch/fleet.db" "$lab")")
    with_history+=("$(elapsed "$fleet" --db "$scratch/fleet.db" --history 7 "$lab")")
done
rerun_ns=$(printf '%s\n' "${rerun[@]}" | median)
history_ns=$(printf '%s\n' "${with_history[@]}" | median)
awk -v j="$last_jobs" -v run="$last_ns" -v without="$rerun_ns" -v with="$history_ns" 'BEGIN {
    printf "--history 7: a rerun takes %.3f s with it, %.3f s without", with / 1e9, without / 1e9
    printf ": %+.1f %% of a run with %d jobs\n", 100 * (with - without) / run, j
}'
awk -v ns="$rerun_ns" -v n="$files" -v kb="$peak_kb" 'BEGIN {
    printf "rerun with nothing new (%d files): %.3f s, median of 3\n", n, ns / 1e9
    printf "peak RSS of a run (gc1fleet or its largest job): %.1f MB\n", kb / 1024
}'
