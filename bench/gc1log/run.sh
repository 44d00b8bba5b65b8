#!/usr/bin/env bash
# The log reader's benchmark: generates SIZE_MIB MiB of threadtime text (fixed seed), then times
# `LC_ALL=C grep -c -F ZovAZORora`, `wc -l` and gc1log (default options, output to /dev/null) on
# it, five warm runs each, and prints the medians of their wall and CPU (user + sys) times, their
# ratio and gc1log's peak resident set. Until the gc1log program is built it measures the reader
# alone (gc1log_read_only).
#
#   bench/gc1log/run.sh [SIZE_MIB]              1024 by default; the test command runs 16
#   bench/gc1log/run.sh --bugreport [SIZE_MIB]  a bugreport zip of that much text (128 by
#                                               default), against `unzip -p ZIP | grep -c -F`
#                                               and ISA-L's inflate of the main entry alone
#
# GC1LOG_BUILD names the build directory (build/plain). GC1LOG_BASELINE names another gc1log
# (an older build's) to time beside it, in the same rounds. GC1LOG_THREADS="1 2 4" times gc1log
# with each of those --threads too. The rounds alternate the programs'
# order; `taskset -c N bench/gc1log/run.sh` keeps them all on one CPU. It fails only when the
# peak resident set reaches 64 MB or a program fails; the times are reported, never judged.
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

# What is timed, by label: a command line each, run through bash.
labels=()
declare -A commands
add() {
    labels+=("$1")
    commands[$1]=$2
}
if [ -n "$bugreport" ]; then
    add "unzip -p | grep -c:" "unzip -p '$input' | LC_ALL=C grep -c -F ZovAZORora || true"
    inflate="$build/bench/gc1log/gc1log_inflate_only"
    if [ -x "$inflate" ]; then
        entry=$(python3 - "$input" <<'PY'
import struct, sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    info = next(i for i in z.infolist() if i.filename.startswith("bugreport"))
with open(sys.argv[1], "rb") as f:
    f.seek(info.header_offset)
    name, extra = struct.unpack("<HH", f.read(30)[26:30])
print(info.header_offset + 30 + name + extra, info.compress_size)
PY
)
        add "ISA-L inflate alone:" "'$inflate' '$input' $entry"
    fi
else
    # Not to /dev/null: grep then stops at the first match.
    add "grep -c -F:" "LC_ALL=C grep -c -F ZovAZORora '$log' || true"
    add "wc -l:" "wc -l '$log'"
fi
add "$name:" "'$tool' '$input'"
if [ "$name" = gc1log ]; then
    for threads in ${GC1LOG_THREADS:-}; do
        add "$name --threads $threads:" "'$tool' --threads $threads '$input'"
    done
fi
[ -n "${GC1LOG_BASELINE:-}" ] && add "baseline $name:" "'$GC1LOG_BASELINE' '$input'"

declare -A walls cpus
rss=()
out_file=$(mktemp)
time_file=$(mktemp)
trap 'rm -f "$out_file" "$time_file"' EXIT
for round in $(seq "$runs"); do
    order=("${labels[@]}")
    if ((round % 2 == 0)); then
        order=()
        for ((i = ${#labels[@]} - 1; i >= 0; i--)); do order+=("${labels[i]}"); done
    fi
    for label in "${order[@]}"; do
        start=$(now)
        status=0
        /usr/bin/time -f '%M %U %S' -o "$time_file" bash -c "${commands[$label]}" >"$out_file" ||
            status=$?
        walls[$label]+="$(($(now) - start)) "
        cpus[$label]+="$(tail -n 1 "$time_file" | awk '{ printf "%d", ($2 + $3) * 1e9 }') "
        # gc1log exits 1 when it finds something; 2 means it could not read the log.
        if [ "$status" -gt 1 ]; then
            echo "run.sh: $label failed with status $status" >&2
            exit 1
        fi
        [[ "$label" == "$name"* ]] && rss+=("$(tail -n 1 "$time_file" | cut -d' ' -f1)")
    done
done

peak_kb=$(printf '%s\n' "${rss[@]}" | sort -n | tail -n 1)
what="threadtime text"
[ -n "$bugreport" ] && what="text in a bugreport zip"
printf '%d MiB of %s, median of %d warm runs\n' "$size" "$what" "$runs"
printf '  %-22s %8s %8s\n' "" "wall s" "CPU s"
first_wall=""
for label in "${labels[@]}"; do
    wall=$(tr ' ' '\n' <<<"${walls[$label]}" | grep -v '^$' | median)
    cpu=$(tr ' ' '\n' <<<"${cpus[$label]}" | grep -v '^$' | median)
    [ -z "$first_wall" ] && first_wall=$wall
    awk -v l="$label" -v w="$wall" -v c="$cpu" -v f="$first_wall" 'BEGIN {
        printf "  %-22s %8.3f %8.3f  (%.2f x the first, by wall time)\n", l, w / 1e9, c / 1e9, w / f
    }'
done
awk -v kb="$peak_kb" -v name="$name" 'BEGIN { printf "  peak RSS of %s: %.1f MB\n", name, kb / 1024 }'
if [ "$peak_kb" -ge $((64 * 1024)) ]; then
    echo "run.sh: peak RSS ${peak_kb} kB reaches 64 MB" >&2
    exit 1
fi
