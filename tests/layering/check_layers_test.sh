#!/usr/bin/env bash
# The layering check against small trees made here: it passes a tree whose
# includes point down and fails, naming the file and line, each way a tree
# can break the layers.
set -uo pipefail
check="$(cd "$(dirname "$0")/../.." && pwd)/scripts/check-layers.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

failed=0
ran=0
# expect NAME WANT_RC WANT_TEXT FILE=INCLUDE...: a tree of store/, worker/,
# items/ and app/ plus the given files, each holding one include line.
expect() {
  local name=$1 want_rc=$2 want_text=$3
  shift 3
  local tree="$work/$name/src"
  mkdir -p "$tree"/{store,worker,items,app}
  echo '#include "store/Database.h"' >"$tree/app/Main.cpp"
  echo '#include "worker/WorkerThread.h"' >"$tree/items/Job.cpp"
  for spec in "$@"; do
    mkdir -p "$tree/$(dirname "${spec%%=*}")"
    printf '// first line\n#include "%s"\n' "${spec#*=}" >"$tree/${spec%%=*}"
  done
  local out rc
  ran=$((ran + 1))
  out=$(bash "$check" "$tree" 2>&1)
  rc=$?
  if [[ $rc -ne $want_rc || "$out" != *"$want_text"* ]]; then
    echo "FAIL $name: rc $rc (want $want_rc), output:"
    echo "$out"
    failed=$((failed + 1))
  else
    echo "ok   $name"
  fi
}

expect clean_tree 0 "points to its own layer or below" \
  "store/Query.cpp=store/Database.h" "items/Model.h=items/Row.h" "store/Sql.cpp=gtest/gtest.h"
expect bottom_includes_window 1 "src/store/Bad.cpp:2: store/ (layer 0) includes app/ (layer 4)" \
  "store/Bad.cpp=app/TFmMain.h"
expect worker_includes_subsystem 1 "src/worker/Bad.h:2: worker/ (layer 1) includes items/ (layer 2)" \
  "worker/Bad.h=items/ItemWindow.h"
expect subsystem_includes_window 1 "src/items/Bad.cpp:2: items/ (layer 2) includes app/ (layer 4)" \
  "items/Bad.cpp=app/MainWindowPort.h"
expect folder_without_layer 1 "src/gadgets/: a folder without a layer" \
  "gadgets/Gadget.cpp=store/Database.h"

echo "$((ran - failed)) passed, $failed failed"
[[ $failed -eq 0 ]]
