#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test headless, several
# at once (scripts/ctest.sh), naming the ten slowest at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
bash scripts/deps.sh
bash scripts/build.sh
export QT_QPA_PLATFORM=offscreen
cd "${BUILD_DIR:-build}"
bash "$root/scripts/ctest.sh" --timeout 600 "$@"
