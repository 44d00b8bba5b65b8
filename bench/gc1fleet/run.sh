#!/usr/bin/env bash
# gc1fleet's benchmark (not run by the test command): a lab of REPORTS bugreport zips of
# TEXT_MB MB of text each, generated once by gen_lab into the build directory and kept; then
# the median time of 3 runs into an empty store with 1, 2, 4, ... jobs up to the machine's
# physical cores, the rate of each against jobs x the one-job rate, the time of a rerun with
# nothing new, and the peak resident set of a run (gc1fleet's or its largest job's).
#
#   bench/gc1fleet/run.sh [REPORTS [TEXT_MB]]     500 reports of 20 MB by default
#
# GC1FLEET_BUILD names the build directory (build/plain). The figures are printed, not judged:
# the aims are a rate of at least 0.8 x jobs x the one-job rate, and a rerun with nothing new in
# under 2 s for 500 reports.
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
cat "$lab"/* >/dev/null

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
now() { date +%s%N; }
median() { sort -n | sed -n "$(((runs + 1) / 2))p"; }

jobs_list=()
for ((j = 1; j < cores; j *= 2)); do jobs_list+=("$j"); done
jobs_list+=("$cores")

peak_kb=0
one_rate=""
printf '%6s %10s %12s %10s\n' jobs "median s" "reports/s" "vs ideal"
for jobs in "${jobs_list[@]}"; do
    times=()
    for _ in $(seq "$runs"); do
        rm -f "$scratch"/fleet.db*
        start=$(now)
        status=0
        /usr/bin/time -f %M -o "$scratch/rss" "$fleet" --jobs "$jobs" --db "$scratch/fleet.db" \
            "$lab" >/dev/null || status=$?
        times+=($(($(now) - start)))
        if [ "$status" -eq 2 ]; then
            echo "run.sh: gc1fleet failed" >&2
            exit 1
        fi
        kb=$(tail -n 1 "$scratch/rss")
        [ "$kb" -gt "$peak_kb" ] && peak_kb=$kb
    done
    ns=$(printf '%s\n' "${times[@]}" | median)
    rate=$(awk -v n="$files" -v ns="$ns" 'BEGIN { printf "%.3f", n / (ns / 1e9) }')
    [ -z "$one_rate" ] && one_rate=$rate
    awk -v j="$jobs" -v ns="$ns" -v r="$rate" -v one="$one_rate" 'BEGIN {
        printf "%6d %10.2f %12.1f %10.2f\n", j, ns / 1e9, r, r / (j * one)
    }'
done

rerun=()
for _ in $(seq "$runs"); do
    start=$(now)
    "$fleet" --db "$scratch/fleet.db" "$lab" >/dev/null || true
    rerun+=($(($(now) - start)))
done
awk -v ns="$(printf '%s\n' "${rerun[@]}" | median)" -v n="$files" -v kb="$peak_kb" 'BEGIN {
    printf "rerun with nothing new (%d files): %.3f s, median of 3\n", n, ns / 1e9
    printf "peak RSS of a run (gc1fleet or its largest job): %.1f MB\n", kb / 1024
}'
