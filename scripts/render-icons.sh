#!/usr/bin/env bash
# Renders the program's icon (data/icons/brindlevoxtar.svg) into the PNG
# sizes desktops ask for, data/icons/png/brindlevoxtar-<N>.png. Run it after
# changing the drawing and commit the PNGs; the build and the install use
# them as they are. Needs rsvg-convert (Debian: librsvg2-bin).
set -euo pipefail
cd "$(dirname "$0")/../data/icons"
mkdir -p png
for n in 16 24 32 48 64 128 256; do
  rsvg-convert -w "$n" -h "$n" -o "png/brindlevoxtar-$n.png" brindlevoxtar.svg
done
