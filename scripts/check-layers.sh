#!/usr/bin/env bash
# Fails when a file under src/ includes a header from a folder on a higher
# layer than its own: includes point down only. Folders on one layer may
# include each other. Usage: check-layers.sh [SRC_DIR]
set -euo pipefail
src="${1:-$(dirname "$0")/../src}"

# Layer of each folder under src/, lowest first.
declare -A layer=(
  [store]=0 [web]=0 [session]=0 [widgets]=0
  [worker]=1
  [items]=2 [rating]=2 [shelving]=2 [update]=2
  [shop]=3
  [app]=4
)

status=0
for dir in "$src"/*/; do
  folder=$(basename "$dir")
  if [[ -z "${layer[$folder]+set}" ]]; then
    echo "src/$folder/: a folder without a layer; add it to $(basename "$0")" >&2
    status=1
    continue
  fi
  while IFS= read -r hit; do
    file=${hit%%:*}
    rest=${hit#*:}
    line=${rest%%:*}
    text=${rest#*:}
    target=$(sed -E 's@^[[:space:]]*#[[:space:]]*include[[:space:]]*"([^/"]+)/.*@\1@' <<<"$text")
    # Only our own folders count; anything else is a library's header.
    [[ -d "$src/$target" ]] || continue
    if [[ -z "${layer[$target]+set}" ]]; then
      continue # reported above as a folder without a layer
    fi
    if (( layer[$target] > layer[$folder] )); then
      echo "src/${file#"$src"/}:$line: $folder/ (layer ${layer[$folder]}) includes $target/ (layer ${layer[$target]}): $text" >&2
      status=1
    fi
  done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[^/"]+/' "$dir" || true)
done

if (( status == 0 )); then
  echo "layering: every include under $(basename "$(cd "$src" && pwd)")/ points to its own layer or below"
fi
exit "$status"
