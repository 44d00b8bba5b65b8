#!/usr/bin/env bash
# The log reader's benchmark: generates SIZE_MIB MiB of threadtime text (fixed seed), then times
# `LC_ALL=C grep -c -F ZovAZORora` and gc1log (default options, output to /dev/null) on it, five
# warm runs each, and prints the medians, their ratio and gc1log's peak resident set. Until the
# gc1log program is built it measures the reader alone (gc1log_read_only).
#
#   bench/gc1log/run.sh [SIZE_MIB]     1024 by default; the test command runs 16
#
# GC1LOG_BUILD names the build directory (build/plain). It fails only when the peak resident set
# reaches 64 MB or a program fails; the times are reported, never judged.
set -euo pipefail
cd "$(dirname "$0")/../.."
size=${1:-1024}
build=${GC1LOG_BUILD:-build/plain}
runs=5
log="$build/gc1log-bench-${size}MiB.log"

gen="$build/bench/gc1log/gc1log_gen_log"
tool="$build/tools/gc1log/gc1log"
name=gc1log
if [ ! -x "$tool" ]; then
    tool="$build/bench/gc1log/gc1log_read_only"
    name=gc1log_read_only
fi
for program in "$gen" "$tool"; do
    [ -x "$program" ] || { echo "run.sh: $program is not built" >&2; exit 2; }
done
# Generated again when the generator changed since.
[ -s "$log" ] && [ "$log" -nt "$gen" ] || "$gen" "$size" "$log"
cat "$log" >/dev/null

now() { date +%s%N; }
median() { sort -n | sed -n "$(((runs + 1) / 2))p"; }

grep_times=()
tool_times=()
rss=()
rss_file=$(mktemp)
count_file=$(mktemp)
trap 'rm -f "$rss_file" "$count_file"' EXIT
for _ in $(seq "$runs"); do
    start=$(now)
    # Not to /dev/null: grep then stops at the first match.
    LC_ALL=C grep -c -F ZovAZORora "$log" >"$count_file" || true
    grep_times+=($(($(now) - start)))

    start=$(now)
    status=0
    /usr/bin/time -f %M -o "$rss_file" "$tool" "$log" >/dev/null || status=$?
    tool_times+=($(($(now) - start)))
    # gc1log exits 1 when it finds something; 2 means it could not read the log.
    if [ "$status" -gt 1 ]; then
        echo "run.sh: $name failed with status $status" >&2
        exit 1
    fi
    rss+=("$(tail -n 1 "$rss_file")")
done

grep_ns=$(printf '%s\n' "${grep_times[@]}" | median)
tool_ns=$(printf '%s\n' "${tool_times[@]}" | median)
peak_kb=$(printf '%s\n' "${rss[@]}" | sort -n | tail -n 1)
awk -v size="$size" -v g="$grep_ns" -v t="$tool_ns" -v kb="$peak_kb" -v name="$name" 'BEGIN {
    printf "%d MiB of threadtime text, median of 5 warm runs\n", size
    printf "  grep -c -F:        %8.3f s\n", g / 1e9
    printf "  %-18s %8.3f s  (%.2f x grep)\n", name ":", t / 1e9, t / g
    printf "  peak RSS of %s: %.1f MB\n", name, kb / 1024
}'
if [ "$peak_kb" -ge $((64 * 1024)) ]; then
    echo "run.sh: peak RSS ${peak_kb} kB reaches 64 MB" >&2
    exit 1
fi
