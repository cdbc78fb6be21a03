#!/usr/bin/env bash
# Builds the program and installs it for the current user under ~/.local:
# the program's folder, a link in ~/.local/bin, the desktop entry and the
# icons (cmake/UserInstall.cmake). Run it again to install a newer build;
# the database file with the seller's settings is kept.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
bash scripts/build.sh
prefix="${HOME:?}/.local"
cmake --install "${BUILD_DIR:-build}" --prefix "$prefix"
# Menus and icon themes that keep caches see the new entry at once.
command -v update-desktop-database >/dev/null && update-desktop-database -q "$prefix/share/applications" || true
command -v gtk-update-icon-cache >/dev/null && gtk-update-icon-cache -q -t "$prefix/share/icons/hicolor" || true
echo "Installed: $prefix/share/brindlevoxtar/brindlevoxtar (menu entry: Brindlevoxtar)"
