#!/usr/bin/env bash
# Makes the README's screenshot of gc1fleet's page: two synthetic nights of a lab (last night's
# seed 7, tonight's seed 2024, 30 reports each), tonight's page against last night's store, and
# headless Chromium's picture of the page's first 1280 x 1900 pixels.
#
#   scripts/page-screenshot.sh [OUT.png]   (default: tools/gc1fleet/page.png; needs build/plain)
set -euo pipefail
cd "$(dirname "$0")/.."
out=$(realpath -m "${1:-tools/gc1fleet/page.png}")
bin=$PWD/build/plain/tools/gc1fleet
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir last-night tonight
"$bin/gc1fleet_gen_lab" 7 30 last-night >/dev/null
"$bin/gc1fleet_gen_lab" 2024 30 tonight >/dev/null
"$bin/gc1fleet" --db last-night.db last-night >/dev/null || true
"$bin/gc1fleet" --db tonight.db --baseline last-night.db --html page.html --what-if 3000,5000 \
    tonight >/dev/null || true
sandbox=()
[ "$(id -u)" -eq 0 ] && sandbox=(--no-sandbox)
chromium --headless=new "${sandbox[@]}" --user-data-dir="$work/profile" --hide-scrollbars \
    --window-size=1280,1900 --screenshot="$out" "file://$work/page.html" 2>/dev/null
ls -l "$out"
