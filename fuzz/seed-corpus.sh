#!/usr/bin/env bash
# Seeds the fuzz corpora with the pages the readers really read: starts the
# marketplace simulator, fetches each page over its plain port (the Host
# header picks the site) and writes it to CORPUS_DIR/<target>/, behind the
# selector byte that tells the target how to read it (bit 0: UTF-8 rather
# than GBK; the other bits: which reader, see each fuzz_*.cpp). The small
# hand seeds in fuzz/seeds/<target>/ are copied as they are.
# Usage: seed-corpus.sh MARKETSIM CORPUS_DIR
set -euo pipefail
sim="$1"
out="$2"
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d)"
coproc SIM { exec "$sim" --items 90 --warehouse 45 --seed 7 --exit-on-stdin-eof 2>"$work/sim.err"; }
trap 'exec {SIM[1]}>&-; wait "$SIM_PID" 2>/dev/null || true; rm -rf "$work"' EXIT

ready=""
while IFS= read -r -t 30 line <&"${SIM[0]}"; do
  if [[ $line == READY* ]]; then ready=$line; break; fi
done
[[ -n $ready ]] || { echo "seed-corpus: the simulator did not start:" >&2; cat "$work/sim.err" >&2; exit 1; }
plain=$(sed -E 's/.* plain=([0-9]+).*/\1/' <<<"$ready")
base="http://127.0.0.1:$plain"

control() { curl -sS --max-time 10 -H 'Host: www.taobao.com' -H 'Content-Type: application/json' -d "$2" "$base/__sim/$1"; }
cookie=$(control login '{"account":"seedshop"}' | sed -E 's/.*"cookie_header":"([^"]*)".*/\1/')
# host path -> the page's bytes on stdout
page() { curl -sS --max-time 10 -H "Host: $1" -H "Cookie: $cookie" "$base$2"; }

n=0
# target selector file
put() {
  local target=$1 selector=$2 file=$3
  mkdir -p "$out/$target"
  n=$((n + 1))
  { printf "\\x$(printf %02x "$selector")"; cat "$file"; } >"$out/$target/sim-$n"
}
# Both charsets of a GBK page: as sent, and converted to UTF-8; and the
# page without the style lines that pad it past the blocked-page length,
# a smaller input that each run of a target goes through faster.
put_both() {
  local target=$1 selector=$2 file=$3
  put "$target" "$selector" "$file"
  iconv -f GBK -t UTF-8 "$file" >"$file.utf8" 2>/dev/null && put "$target" $((selector | 1)) "$file.utf8"
  if grep -q '^\.sell-' "$file"; then
    grep -av '^\.sell-' "$file" >"$file.compact" || true
    put "$target" "$selector" "$file.compact"
  fi
}

list=/auction/merchandise/auction_list.htm
page sell.taobao.com "$list?type=11&page=1" >"$work/list1"
page sell.taobao.com "$list?type=11&page=3&startPrice=10&endPrice=90" >"$work/list3"
page sell.taobao.com "$list" >"$work/manage"
page sell.taobao.com "$list?spm=0.0.0.0.VaONIo&type=1" >"$work/warehouse"
page sell.taobao.com "$list?spm=a1z09.1.a1zvx.d45.QyMOnV" >"$work/onsale"
page sell.taobao.com /auction/goods/get_shop_category.htm >"$work/shopcats"
page i.taobao.com /my_taobao.htm >"$work/home"
item=$(grep -o 'itemIds="[0-9]*"' "$work/list1" | head -1 | grep -o '[0-9][0-9]*')
page item.taobao.com "/item.htm?id=$item" >"$work/item"
sold='/trade/itemlist/list_sold_items.htm?event_submit_do_query=1&action=itemlist%2FQueryAction&user_type=1&pageNum=1&_fmt.q._0.au=SUCCESS&_fmt.q._0.t=ALL&_fmt.q._0.c=I_HAS_NOT_COMMENT'
page trade.taobao.com "$sold" >"$work/sold"
rate=$(sed 's#\\/#/#g' "$work/sold" | grep -o 'rate.taobao.com/remarkBuyer[^"]*' | head -1 | sed 's#^rate.taobao.com##')
page rate.taobao.com "$rate" >"$work/rate"
page update.brindlevoxtar.net '/update.asp?softname=brindlevoxtar' >"$work/update"
control misbehave '{"kind":"traversal"}' >/dev/null 2>&1 || true
control update '{"mode":"traversal"}' >/dev/null
page update.brindlevoxtar.net '/update.asp?softname=brindlevoxtar' >"$work/update-traversal"
control reset '{}' >/dev/null
cookie=$(control login '{"account":"seedshop"}' | sed -E 's/.*"cookie_header":"([^"]*)".*/\1/')
for kind in login captcha throttle security smreturn; do
  control misbehave "{\"kind\":\"$kind\",\"host\":\"sell.taobao.com\"}" >/dev/null
  page sell.taobao.com "$list?type=11&page=1" >"$work/blocked-$kind"
done

for f in list1 list3; do put_both listpage 0 "$work/$f"; done
put_both listpage 0 "$work/manage"
put_both categories 0 "$work/list1"
put categories 2 "$work/shopcats"
put values 4 "$work/item"
for f in list1 warehouse shopcats rate; do put_both charset 0 "$work/$f"; done
put charset 1 "$work/home"
put_both blocked 0 "$work/list1"
for kind in login captcha throttle security smreturn; do put_both blocked 0 "$work/blocked-$kind"; done
for s in 0 2 4 6; do put tbtools "$s" "$work/rate"; done
put tbtools 6 "$work/list1"
put_both rating 0 "$work/sold"
put_both rating 2 "$work/rate"
put_both shelving 0 "$work/warehouse"
put_both shelving 2 "$work/onsale"
for f in update update-traversal; do put update 0 "$work/$f"; put update 2 "$work/$f"; done

if [[ -d $here/seeds ]]; then
  for dir in "$here"/seeds/*/; do
    target=$(basename "$dir")
    mkdir -p "$out/$target"
    cp "$dir"* "$out/$target/" 2>/dev/null || true
  done
fi
echo "seed-corpus: $n pages from the simulator into $out"
