#!/usr/bin/env bash
# Prints how many tests of each layer ran and passed, from the log of the last ctest run: the
# GoogleTest totals of `unit` and `unit_sanitized` and the summary line that tests/host/run.R
# writes for `host`. A layer that ended before its totals (a crash, or a process that exited
# early even with status 0) says so, and then this script exits with status 1.
set -euo pipefail
log=${1:?usage: test-summary.sh build/Testing/Temporary/LastTest.log}
[ -f "$log" ] || { echo "no test log at $log"; exit 1; }
awk '
  /^[0-9]+\/[0-9]+ Test: / {
    layer = $3
    if (!(layer in seen)) { seen[layer] = 1; order[++n] = layer }
  }
  layer == "" { next }
  /^\[==========\] [0-9]+ tests? from .* ran\./ { ran[layer] = $2 }
  /^\[  PASSED  \] [0-9]+ tests?\./ { passed[layer] = $4 }
  /^\[  SKIPPED \] [0-9]+ tests?,/ { skipped[layer] = $4 }
  /^host: [0-9]+ tests ran, / { line[layer] = $0 }
  END {
    print "Tests by layer:"
    for (i = 1; i <= n; ++i) {
      l = order[i]
      if (l in line) { sub(/^host: /, "", line[l]); printf "  %-15s %s\n", l, line[l] }
      else if (l in ran) {
        p = passed[l] + 0; s = skipped[l] + 0; f = ran[l] - p - s
        printf "  %-15s %d tests ran, %d passed, %d failed, %d skipped\n", l, ran[l], p, f, s
      } else {
        printf "  %-15s ended before reporting its totals (see the output above)\n", l
        early = 1
      }
    }
    exit early
  }' "$log"
