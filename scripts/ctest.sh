#!/usr/bin/env bash
# Runs ctest in the current folder (a build folder) with several tests at
# once, then names the ten slowest. Arguments go to ctest.
#
# Every test keeps to its own ports (the simulator binds free ones) and
# folders (temporary ones), so tests may run side by side. Many of them
# wait on the simulator, a browser page or a worker's time-out rather than
# on a core, so more tests than cores run at once: BV_TEST_JOBS, default
# twice the cores.
set -euo pipefail
jobs="${BV_TEST_JOBS:-$(( $(nproc) * 2 ))}"
log=$(mktemp)
trap 'rm -f "$log"' EXIT
rc=0
ctest --output-on-failure -j "$jobs" "$@" | tee "$log" || rc=$?
# " 12/61 Test #40: gui.endtoend_test ....   Passed   48.31 sec"
echo "Ten slowest tests:"
sed -nE 's/^ *[0-9]+\/[0-9]+ +Test +#[0-9]+: +([^ ]+) .* ([0-9.]+) sec.*$/\2 \1/p' "$log" |
  sort -rn | head -10 | awk '{ printf "  %8.1f s  %s\n", $1, $2 }'
exit $rc
