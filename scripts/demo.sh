#!/usr/bin/env bash
# Starts the marketplace simulator with a shop of a few hundred items and the
# program pointed at it, so every feature can be tried without a real shop.
# Log in on the simulator's page with any account name and password; the
# two demo shops' accounts (demo_shop_a, demo_shop_b) have a shop each, for
# trying several shops: add the second in the window's shop bar.
# The demo runs from build/demo/, with its own database file and browser
# profile, so it never mixes with the real program's login.
set -euo pipefail
cd "$(dirname "$0")/.."
BIN="$(pwd)/${BUILD_DIR:-build}/bin"
DEMO="$(pwd)/${BUILD_DIR:-build}/demo"
ITEMS="${DEMO_ITEMS:-300}"

mkdir -p "$DEMO/sim"
cp -f "$BIN/brindlevoxtar" "$DEMO/brindlevoxtar"
[ -f "$DEMO/kwdba.dat" ] || cp "$BIN/kwdba.dat" "$DEMO/kwdba.dat"

# The simulator keeps its CA in $DEMO/sim, so the demo browser's trust and
# login survive a restart of the demo.
# DEMO_IGNORE_PRICE_EVERY=N: every Nth price edit answers success but keeps
# the old price, for the read-back after a price job to find.
coproc SIM { exec "$BIN/marketsim" --items "$ITEMS" --state-dir "$DEMO/sim" --exit-on-stdin-eof \
  --ignore-price-every "${DEMO_IGNORE_PRICE_EVERY:-0}" --accounts demo_shop_a,demo_shop_b; }
trap 'kill "$SIM_PID" 2>/dev/null || true' EXIT
read -r ready <&"${SIM[0]}"
case "$ready" in
  READY*) ;;
  *) echo "The simulator did not start: $ready" >&2; exit 1 ;;
esac
tls=$(sed -n 's/.*tls=\([0-9]*\).*/\1/p' <<<"$ready")
plain=$(sed -n 's/.*plain=\([0-9]*\).*/\1/p' <<<"$ready")
ca=$(sed -n 's/.*ca=\(.*\)$/\1/p' <<<"$ready")
update_key=$(sed -n 's/.*update_key=\(.*\) ca=.*$/\1/p' <<<"$ready")
echo "Simulator: shop of $ITEMS items, TLS port $tls, plain port $plain."
echo "Two demo shops: log in as demo_shop_a, then add a shop in the shop bar (添加店铺) and log in there as demo_shop_b."

export BRINDLEVOXTAR_SIMULATOR="127.0.0.1:$tls:$plain"
export BRINDLEVOXTAR_SIMULATOR_CA="$ca"
export BRINDLEVOXTAR_SIMULATOR_UPDATE_KEY="$update_key"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display found: starting the demo under Xvfb (invisible)."
  xvfb-run -a -s "-screen 0 1280x800x24" "$DEMO/brindlevoxtar"
else
  "$DEMO/brindlevoxtar"
fi
