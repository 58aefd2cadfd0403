#!/usr/bin/env bash
# Times `make test` as a new machine runs it: on a fresh clone of this repository's HEAD, on every
# core or on the first N only (taskset), the build of everything and then the test layers. Prints
# both wall times, their sum and the layers' summary; exits with the tests' status.
# usage: scripts/time-test.sh [N]
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
git clone -q "$repo" "$dir/kelvora"
cd "$dir/kelvora"
pin=()
if [ $# -gt 0 ]; then pin=(taskset -c "0-$(($1 - 1))"); fi
now() { date +%s.%N; }
start=$(now)
"${pin[@]}" make build >"$dir/build.log" 2>&1 || { cat "$dir/build.log"; exit 1; }
built=$(now)
status=0
"${pin[@]}" make test >"$dir/test.log" 2>&1 || status=$?
ended=$(now)
sed -n '/^Tests by layer:/,$p' "$dir/test.log"
[ "$status" -eq 0 ] || { echo "make test failed (status $status); its log:"; cat "$dir/test.log"; }
awk -v s="$start" -v b="$built" -v e="$ended" -v cores="$("${pin[@]}" nproc)" 'BEGIN {
  printf "make test on %d cores: build %.0f s, layers %.0f s, in all %d min %02d s\n",
         cores, b - s, e - b, int((e - s) / 60), int(e - s) % 60 }'
exit "$status"
