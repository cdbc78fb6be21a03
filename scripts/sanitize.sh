#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer
# into build-asan/ and runs every test there. Qt WebEngine itself reports a
# new/delete size mismatch inside Chromium when a page closes; that check is
# off, everything else is on (leak checking too, except in the browser tests).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
BUILD_DIR=build-asan BUILD_TYPE=Debug bash scripts/build.sh \
  -DBV_BUILD_BENCH=OFF \
  "-DCMAKE_CXX_FLAGS=-fsanitize=address,undefined -fno-omit-frame-pointer" \
  "-DCMAKE_EXE_LINKER_FLAGS=-fsanitize=address,undefined"
export QT_QPA_PLATFORM=offscreen
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
cd build-asan
ASAN_OPTIONS=detect_leaks=1 ctest --output-on-failure -L 'unit|integration' "$@"
ASAN_OPTIONS=detect_leaks=0:new_delete_type_mismatch=0 ctest --output-on-failure -L gui "$@"
