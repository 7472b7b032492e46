#!/usr/bin/env bash
# The demo behind ./build.sh run: a registry of its own in build/demo, the
# simulated peers on loopback, then the download tool. Without a display it
# runs offscreen, saves a screenshot under build/ and exits.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$PWD/build
demo=$build/demo
mkdir -p "$demo"
export ZYM_REGISTRY_MACHINE=$demo/machine.reg
export ZYM_REGISTRY_USER=$demo/user.reg
export ZYM_APPDATA=$demo/appdata
export ZYM_NET_INTERFACES=127.0.0.1/8
export ZYM_NET_BROADCAST=127.255.255.255
export ZYM_NET_LOOPBACK_ONLY=1
mkdir -p "$ZYM_APPDATA"

pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; wait 2>/dev/null || true; }
trap cleanup EXIT

# Each demo peer script in tools/demo.d/ starts its simulated peers (in the
# background, pids appended to $demo/pids) and may add lines to $demo/extra.reg.
: > "$demo/pids"
: > "$demo/extra.reg"
for s in tools/demo.d/*.sh; do
  [ -e "$s" ] && source "$s"
done
while read -r p; do [ -n "$p" ] && pids+=("$p"); done < "$demo/pids"

# The machine hive lists what was built.
cmake -DOUT="$ZYM_REGISTRY_MACHINE" -DLIBDIR="$build/lib" -DBINDIR="$build/bin" \
      -DREGISTERED="$build/registered.cmake" -DEXTRA="$demo/extra.reg" -P cmake/make_hive.cmake

if [ ! -x "$build/bin/trelvo" ]; then
  echo "The download tool is not built yet; the demo has nothing to show."
  exit 0
fi
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  "$build/bin/trelvo" "$@"
  exit 0
fi

# No display: the download runs by itself. The tool's own AutoStart setting
# starts it as soon as the file is loaded; it is set in a copy of the demo
# user's settings, so the windowed demo still waits for Start. The tool runs
# offscreen, prints its status texts, saves the screenshot after the transfer
# and exits; each peer script's demo_verdict_* function then reports what its
# simulated module made of it.
headless_user=$demo/headless-user.reg
if [ -e "$ZYM_REGISTRY_USER" ]; then
  grep -vi '^"AutoStart"=' "$ZYM_REGISTRY_USER" > "$headless_user"
else
  printf 'Windows Registry Editor Version 5.00\n\n' > "$headless_user"
fi
if grep -qi '^\[HKEY_CURRENT_USER\\software\\ZYM\\Trelvo\]$' "$headless_user"; then
  sed -i '/^\[HKEY_CURRENT_USER\\software\\ZYM\\Trelvo\]$/I a "AutoStart"=dword:00000001' "$headless_user"
else
  printf '\n[HKEY_CURRENT_USER\\software\\ZYM\\Trelvo]\n"AutoStart"=dword:00000001\n' >> "$headless_user"
fi

screenshot=$build/demo-screenshot.png
file=${1:-$PWD/tools/demo-data/velmor-s-demo.s19}
echo "No display: downloading $file offscreen (AutoStart), screenshot in $screenshot"
rm -f "$screenshot"
ZYM_REGISTRY_USER=$headless_user QT_QPA_PLATFORM=offscreen ZYM_SCREENSHOT=$screenshot \
  "$build/bin/trelvo" "$file" 2>&1 | tee "$demo/trelvo.log" || true
final=$(sed -n 's/^trelvo status: //p' "$demo/trelvo.log" | tail -n 1)
echo "Final status: ${final:-(none)}"

verdicts=$(compgen -A function demo_verdict_ || true)
if [ -z "$verdicts" ]; then
  echo "No simulated module reports a verdict: the download cannot be judged." >&2
  exit 1
fi
failed=0
for v in $verdicts; do
  "$v" || failed=1
done
[ "$failed" -eq 0 ] && echo "Demo download: done." || echo "Demo download: FAILED." >&2
exit "$failed"
