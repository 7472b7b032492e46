#!/usr/bin/env bash
# test_demo_side_by_side.sh BUILD
# What a newcomer does with the S-family demo, headless:
# - --help prints the usage and starts nothing (here on a build folder that
#   holds nothing, where any further step would fail);
# - two demos at once each download into their own module: one started from
#   another folder with a sample named relative to it, the other with a
#   display that is set but does not answer, which it must notice and run
#   without;
# - a demo whose simulated server does not start stops before the tool runs.
set -euo pipefail
build=$(cd "$1" && pwd)
root=$(cd "$(dirname "$0")/.." && pwd)
demo=$root/tools/demo.sh
unset DISPLAY WAYLAND_DISPLAY

scratch=$(mktemp -d "${TMPDIR:-/tmp}/zym-demo-side.XXXXXX")
trap '[ -n "${KEEP:-}" ] || rm -rf "$scratch"' EXIT
export TMPDIR=$scratch
failures=0
fail() {
  echo "FAIL $1:"
  shift
  for f in "$@"; do sed 's/^/  | /' "$f"; done
  failures=$((failures + 1))
}

# --help
mkdir "$scratch/empty"
rc=0
ZYM_BUILD_DIR=$scratch/empty "$demo" --help > "$scratch/help.out" 2>&1 || rc=$?
if [ "$rc" -ne 0 ] || ! head -n 1 "$scratch/help.out" | grep -q '^usage: tools/demo.sh ' ||
   grep -q 'not built' "$scratch/help.out"; then
  fail "--help, status $rc (want 0 and the usage only)" "$scratch/help.out"
else
  echo "ok   --help"
fi

# Two demos at once. A display on a loopback port where nothing listens does
# not answer.
display=""
for n in $(seq 999 -1 900); do
  if ! (exec 3<> "/dev/tcp/127.0.0.1/$((6000 + n))") 2>/dev/null; then
    display=127.0.0.1:$n
    break
  fi
done
mkdir "$scratch/caller"
cp "$root/tools/demo-data/velmor-s-demo.sre" "$scratch/caller/mine.sre"
# run NAME ARGS...: the demo with its output in NAME.out, its status in NAME.rc.
run() {
  local name=$1 rc=0
  shift
  ZYM_BUILD_DIR=$build timeout 170 "$demo" "$@" > "$scratch/$name.out" 2>&1 || rc=$?
  echo "$rc" > "$scratch/$name.rc"
}
(cd "$scratch/caller" && run a mine.sre) &
a=$!
(export DISPLAY=$display && run b) &
b=$!
wait "$a" "$b" || true
before=$failures
port() { sed -n 's/^Demo: the simulated Velmor-S module is on parallel path 0 of 127\.0\.0\.1:\([0-9]*\)\.$/\1/p' "$1"; }
pa=$(port "$scratch/a.out")
pb=$(port "$scratch/b.out")
for x in a b; do
  out=$scratch/$x.out
  if [ "$(cat "$scratch/$x.rc" 2>/dev/null)" != 0 ] || ! grep -qx 'Demo download: done.' "$out" ||
     ! grep -q '^Simulated Velmor-S module: 8 blocks stored, checksum accepted' "$out"; then
    fail "demo $x of two at once, status $(cat "$scratch/$x.rc" 2>/dev/null) (want 0, its own module's verdict)" "$out"
  fi
done
if [ -z "$pa" ] || [ "$pa" = "$pb" ]; then
  fail "two demos at once on ports \"$pa\" and \"$pb\" (want two)" "$scratch/a.out" "$scratch/b.out"
fi
grep -qF "downloading $scratch/caller/mine.sre " "$scratch/a.out" ||
  fail "the sample named relative to the caller's folder" "$scratch/a.out"
grep -qF "Demo: the display (DISPLAY=$display) does not answer; the demo runs without one." "$scratch/b.out" ||
  fail "the display $display that does not answer" "$scratch/b.out"
[ "$failures" -ne "$before" ] || echo "ok   two demos at once on ports $pa and $pb, a relative sample, a display that does not answer"

# A server that cannot start: a shadow of BUILD whose zymsim fails and whose
# tool notes that it ran.
shadow=$scratch/shadow
mkdir -p "$shadow/bin"
ln -s "$build/lib" "$shadow/lib"
ln -s "$build/demo-data" "$shadow/demo-data"
ln -s "$build/registered.cmake" "$shadow/registered.cmake"
printf '#!/bin/sh\necho "sflash-server: Address already in use" >&2\nexit 1\n' > "$shadow/bin/zymsim"
printf '#!/bin/sh\ntouch "%s/tool-ran"\n' "$scratch" > "$shadow/bin/trelvo"
chmod +x "$shadow/bin/zymsim" "$shadow/bin/trelvo"
rc=0
ZYM_BUILD_DIR=$shadow timeout 120 "$demo" > "$scratch/c.out" 2>&1 || rc=$?
if [ "$rc" -ne 1 ] || [ -e "$scratch/tool-ran" ] ||
   ! grep -q 'Demo: the simulated remote path server did not start; the demo ends here:' "$scratch/c.out" ||
   ! grep -q 'Address already in use' "$scratch/c.out"; then
  fail "a server that does not start, status $rc (want 1, the reason, no tool)" "$scratch/c.out"
else
  echo "ok   a server that does not start stops the demo before its tool"
fi
exit "$failures"
