#!/usr/bin/env bash
# Runs the host tests (run.R) for ctest and fails unless R got as far as their summary line:
# a test file or helper that ends R early, even with status 0, must not pass the layer.
# usage: run.sh RSCRIPT KELVORA_SO
set -uo pipefail
"$1" "$(dirname "$0")/run.R" "$2" 2>&1 |
  awk '{ print; fflush() } /^host: [0-9]+ tests ran, / { summary = 1 } END { exit !summary }'
status=("${PIPESTATUS[@]}")
if [ "${status[1]}" -ne 0 ]; then
  echo "host: R ended (exit status ${status[0]}) before the run printed its summary line"
  exit 1
fi
exit "${status[0]}"
