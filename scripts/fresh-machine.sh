#!/usr/bin/env bash
# Proves the README's set-up commands on a minimal Debian 12: a debootstrap
# (minbase) machine with nothing but git added, a clone of this repository's
# committed HEAD, and `bash scripts/test.sh` run in it as root, in a chroot,
# with no display and CI=true (so warnings fail the build, as in CI).
#
#   bash scripts/fresh-machine.sh [options] [DIR]
#
#   DIR          where the machines are kept (default /var/tmp/brindlevoxtar-fresh);
#                never inside the repository
#   --recreate   debootstrap the base machine again instead of reusing it
#   --run        afterwards also run `bash scripts/run.sh --demo` and check that
#                the program starts under Xvfb, opens the simulator's login page
#                in its browser and is still running a while later
#   --fuzz       afterwards also run `bash scripts/fuzz.sh --seconds 5` (CI's
#                fuzz step: proves the clang and libFuzzer packages deps.sh installs)
#   --keep       reuse the previous run's machine (its installed packages and
#                build/) and only move its clone to HEAD: quick for iterating,
#                but not a fresh machine, so it never counts as the proof
#
# DIR/base is the untouched debootstrap folder plus git; every run (unless
# --keep) copies it to DIR/machine, so each run starts from a fresh machine.
# Downloaded .deb files are kept in DIR/apt-archives between runs; that saves
# downloads only, not installed state. Logs go to DIR/logs/.
# Needs root (debootstrap, mount, chroot) and Debian's package mirror.
set -euo pipefail

SUITE=bookworm
recreate=0 run_check=0 fuzz_check=0 keep=0 root_dir=""
while [ $# -gt 0 ]; do
  case "$1" in
    --recreate) recreate=1 ;;
    --run) run_check=1 ;;
    --fuzz) fuzz_check=1 ;;
    --keep) keep=1 ;;
    -h|--help) sed -n '2,/^set -euo/{/^set -euo/d;s/^# \{0,1\}//;p}' "$0"; exit 0 ;;
    -*) echo "fresh-machine: unknown option $1 (see --help)" >&2; exit 2 ;;
    *) [ -z "$root_dir" ] || { echo "fresh-machine: one folder only" >&2; exit 2; }
       root_dir="$1" ;;
  esac
  shift
done
root_dir="${root_dir:-/var/tmp/brindlevoxtar-fresh}"

say() { printf '\n== %s\n' "$*"; }
fail() { printf '\nFAIL: %s\n' "$*"; exit 1; }

[ "$(id -u)" -eq 0 ] || fail "needs root (debootstrap, mount and chroot)"
repo="$(git -C "$(dirname "$0")" rev-parse --show-toplevel)"
head_sha="$(git -C "$repo" rev-parse HEAD)"
root_dir="$(realpath -m "$root_dir")"
case "$root_dir/" in
  "$repo"/*) fail "$root_dir is inside the repository; pick a folder outside it" ;;
esac
[ "$root_dir" != / ] || fail "not / itself"
mkdir -p "$root_dir"

# One run at a time per folder: a second one would delete the first's machine.
exec 9> "$root_dir/.lock"
flock -n 9 || fail "another run is using $root_dir"

base="$root_dir/base"
machine="$root_dir/machine"
archives="$root_dir/apt-archives"
logs="$root_dir/logs"
mkdir -p "$archives/partial" "$logs"
stamp="$(date +%Y%m%d-%H%M%S)"
log="$logs/run-$stamp.log"
# Everything below also goes to the log.
exec > >(tee -a "$log") 2>&1
echo "fresh-machine: log in $log"

# --- mounts ---------------------------------------------------------------

# Every mount below $root_dir, deepest first.
mounts_under() {
  awk -v p="$root_dir/" 'index($2 "/", p) == 1 { print $2 }' /proc/self/mounts | sort -r
}

# Processes whose root is inside the machine: left-overs of the programs
# the tests or the demo started (Xvfb, browser helpers). Only those.
chroot_pids() {
  local d="$1" p r
  for p in /proc/[0-9]*; do
    r="$(readlink "$p/root" 2>/dev/null)" || continue
    case "$r/" in "$d"/*) echo "${p#/proc/}" ;; esac
  done
}

release() {
  local d="$1" pids m
  [ -d "$d" ] || return 0
  pids="$(chroot_pids "$d")"
  if [ -n "$pids" ]; then
    # shellcheck disable=SC2086
    kill -TERM $pids 2>/dev/null || true
    sleep 2
    pids="$(chroot_pids "$d")"
    # shellcheck disable=SC2086
    [ -z "$pids" ] || kill -KILL $pids 2>/dev/null || true
  fi
  for m in $(mounts_under | awk -v p="$d/" 'index($0 "/", p) == 1'); do
    umount "$m" 2>/dev/null || umount -l "$m" || true
  done
}

cleanup() {
  local rc=$?
  release "$machine"
  release "$base.new"
  if [ -n "$(mounts_under)" ]; then
    echo "fresh-machine: still mounted below $root_dir:" >&2
    mounts_under >&2
  fi
  exit "$rc"
}
trap cleanup EXIT
trap 'printf "\nFAIL: stopped by a signal\n"; exit 130' INT
trap 'printf "\nFAIL: stopped by a signal\n"; exit 143' TERM

enter() {
  local d="$1"
  mount -t proc proc "$d/proc"
  mount -t sysfs sysfs "$d/sys"
  mount --bind /dev "$d/dev"
  # Private, so what is mounted on the machine's /dev below never shows on
  # this machine's /dev.
  mount --make-private "$d/dev"
  mount --bind /dev/pts "$d/dev/pts"
  mkdir -p "$d/dev/shm"
  mount -t tmpfs -o mode=1777,nosuid,nodev shm "$d/dev/shm"
  mkdir -p "$d/var/cache/apt/archives"
  mount --bind "$archives" "$d/var/cache/apt/archives"
  # resolv.conf may be a link to a file the machine does not have.
  rm -f "$d/etc/resolv.conf"
  cat /etc/resolv.conf > "$d/etc/resolv.conf"
}

# Runs a command and waits for it in a way a signal interrupts, so that
# stopping this script stops the long steps too (the clean-up ends what
# runs in the machine).
waiting() {
  "$@" &
  wait "$!"
}

# Runs a command as root in the machine with a clean environment: no
# DISPLAY, no LANG, nothing from this shell.
in_machine() {
  local d="$1"; shift
  chroot "$d" /usr/bin/env -i HOME=/root TERM=dumb CI=true \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin "$@"
}

# Stale mounts from a run that was killed must go before anything is
# deleted below $root_dir.
release "$machine"
release "$base.new"
[ -z "$(mounts_under)" ] || { mounts_under; fail "mounts below $root_dir remain"; }

# --- the Debian mirror ------------------------------------------------------

# This machine's own Debian mirror (and security mirror), from its apt sources.
debian_uris() {
  {
    cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null |
      awk '$1 == "deb" { for (i = 2; i <= NF; i++) if ($i !~ /^\[/ && $i !~ /\]$/) { print $i; break } }'
    cat /etc/apt/sources.list.d/*.sources 2>/dev/null |
      awk 'tolower($1) == "uris:" { for (i = 2; i <= NF; i++) print $i }'
  } | sed 's,/*$,,'
}
mirror="${BV_DEBIAN_MIRROR:-$(debian_uris | grep -E '/debian$' | head -n1 || true)}"
security="${BV_DEBIAN_SECURITY:-$(debian_uris | grep -E '/debian-security$' | head -n1 || true)}"
[ -n "$mirror" ] || fail "no Debian mirror in /etc/apt/sources.list*; set BV_DEBIAN_MIRROR"
echo "Debian mirror: $mirror${security:+, security: $security}"

# --- base machine: debootstrap --variant=minbase plus git --------------------

if [ "$recreate" -eq 1 ] || [ ! -f "$base/.bv-base-ready" ]; then
  say "Creating the base machine ($SUITE, minbase) in $base"
  if ! command -v debootstrap >/dev/null; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq debootstrap >/dev/null
  fi
  rm -rf --one-file-system "$base.new"
  waiting debootstrap --variant=minbase "$SUITE" "$base.new" "$mirror"
  rm -f "$base.new/etc/apt/sources.list"
  {
    printf 'Types: deb\nURIs: %s\nSuites: %s %s-updates\nComponents: main\n' "$mirror" "$SUITE" "$SUITE"
    printf 'Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg\n'
    if [ -n "$security" ]; then
      printf '\nTypes: deb\nURIs: %s\nSuites: %s-security\nComponents: main\n' "$security" "$SUITE"
      printf 'Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg\n'
    fi
  } > "$base.new/etc/apt/sources.list.d/debian.sources"
  # What every installed Debian has, and a bare debootstrap folder lacks.
  [ -s "$base.new/etc/hosts" ] ||
    printf '127.0.0.1\tlocalhost\n::1\t\tlocalhost ip6-localhost ip6-loopback\n' > "$base.new/etc/hosts"
  enter "$base.new"
  waiting in_machine "$base.new" apt-get update -qq
  waiting in_machine "$base.new" env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y -qq --no-install-recommends git < /dev/null
  release "$base.new"
  touch "$base.new/.bv-base-ready"
  rm -rf --one-file-system "$base"
  mv "$base.new" "$base"
fi

# --- this run's machine and clone -----------------------------------------

src="$machine/root/brindlevoxtar"
kind="fresh $SUITE machine"
if [ "$keep" -eq 1 ] && [ -d "$src/.git" ]; then
  say "Reusing the previous machine (--keep): NOT a fresh machine"
  kind="reused $SUITE machine (--keep)"
  git -C "$src" fetch -q "$repo" HEAD
  git -C "$src" checkout -q -f --detach FETCH_HEAD
  git -C "$src" clean -q -fd
else
  say "Copying the base machine to $machine"
  rm -rf --one-file-system "$machine"
  cp -a "$base" "$machine"
  # The committed HEAD only: what is not committed stays out.
  git clone -q --no-checkout "$repo" "$src"
  git -C "$src" fetch -q "$repo" HEAD
  git -C "$src" checkout -q --detach FETCH_HEAD
fi
[ "$(git -C "$src" rev-parse HEAD)" = "$head_sha" ] || fail "the clone is not at $head_sha"
echo "Project at $(git -C "$src" log -1 --format='%h %s' | cut -c1-100)"

enter "$machine"

# --- the README's test command ---------------------------------------------

say "Running: bash scripts/test.sh (as root, chroot, no DISPLAY, CI=true)"
t0=$(date +%s)
set +e
waiting in_machine "$machine" bash -c 'cd /root/brindlevoxtar && bash scripts/test.sh' < /dev/null
test_rc=$?
set -e
t1=$(date +%s)
test_secs=$((t1 - t0))
summary="$(grep -E 'tests passed|Total Test time' "$log" | tail -n2 || true)"
failed="$(awk '/The following tests FAILED:/ { f = 1; next } f && /^[ \t]/ { print; next } { f = 0 }' "$log" | tail -n 50)"

# --- optional: the README's run command starts the program -----------------

run_rc=0
run_note=""
if [ "$run_check" -eq 1 ] && [ "$test_rc" -eq 0 ]; then
  say "Running: bash scripts/run.sh --demo (checking that the program starts)"
  run_log="$logs/demo-$stamp.log"
  # Its own session, so the whole demo (Xvfb, browser helpers) stops together.
  setsid chroot "$machine" /usr/bin/env -i HOME=/root TERM=dumb CI=true \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    bash -c 'cd /root/brindlevoxtar && exec bash scripts/run.sh --demo' < /dev/null > "$run_log" 2>&1 &
  demo_pid=$!
  plain=""
  # run.sh builds first: with build/ from the tests that is quick, but give it time.
  for _ in $(seq 1 900); do
    plain="$(sed -n 's/^Simulator: .* plain port \([0-9]*\)\..*/\1/p' "$run_log")"
    [ -n "$plain" ] && break
    kill -0 "$demo_pid" 2>/dev/null || break
    sleep 2
  done
  seen=0
  if [ -n "$plain" ]; then
    # The program's first act is to open the login page in its browser.
    for _ in $(seq 1 90); do
      if in_machine "$machine" curl -s --max-time 5 \
           "http://127.0.0.1:$plain/__sim/requests?path=/member/login.jhtml" |
           grep -q '"target":"/member/login.jhtml'; then
        seen=1; break
      fi
      kill -0 "$demo_pid" 2>/dev/null || break
      sleep 2
    done
  fi
  alive=0
  if [ "$seen" -eq 1 ]; then
    # Still there a while after the page: it did not die loading it.
    sleep 15
    kill -0 "$demo_pid" 2>/dev/null &&
      [ -n "$(for p in $(chroot_pids "$machine"); do
                [ "$(cat "/proc/$p/comm" 2>/dev/null)" = brindlevoxtar ] && echo "$p"
              done)" ] && alive=1
  fi
  kill -TERM -- "-$demo_pid" 2>/dev/null || true
  wait "$demo_pid" 2>/dev/null || true
  echo "--- demo output (last lines of $run_log)"
  tail -n 20 "$run_log"
  if [ -z "$plain" ]; then
    run_rc=1; run_note="the simulator never reported its ports"
  elif [ "$seen" -eq 0 ]; then
    run_rc=1; run_note="the program never asked the simulator for the login page"
  elif [ "$alive" -eq 0 ]; then
    run_rc=1; run_note="the program was gone 15 s after opening the login page"
  else
    run_note="the program started under Xvfb, opened the simulator's login page and was still running 15 s later"
  fi
fi

# --- optional: CI's short fuzz round -------------------------------------

fuzz_rc=0
if [ "$fuzz_check" -eq 1 ] && [ "$test_rc" -eq 0 ]; then
  say "Running: bash scripts/fuzz.sh --seconds 5"
  set +e
  waiting in_machine "$machine" bash -c 'cd /root/brindlevoxtar && bash scripts/fuzz.sh --seconds 5' < /dev/null
  fuzz_rc=$?
  set -e
fi

# --- verdict --------------------------------------------------------------

say "Result ($(git -C "$src" rev-parse --short HEAD), $kind)"
echo "bash scripts/test.sh: exit $test_rc after $((test_secs / 60)) min $((test_secs % 60)) s"
[ -z "$summary" ] || echo "$summary"
[ -z "$failed" ] || printf 'Failed tests:\n%s\n' "$failed"
[ "$run_check" -eq 0 ] || [ "$test_rc" -ne 0 ] || echo "bash scripts/run.sh --demo: $run_note"
[ "$fuzz_check" -eq 0 ] || [ "$test_rc" -ne 0 ] || echo "bash scripts/fuzz.sh --seconds 5: exit $fuzz_rc"
if [ "$test_rc" -ne 0 ]; then
  fail "bash scripts/test.sh on a $kind (log: $log)"
elif [ "$run_rc" -ne 0 ]; then
  fail "bash scripts/run.sh --demo: $run_note (log: $log)"
elif [ "$fuzz_rc" -ne 0 ]; then
  fail "bash scripts/fuzz.sh --seconds 5 on a $kind (log: $log)"
fi
echo
echo "PASS: the README's set-up command(s) work on a $kind (log: $log)"
