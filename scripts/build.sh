#!/usr/bin/env bash
# Configures and builds everything into build/ (shared by run.sh and test.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${BUILD_DIR:-build}"
BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}"
extra=()
# In CI a warning in our code fails the build. The CI machine starts
# without a compiler cache: precompiled headers save it parsing the same
# library headers for every source, and line tables (-g1, enough for file
# and line in a backtrace) save it most of the debug information nobody
# reads there.
if [ "${CI:-}" = "true" ]; then
  extra+=(-DBV_WERROR=ON -DBV_PCH=ON "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG"
          "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG")
fi
if [ ! -f "$BUILD_DIR/build.ninja" ]; then
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE="$BUILD_TYPE" "${extra[@]}" "$@" >/dev/null
elif [ ${#extra[@]} -gt 0 ] || [ $# -gt 0 ]; then
  cmake "$BUILD_DIR" "${extra[@]}" "$@" >/dev/null
fi
cmake --build "$BUILD_DIR" --parallel "$(nproc)"
