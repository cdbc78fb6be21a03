#!/usr/bin/env bash
# Installs the built program for a user whose home folder has a space and
# '%' signs (one that would read as a field code) in its path, as
# `cmake --install` does, and checks what a desktop needs: a
# desktop entry that desktop-file-validate accepts and whose Exec starts the
# installed program, the icon in the hicolor sizes, the program's private
# folder with its database file, and that installing again keeps the
# seller's database file; and that a path with a line break is refused
# before anything is installed.
#   user_install_test.sh BUILD_DIR
set -euo pipefail
build="$1"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
prefix="$tmp/home of seller %u 100%/.local"
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >"$tmp/install.log" || { cat "$tmp/install.log"; fail "install"; }

desktop="$prefix/share/applications/brindlevoxtar.desktop"
[ -f "$desktop" ] || fail "no desktop entry"
desktop-file-validate "$desktop" || fail "desktop-file-validate"

folder="$prefix/share/brindlevoxtar"
[ "$(stat -c %a "$folder")" = 700 ] || fail "program folder not private: $(stat -c %a "$folder")"
[ "$(stat -c %a "$folder/kwdba.dat")" = 600 ] || fail "database file not private"
[ -x "$folder/brindlevoxtar" ] || fail "no program"
cmp -s "$folder/brindlevoxtar" "$build/bin/brindlevoxtar" || fail "not the built program"
[ "$(readlink -f "$prefix/bin/brindlevoxtar")" = "$(readlink -f "$folder/brindlevoxtar")" ] || fail "bin link"

# Exec names the installed program, quoted; the entry's string escapes, the
# quoting and the field codes undone give its path back.
exec_line="$(sed -n 's/^Exec=//p' "$desktop")"
python3 - "$exec_line" "$folder/brindlevoxtar" <<'PY' || fail "Exec does not name the program: $exec_line"
import re, shlex, sys
value = sys.argv[1].replace('\\\\', '\\')  # the file's own string escapes
argv = shlex.split(value)                   # the Exec quoting is a subset of the shell's
# Only "%%" may stand for a '%': anything else is a field code the desktop
# would replace.
if any(re.search('%[^%]|%$', a.replace('%%', '')) for a in argv):
    sys.exit(1)
argv = [a.replace('%%', '%') for a in argv]
sys.exit(0 if argv == [sys.argv[2]] else 1)
PY
grep -qx "Icon=brindlevoxtar" "$desktop" || fail "Icon"

for n in 16 24 32 48 64 128 256; do
  png="$prefix/share/icons/hicolor/${n}x${n}/apps/brindlevoxtar.png"
  [ -f "$png" ] || fail "no ${n}px icon"
  size="$(python3 -c 'import struct,sys; d=open(sys.argv[1],"rb").read(24); print("%dx%d" % struct.unpack(">II", d[16:24]) if d[:8]==b"\x89PNG\r\n\x1a\n" else "none")' "$png")"
  [ "$size" = "${n}x${n}" ] || fail "${n}px icon is $size"
done
[ -f "$prefix/share/icons/hicolor/scalable/apps/brindlevoxtar.svg" ] || fail "no scalable icon"

# Installing again (a newer build) keeps the seller's settings.
echo "seller's settings" >>"$folder/kwdba.dat"
cmake --install "$build" --prefix "$prefix" >"$tmp/install2.log" || fail "second install"
grep -q "seller's settings" "$folder/kwdba.dat" || fail "a second install replaced the database file"
grep -q "Kept: " "$tmp/install2.log" || fail "the second install did not say it kept the file"
# A line break in the path would add keys to the desktop entry: refused,
# with a message that says why, before anything is copied.
bad="$tmp/line"$'\n'"break/.local"
if cmake --install "$build" --prefix "$bad" >"$tmp/bad.log" 2>&1; then
  fail "installed into a path with a line break"
fi
grep -q "control character" "$tmp/bad.log" || { cat "$tmp/bad.log"; fail "no clear message for a line break"; }
[ ! -e "$tmp/line"$'\n'"break" ] || fail "a refused install copied files"

echo "user install: PASS"
