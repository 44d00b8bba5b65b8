#!/usr/bin/env bash
# The tools and the library as a user gets them. The Debian package of the tools, made from this
# build and unpacked into a scratch root: each tool says its version and does one real piece of
# work from there, with no LD_LIBRARY_PATH, on the project's libraries under that root; its
# dependencies are those of the libraries it links. The library installed under a prefix: a
# program that includes its public header and links it builds and runs from the installed files
# alone.
#
#   package_test.sh BUILD_DIR SOURCE_DIR CXX GEN_LAB
set -euo pipefail
build=$1 source=$2 cxx=$3 gen_lab=$4
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
unset LD_LIBRARY_PATH

cpack --config "$build/CPackConfig.cmake" -B "$scratch/cpack" >"$scratch/cpack.log" ||
    { cat "$scratch/cpack.log"; exit 1; }
deb=$(ls "$scratch"/cpack/gc1-tools_*.deb)
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for library in libc6 libstdc++6 libarchive13 libsqlite3-0 libssl3; do
    [[ "$depends" == *"$library "* ]] || { echo "no dependency on $library"; exit 1; }
done

root=$scratch/root
dpkg-deb -x "$deb" "$root"
for tool in gc1sim gc1log gc1fleet; do
    program=$root/usr/bin/$tool
    [ "$("$program" --version)" = "$tool $(dpkg-deb -f "$deb" Version)" ] ||
        { echo "$tool --version says '$("$program" --version)'"; exit 1; }
    # Every library found, and the project's own (those that gc1sim links) under the root.
    ldd "$program" >"$scratch/ldd"
    if grep -q 'not found' "$scratch/ldd" ||
        grep -E 'lib(vevizedaveza_dudovedodu|platform_host)\.so' "$scratch/ldd" |
        grep -v -F "=> $root/"; then
        cat "$scratch/ldd"
        echo "$tool does not run on what the package holds"
        exit 1
    fi
    grep -q "^\.TH ${tool^^} " "$root/usr/share/man/man1/$tool.1" || { echo "no page for $tool"; exit 1; }
done
echo "each tool says its version and runs on what the package holds"

"$root/usr/bin/gc1sim" --quiet "$source/scenarios/stall-recovery.gc1"
# Its status 1: it found something, the recovery at line 451.
status=0
"$root/usr/bin/gc1log" "$source/tools/gc1log/examples/stall-recovery.log" >"$scratch/gc1log.out" ||
    status=$?
[ "$status" -eq 1 ] && grep -q ':451: recovery: ' "$scratch/gc1log.out" ||
    { cat "$scratch/gc1log.out"; echo "gc1log's status: $status"; exit 1; }
# A lab of three reports, each with a stall: every one read, recoveries found (status 1).
"$gen_lab" --stall-percent 100 2 3 "$scratch/lab"
status=0
"$root/usr/bin/gc1fleet" --db "$scratch/fleet.db" "$scratch/lab" >"$scratch/gc1fleet.out" ||
    status=$?
[ "$status" -eq 1 ] && grep -q '^gc1fleet: 3 reports, 3 read now' "$scratch/gc1fleet.out" &&
    grep -q '^  3 reports, 0 with no library lines, 0 unreadable, .* recoveries' "$scratch/gc1fleet.out" ||
    { cat "$scratch/gc1fleet.out"; echo "gc1fleet's status: $status"; exit 1; }
echo "gc1sim played a scenario, gc1log read a log, gc1fleet read a lab"

prefix=$scratch/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
cat >"$scratch/user.cpp" <<'EOF'
#include <vevizedaveza_dudovedodu/ZovAZORora.h>
int main() { return ZovAZORora::getInstance() != nullptr ? 0 : 1; }
EOF
"$cxx" -std=c++17 "$scratch/user.cpp" -I"$prefix/include" -L"$prefix/lib" \
    -lvevizedaveza_dudovedodu -Wl,-rpath,"$prefix/lib" -o "$scratch/user"
"$scratch/user"
echo "a program on the installed header and library builds and runs"
