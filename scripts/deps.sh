#!/usr/bin/env bash
# Installs every Debian package the program, its tests, benchmarks and the
# marketplace simulator need. Safe to run again: installs only what is missing.
set -euo pipefail

PACKAGES=(
  cmake ninja-build g++ pkg-config
  # ccache: a rebuild of the same sources from another clone reuses objects.
  ccache
  qt6-base-dev qt6-webengine-dev libgl-dev
  # qt6-charts-dev: the shelving page's chart of items on sale and in the warehouse.
  qt6-charts-dev
  # ca-certificates: the CA bundle libcurl verifies against; curl only recommends it.
  libcurl4-openssl-dev curl ca-certificates
  libpcre2-dev
  # libxml2: the table of HTML's named character references in page text.
  libxml2-dev
  # libcsv: the spreadsheet export's quoting.
  libcsv-dev
  libsqlcipher-dev sqlcipher
  libgtest-dev libgmock-dev
  libbenchmark-dev
  libcpp-httplib-dev nlohmann-json3-dev libssl-dev openssl
  xvfb xauth
  # The desktop tests: a window manager on their own X server, xprop to read
  # what it made of the window, and a session bus of their own for the
  # desktop's notification service.
  openbox x11-utils dbus-daemon
  # desktop-file-validate checks the installed desktop entry; python3's csv
  # module reads the spreadsheet export back in the tests.
  desktop-file-utils python3
  fonts-noto-cjk
  # The fuzz targets (scripts/fuzz.sh): clang with libFuzzer and the
  # sanitizer runtimes, which clang only recommends.
  clang libclang-rt-14-dev
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
echo "Installing: ${missing[*]}"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
