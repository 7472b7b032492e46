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
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display: running offscreen, screenshot in $build/demo-screenshot.png"
  QT_QPA_PLATFORM=offscreen ZYM_SCREENSHOT="$build/demo-screenshot.png" "$build/bin/trelvo" "${@:-$PWD/tools/demo-data/velmor-s-demo.s19}"
else
  "$build/bin/trelvo" "$@"
fi
