#!/usr/bin/env bash
# The log reader's benchmark: generates SIZE_MIB MiB of threadtime text (fixed seed), then times
# `LC_ALL=C grep -c -F ZovAZORora` and gc1log (default options, output to /dev/null) on it, five
# warm runs each, and prints the medians, their ratio and gc1log's peak resident set. Until the
# gc1log program is built it measures the reader alone (gc1log_read_only).
#
#   bench/gc1log/run.sh [SIZE_MIB]              1024 by default; the test command runs 16
#   bench/gc1log/run.sh --bugreport [SIZE_MIB]  a bugreport zip of that much text (128 by
#                                               default), against `unzip -p ZIP | grep -c -F`
#
# GC1LOG_BUILD names the build directory (build/plain). It fails only when the peak resident set
# reaches 64 MB or a program fails; the times are reported, never judged.
set -euo pipefail
cd "$(dirname "$0")/../.."
bugreport=""
if [ "${1:-}" = --bugreport ]; then
    bugreport=--bugreport
    shift
fi
size=${1:-$([ -n "$bugreport" ] && echo 128 || echo 1024)}
build=${GC1LOG_BUILD:-build/plain}
runs=5
log="$build/gc1log-bench-${size}MiB.log"
[ -n "$bugreport" ] && log="$build/gc1log-bench-${size}MiB-bugreport.txt"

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
[ -s "$log" ] && [ "$log" -nt "$gen" ] || "$gen" $bugreport "$size" "$log"
input=$log
if [ -n "$bugreport" ]; then
    # Packed as dumpstate packs it: version.txt, the main entry, main_entry.txt after it.
    input="${log%.txt}.zip"
    [ -s "$input" ] && [ "$input" -nt "$log" ] || python3 - "$log" "$input" <<'PY'
import os, sys, zipfile
text, out = sys.argv[1], sys.argv[2]
main = "bugreport-gc1phone-" + os.path.basename(text)
with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("version.txt", "2.0")
    z.write(text, main)
    z.writestr("main_entry.txt", main)
PY
fi
cat "$input" >/dev/null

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
    if [ -n "$bugreport" ]; then
        unzip -p "$input" | LC_ALL=C grep -c -F ZovAZORora >"$count_file" || true
    else
        LC_ALL=C grep -c -F ZovAZORora "$log" >"$count_file" || true
    fi
    grep_times+=($(($(now) - start)))

    start=$(now)
    status=0
    /usr/bin/time -f %M -o "$rss_file" "$tool" "$input" >/dev/null || status=$?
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
what="threadtime text"
baseline="grep -c -F:"
if [ -n "$bugreport" ]; then
    what="text in a bugreport zip"
    baseline="unzip -p | grep -c:"
fi
awk -v size="$size" -v g="$grep_ns" -v t="$tool_ns" -v kb="$peak_kb" -v name="$name" \
    -v what="$what" -v baseline="$baseline" 'BEGIN {
    printf "%d MiB of %s, median of 5 warm runs\n", size, what
    printf "  %-18s %8.3f s\n", baseline, g / 1e9
    printf "  %-18s %8.3f s  (%.2f x grep)\n", name ":", t / 1e9, t / g
    printf "  peak RSS of %s: %.1f MB\n", name, kb / 1024
}'
if [ "$peak_kb" -ge $((64 * 1024)) ]; then
    echo "run.sh: peak RSS ${peak_kb} kB reaches 64 MB" >&2
    exit 1
fi
