#!/usr/bin/env bash
# test_installed_download.sh PREFIX SOURCE
# The installed programs on their own: with neither ZYM_REGISTRY_MACHINE nor
# ZYM_APPDATA set, the installed zymsim maps its pseudo-terminal into the
# installed machine hive <prefix>/etc/zym/machine.reg, and the installed tool
# finds that hive, its interfaces and the path there and downloads the
# installed S-family sample over the direct serial route (AutoStart,
# offscreen, no screenshot: the offscreen tool ends by itself). Exit 0 when
# the simulated module accepted the firmware and the tool reported no
# failure.
set -euo pipefail
prefix=$1
src=$2
unset ZYM_REGISTRY_MACHINE ZYM_APPDATA ZYM_LIBRARY_PATH ZYM_SCREENSHOT DISPLAY WAYLAND_DISPLAY
hive=$prefix/etc/zym/machine.reg
work=$(mktemp -d "${TMPDIR:-/tmp}/zym-installed.XXXXXX")
peer=""
cleanup() {
  if [ -n "$peer" ]; then kill "$peer" 2>/dev/null || true; wait "$peer" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
# The user's hive only: the installed tool would otherwise keep its settings
# in the home folder of whoever runs the test.
export ZYM_REGISTRY_USER=$work/user.reg
export ZYM_NET_INTERFACES=127.0.0.1/8 ZYM_NET_BROADCAST=127.255.255.255 ZYM_NET_LOOPBACK_ONLY=1

fail() {
  echo "installed download: $*" >&2
  echo "--- simulated module:" >&2; cat "$work/peer.log" >&2 || true
  echo "--- tool:" >&2; cat "$work/trelvo.log" >&2 || true
  exit 1
}

"$prefix/bin/zymsim" sflash-serial COM5 --format frame290 > "$work/peer.log" 2>&1 &
peer=$!
# The waits are bounds a busy machine keeps; each ends as soon as the line shows.
for _ in $(seq 300); do
  grep -q '^COM5 -> ' "$work/peer.log" 2>/dev/null && break
  kill -0 "$peer" 2>/dev/null || fail "the installed zymsim ended"
  sleep 0.1
done
grep -q '^COM5 -> ' "$work/peer.log" || fail "the installed zymsim did not map COM5"
grep -q '^"COM5"="/dev/' "$hive" || fail "COM5 is not in the installed hive $hive"
# The peer says which hive it wrote: with no variable set it is the install's own.
grep -qxF "COM5 is mapped in the machine hive $hive" "$work/peer.log" || fail "the peer does not name the hive $hive"

grep -q "^\"Velmor-S Serial\"=\"$prefix/lib/pathrouter.so\"" "$hive" || fail "no \"Velmor-S Serial\" in $hive"
cat >> "$hive" <<REG

[HKEY_LOCAL_MACHINE\SOFTWARE\ZYM\Transport Providers\Paths\Serial\5]
"User Name"="Simulated Velmor-S on COM5"
"Transport provider"="serialpath.dll"
"Configuration"=hex:08,00,05,00,01,02,00,00
REG
cat > "$ZYM_REGISTRY_USER" <<REG
Windows Registry Editor Version 5.00

[HKEY_CURRENT_USER\software\ZYM\Trelvo]
"LastInterface"="$prefix/lib/pathrouter.so"
"PathId"=dword:00000005
"PathType"=dword:00000001
"AutoStart"=dword:00000001
"EraseDelayTime"=dword:000007d0
REG

# Qt's private runtime folder goes with the scratch folder.
mkdir -m 700 "$work/runtime"
sample=$prefix/share/zym/demo/velmor-s-demo.sre
[ -s "$sample" ] || fail "no sample at $sample"
# Unset, ZYM_SCREENSHOT is no condition for the tool to end; a time-out
# catches a tool that would not.
XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-$work/runtime} QT_QPA_PLATFORM=offscreen \
  timeout 120 "$prefix/bin/trelvo" "$sample" > "$work/trelvo.log" 2>&1 || fail "the tool ended with status $?"
for _ in $(seq 300); do
  grep -q 'checksum' "$work/peer.log" && break
  sleep 0.1
done
grep -q 'checksum accepted' "$work/peer.log" || fail "the simulated module took no firmware"
grep -q '^trelvo status: Programming ready' "$work/trelvo.log" || fail "the tool did not report the end of the download"
! grep -E '^trelvo: (warning|error): ' "$work/trelvo.log" || fail "the tool reported a failure"
grep 'checksum' "$work/peer.log"
