#!/usr/bin/env bash
# Builds the program and every test with AddressSanitizer and
# UndefinedBehaviorSanitizer into build-asan/ and runs every test there.
# Extra arguments go to ctest (e.g. -R items_).
#
# -O1 -g1 rather than a plain debug build: the build takes most of the time
# of this run, and -O1 keeps the sanitizers' checks while the tests run
# several times faster than at -O0; -g1 still gives file and line in every
# report. The benchmarks are left out.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
bash scripts/deps.sh
sanitize="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
BUILD_DIR=build-asan BUILD_TYPE=RelWithDebInfo bash scripts/build.sh \
  -DBV_BUILD_BENCH=OFF \
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1" \
  "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1" \
  "-DCMAKE_CXX_FLAGS=$sanitize" \
  "-DCMAKE_C_FLAGS=$sanitize" \
  "-DCMAKE_EXE_LINKER_FLAGS=-fsanitize=address,undefined" \
  "-DCMAKE_SHARED_LINKER_FLAGS=-fsanitize=address,undefined"

export QT_QPA_PLATFORM=offscreen
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
cd build-asan
# The tests without a browser: every check on, leaks too.
ASAN_OPTIONS=detect_leaks=1 \
  bash "$root/scripts/ctest.sh" -L 'unit|integration' "$@"
# The browser tests. Qt WebEngine runs Chromium's browser side inside the
# test process, built without the sanitizers, and two checks report from
# inside it on every run (stacks only in libQt6WebEngineCore):
# - new_delete_type_mismatch: Chromium frees an object with a sized delete
#   of another size than it allocated (88 bytes freed as 24 in the login
#   test), which stops the test at once. Off for these tests only.
# - leaks: Chromium (and fontconfig) keep objects for the life of the
#   process and never free them. Suppressed for those two libraries only,
#   so a leak through our code still fails.
ASAN_OPTIONS=detect_leaks=1:new_delete_type_mismatch=0 \
LSAN_OPTIONS="suppressions=$root/scripts/lsan-webengine.supp" \
  bash "$root/scripts/ctest.sh" -L gui "$@"
