#!/usr/bin/env bash
# Builds the libFuzzer targets of the page readers (clang, AddressSanitizer
# and UndefinedBehaviorSanitizer) into build-fuzz/, seeds their corpora from
# the marketplace simulator's pages and runs each target for a while.
#
#   bash scripts/fuzz.sh [--seconds N] [--parallel P] [TARGET...]
#
# TARGET: listpage, categories, values, blocked, tbtools, charset, rating,
# shelving, update (default: all). --seconds: time per target (default 20,
# as in CI; 600 for a campaign). --parallel: targets run at once (default 1).
# Corpora grow in build-fuzz/corpus/<target>/ from run to run; whatever a
# target finds is saved in build-fuzz/findings/<target>/ and the script then
# exits non-zero.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=20
parallel=1
targets=()
while [ $# -gt 0 ]; do
  case "$1" in
    --seconds) seconds="$2"; shift 2 ;;
    --parallel) parallel="$2"; shift 2 ;;
    -h|--help) sed -n '2,13p' "$0"; exit 0 ;;
    *) targets+=("$1"); shift ;;
  esac
done
all=(listpage categories values blocked tbtools charset rating shelving update)
[ ${#targets[@]} -eq 0 ] && targets=("${all[@]}")
for t in "${targets[@]}"; do
  [[ " ${all[*]} " == *" $t "* ]] || { echo "fuzz.sh: no target '$t' (${all[*]})" >&2; exit 2; }
done

bash scripts/deps.sh
dir=build-fuzz
if [ ! -f "$dir/build.ninja" ]; then
  CC=clang CXX=clang++ cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DBV_BUILD_FUZZ=ON -DBV_BUILD_TESTS=OFF -DBV_BUILD_BENCH=OFF >/dev/null
fi
cmake --build "$dir" --parallel "$(nproc)" --target fuzz_targets marketsim

bash fuzz/seed-corpus.sh "$dir/bin/marketsim" "$dir/corpus"

run_one() {
  local t=$1
  local corpus="$dir/corpus/$t" findings="$dir/findings/$t" log="$dir/logs/$t.log"
  mkdir -p "$corpus" "$findings"
  local before
  before=$(find "$findings" -type f | wc -l)
  # A single input that takes half a minute is a finding of its own (a
  # page that would hold a worker).
  local rc=0
  "$dir/bin/fuzz_$t" "$corpus" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=4096 \
    -print_final_stats=1 -artifact_prefix="$findings/" >"$log" 2>&1 || rc=$?
  local runs execs cov found
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  execs=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  cov=$(grep -oE 'cov: [0-9]+ ft: [0-9]+' "$log" | tail -1)
  found=$(( $(find "$findings" -type f | wc -l) - before ))
  local verdict="nothing found"
  if [ "$found" -gt 0 ] || [ "$rc" -ne 0 ]; then
    verdict="FOUND $found (exit $rc; see $log and $findings/)"
  fi
  printf '%-18s %10s runs %8s exec/s  %-20s %s\n' "fuzz_$t" "${runs:-?}" "${execs:-?}" "${cov:-cov: ?}" "$verdict"
}

mkdir -p "$dir/logs"
echo "Fuzzing ${#targets[@]} target(s) for ${seconds}s each, $parallel at a time"
status=0
pids=()
for t in "${targets[@]}"; do
  run_one "$t" >"$dir/logs/$t.summary" &
  pids+=($!)
  if [ ${#pids[@]} -ge "$parallel" ]; then
    wait "${pids[0]}"; pids=("${pids[@]:1}")
  fi
done
wait
for t in "${targets[@]}"; do
  cat "$dir/logs/$t.summary"
  grep -q FOUND "$dir/logs/$t.summary" && status=1
done
exit $status
