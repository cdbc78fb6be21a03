#!/usr/bin/env bash
# Installs what is missing, builds, and starts the program.
#   bash scripts/run.sh           the program against the real marketplace
#   bash scripts/run.sh --demo    the program against the bundled simulator
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
bash scripts/build.sh
BIN="${BUILD_DIR:-build}/bin"

if [ "${1:-}" = "--demo" ]; then
  exec bash scripts/demo.sh
fi

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display found: starting the program under Xvfb (invisible)."
  exec xvfb-run -a -s "-screen 0 1280x800x24" "$BIN/brindlevoxtar"
fi
exec "$BIN/brindlevoxtar"
